// TfrmRegist and the user page.
#include "accounts/frm_Regist.h"

#include "accounts/user_page_config.h"
#include "platform/system_browser.h"
#include "ui/gui_common.h"
#include "ui/modal_window.h"

#include <QLabel>
#include <QPushButton>

TfrmRegist::TfrmRegist(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmRegist"));
    setWindowTitle(QStringLiteral("友情提示"));
    setFixedSize(414, 136);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    lbl1 = new QLabel(QStringLiteral("当前用户权限不够，请注册后查看！"), this);
    lbl1->setObjectName(QStringLiteral("lbl1"));
    lbl1->setFont(ui::songTi(14));
    lbl1->setGeometry(96, 36, 224, 14);
    lbl1->setMinimumHeight(16);
    // The label stays at least 224 pixels wide but widens to its text's size hint, so the message
    // is never cut off.
    lbl1->resize(qMax(224, lbl1->sizeHint().width()), 16);

    btnOK = new QPushButton(QStringLiteral("立即注册"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setFont(ui::songTi(16));
    btnOK->setGeometry(96, 72, 224, 37);
    btnOK->setDefault(true);
    // Only this button accepts; closing the window rejects, so the user page opens only through
    // the button.
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
}

void TfrmRegist::ShowOver(QWidget *window)
{
    // Moves the dialog so that its centre lies on the centre of window's frame.
    move(window->frameGeometry().center() - rect().center());
    if (ui::execModal(*this) == QDialog::Accepted)
        OpenUserPage();
}

QString UserPageAddress()
{
    QString host = QStringLiteral(LANYUE_USER_PAGE_HOST);
    // Removes every trailing slash, so a host ending in "//" still gives a single "/" before
    // "yonghu/".
    while (host.endsWith(u'/'))
        host.chop(1);
    return host + QStringLiteral("/yonghu/");
}

void OpenUserPage()
{
    OpenInInternetExplorer(UserPageAddress());
}
