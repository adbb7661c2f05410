// TQaSheetView: the controls of the advisor-online sheet and the look of the question box.
#include "qa/qa_sheet_view.h"

#include "qa/ask_memo.h"
#include "qa/qa_browser.h"

#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QPalette>
#include <QPushButton>
#include <QUrl>
#include <QWebEngineView>

namespace {

// The panel's height; the question box and "提问" start at y 295, six pixels below it, so a change
// here means moving them too.
constexpr int kPanelHeight = 289;

} // namespace

TQaSheetView::TQaSheetView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("stbsht6"));
    auto *panel = new QFrame(this);
    spnl1 = panel;
    panel->setObjectName(QStringLiteral("spnl1"));
    panel->setFrameShape(QFrame::NoFrame);
    // width() is the sheet's width at construction time, which may not be its final size;
    // resizeEvent sets the panel's width again on every resize.
    panel->setGeometry(0, 0, width(), kPanelHeight);

    wbrwsrBBS = new QWebEngineView(panel);
    wbrwsrBBS->setObjectName(QStringLiteral("wbrwsrBBS"));
    wbrwsrBBS->setAccessibleName(QStringLiteral("投顾在线问答"));
    // showPage looks for a QaWebPage on this browser and falls back to a plain file load when the
    // installed page is not one.
    installQaWebPage(wbrwsrBBS);
    auto *fill = new QHBoxLayout(panel);
    fill->setContentsMargins(1, 1, 1, 1); // 540 × 287 inside the panel's edge
    fill->addWidget(wbrwsrBBS);

    btnSearch = new QPushButton(QStringLiteral("刷新"), panel);
    btnSearch->setObjectName(QStringLiteral("btnSearch"));
    btnSearch->setGeometry(464, 1, 37, 23);
    btnSearch->raise(); // over the browser's top right corner

    mmoAsk = new AskMemo(this);
    mmoAsk->setObjectName(QStringLiteral("mmoAsk"));
    mmoAsk->setGeometry(1, 295, 462, 46);
    mmoAsk->setMaxBytes(300);
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    mmoAsk->setFont(font);
    QPalette pal = mmoAsk->palette();
    pal.setColor(QPalette::Base, QColor(0xEC, 0xF3, 0xF6));
    pal.setColor(QPalette::Text, QColor(0x2B, 0x35, 0x4D));
    mmoAsk->setPalette(pal);
    // The box starts in the page look; mmoAskClick and mmoAskMouseLeave switch it between EDIT and
    // PAGECONTROL.
    mmoAsk->setSkinSection(QStringLiteral("PAGECONTROL"));
    mmoAsk->setAccessibleName(QStringLiteral("向分析师提问"));

    btnAsk = new QPushButton(QStringLiteral("提问"), this);
    btnAsk->setObjectName(QStringLiteral("btnAsk"));
    // Same top and height as the question box so the two line up; x 469 leaves a six-pixel gap
    // after the box (1 + 462 = 463).
    btnAsk->setGeometry(469, 295, 73, 46);
    btnAsk->setProperty("skinSection", QStringLiteral("BUTTON"));

    connect(btnSearch, &QPushButton::clicked, this, &TQaSheetView::refreshRequested);
    // The text is read when the button is pressed; the box is not emptied here, since
    // clearQuestion does that once the question was stored.
    connect(btnAsk, &QPushButton::clicked, this, [this] { Q_EMIT askRequested(mmoAsk->text()); });
    connect(mmoAsk, &AskMemo::clicked, this, &TQaSheetView::mmoAskClick);
    connect(mmoAsk, &AskMemo::mouseLeft, this, &TQaSheetView::mmoAskMouseLeave);
}

void TQaSheetView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    spnl1->setGeometry(0, 0, width(), kPanelHeight); // along the top, as wide as the sheet
}

void TQaSheetView::setBusy(bool busy)
{
    // Both buttons go together, so neither a refresh nor a question can start while the other is
    // running.
    btnSearch->setEnabled(!busy);
    btnAsk->setEnabled(!busy);
}

void TQaSheetView::showPage(const QString &path)
{
    // qobject_cast yields null for any other page type, and the path is then loaded as a local
    // file URL.
    if (auto *page = qobject_cast<QaWebPage *>(wbrwsrBBS->page()))
        page->showFile(path);
    else
        wbrwsrBBS->load(QUrl::fromLocalFile(path));
}

void TQaSheetView::clearQuestion()
{
    mmoAsk->clear();
}

void TQaSheetView::setAskIcon(const QIcon &icon)
{
    btnAsk->setIcon(icon);
}

// The question box looks like an edit box once clicked, and like the page again when the pointer
// leaves it.
void TQaSheetView::mmoAskClick()
{
    mmoAsk->setSkinSection(QStringLiteral("EDIT"));
}

void TQaSheetView::mmoAskMouseLeave()
{
    mmoAsk->setSkinSection(QStringLiteral("PAGECONTROL"));
}
