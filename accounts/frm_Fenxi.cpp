// TfrmFenxi: showing the customer's values and saving the changed name and password.
#include "accounts/frm_Fenxi.h"

#include "accounts/account_input.h"
#include "data/app_error.h"
#include "data/current_user.h"
#include "data/dm_Main.h"
#include "data/text_util.h"
#include "ui/TimerDlg.h"
#include "ui/error_report.h"
#include "ui/gui_common.h"
#include "ui/message_box.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QShowEvent>

using namespace Qt::StringLiterals;

// Keeps references to dm and customer rather than copies, so each showing reads the customer's
// values as they are at that moment.
TfrmFenxi::TfrmFenxi(TdmMain &dm, const TCurrentUser &customer, QWidget *parent)
    : QDialog(parent)
    , m_dm(dm)
    , m_customer(customer)
{
    setObjectName(QStringLiteral("frmFenxi"));
    setWindowTitle(QStringLiteral("分析师信息"));
    setFont(ui::songTi(12));
    setFixedSize(510, 220);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    spnl1 = new QFrame(this);
    spnl1->setObjectName(QStringLiteral("spnl1"));
    // spnl1 is the bottom strip, 54 pixels high, that holds the buttons; spnl2 fills the 166
    // pixels above it with the labels and edits.
    spnl1->setGeometry(0, 220 - 54, 510, 54);
    spnl2 = new QFrame(this);
    spnl2->setObjectName(QStringLiteral("spnl2"));
    spnl2->setGeometry(0, 0, 510, 220 - 54);
    spnl2->setFrameShape(QFrame::StyledPanel);

    auto label = [&](const char *name, const QString &text, int x, int y) {
        auto *l = new QLabel(text, spnl2);
        l->setObjectName(QLatin1String(name));
        l->move(x, y);
        l->adjustSize();
        return l;
    };
    auto edit = [&](const char *name, int x, int y) {
        auto *e = new QLineEdit(spnl2);
        e->setObjectName(QLatin1String(name));
        e->setGeometry(x, y, 139, 20);
        e->setValidator(new GbkLengthValidator(20, e)); // at most 20 bytes, a Chinese character counts two
        return e;
    };
    lbl2 = label("lbl2", QStringLiteral("分析师姓名"), 28, 59);
    lbl3 = label("lbl3", QStringLiteral("登录账号"), 268, 59);
    lbl4 = label("lbl4", QStringLiteral("登录密码"), 40, 99);
    lbl7 = label("lbl7", QStringLiteral("(注意：登录账号添加后将不能修改)"), 268, 90);
    edtName = edit("edtName", 94, 56);
    edtCode = edit("edtCode", 322, 56);
    edtPwd = edit("edtPwd", 94, 96);
    edtPwd->setEchoMode(QLineEdit::Password);
    chkShowPwd = new QCheckBox(QStringLiteral("显示密码"), spnl2);
    chkShowPwd->setObjectName(QStringLiteral("chkShowPwd"));
    chkShowPwd->move(94, 122);
    chkShowPwd->adjustSize();
    // Toggling only switches the echo mode; FormShow unchecks the box and masks the edit again, so
    // every showing starts masked.
    connect(chkShowPwd, &QCheckBox::toggled, this,
            [this](bool on) { edtPwd->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password); });

    btnOK = new QPushButton(QStringLiteral("确定"), spnl1);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(144, 16, 75, 25);
    // Enter in any edit presses btnOK; Cancel is kept from becoming the default when it has focus.
    btnOK->setDefault(true);
    btnCalcel = new QPushButton(QStringLiteral("取消"), spnl1);
    btnCalcel->setObjectName(QStringLiteral("btnCalcel"));
    btnCalcel->setGeometry(290, 16, 75, 25);
    btnCalcel->setAutoDefault(false);

    // The save is a coroutine, so it runs as a flow of m_flows rather than being awaited in the
    // slot.
    connect(btnOK, &QPushButton::clicked, this, [this] { guardedFlow(m_flows, [this] { return btnOKClick(); }); });
    connect(btnCalcel, &QPushButton::clicked, this, [this] { btnCalcelClick(); });
}

void TfrmFenxi::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Only show events sent by the program refill the edits, not those from the window system such
    // as a restore from minimized, so restoring keeps what was typed.
    if (!event->spontaneous())
        FormShow();
}

void TfrmFenxi::FormShow()
{
    edtCode->setText(m_customer.Code);
    // The code is shown but can never be edited here, as lbl7 tells the customer.
    edtCode->setEnabled(false);
    edtName->setText(m_customer.Name);
    edtPwd->setText(m_customer.Pwd);
    chkShowPwd->setChecked(false);
    edtPwd->setEchoMode(QLineEdit::Password);
}

namespace {

// A server may quote the value it refused (a strict mode's or a trigger's text): the new password
// never reaches the box.
QString withoutSecret(QString text, const QString &secret)
{
    // An empty password is skipped, because replacing an empty QString inserts the mask around
    // every character.
    if (!secret.isEmpty())
        text.replace(secret, QStringLiteral("******"));
    return text;
}

} // namespace

QCoro::Task<> TfrmFenxi::btnOKClick()
{
    // Nothing is sent that the account could not keep as typed; the dialog keeps the input.
    if (const QString problem = accountInputProblem(edtName->text(), edtPwd->text()); !problem.isEmpty()) {
        showMessage(this, problem, QMessageBox::Warning);
        co_return;
    }
    // These trimmed values are both the ones sent and the ones the saved signal carries.
    const QString name = trimSpacesAndControls(edtName->text());
    const QString pwd = trimSpacesAndControls(edtPwd->text());
    // One save at a time: the dialog stays open until the server has answered.
    btnOK->setEnabled(false);
    // The guard re-enables btnOK on every way out: the early message, success, and an exception
    // leaving the coroutine.
    const auto enable = qScopeGuard([this] { btnOK->setEnabled(true); });
    try {
        co_await m_dm.UpdateCustomer(m_customer.Id, name, pwd);
    } catch (const std::exception &e) {
        // The dialog closes before the error goes on; an AppError keeps its text and any other
        // std::exception uses what(), and every occurrence of the new password in it is masked.
        close();
        const auto *ours = dynamic_cast<const AppError *>(&e);
        throw AppError(withoutSecret(ours ? ours->text() : QString::fromUtf8(e.what()), pwd));
    }
    // Emitted only after the server accepted the values; the listener copies them into the
    // customer, so the next FormShow shows them.
    Q_EMIT saved(name, pwd);
    ShowTimedMessage(1000, true);
    showMessage(this, u"密码信息修改成功"_s);
    close();
}

void TfrmFenxi::btnCalcelClick()
{
    // Nothing is saved, and the next showing refills every edit from the customer, discarding what
    // was typed.
    close();
}
