// The loading window: a status text over the main window while it loads, and its three services.
#include "ui/frm_Load.h"

#include "data/app_error.h"
#include "ui/error_report.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMovie>
#include <QPointer>
#include <QRegion>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <functional>

namespace {

QPointer<TfrmLoad> g_frmLoad;
QPointer<QWidget> g_owner;
QString g_programFolder;

constexpr int HideDelayMs = 200;

QString programFolder()
{
    if (!g_programFolder.isEmpty())
        return g_programFolder;
    return QCoreApplication::applicationDirPath() + QLatin1Char('/');
}

// Each showing's number: a pending hide of an earlier "mode 1" showing leaves a later text alone.
int g_showing = 0;

// Takes the owner's outer size and lies centred over it; without an owner, keeps its size and
// lies centred on its screen.
void placeOverOwner(TfrmLoad *w)
{
    QRect area;
    if (g_owner) {
        area = g_owner->frameGeometry();
        w->resize(area.size());
    } else if (QScreen *screen = w->screen()) {
        area = screen->availableGeometry();
    }
    if (area.isValid()) {
        QRect mine(QPoint(0, 0), w->frameGeometry().size());
        mine.moveCenter(area.center());
        w->move(mine.topLeft());
    }
}

} // namespace

TfrmLoad::TfrmLoad(const QString &programFolder)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint)
    , m_programFolder(programFolder)
{
    // A tool window: it has no taskbar button of its own, the main window owns that.
    setObjectName(QStringLiteral("frmLoad"));
    setWindowTitle(QStringLiteral("加载"));
    resize(750, 556);
    setWindowOpacity(180.0 / 255.0);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    setAutoFillBackground(true);

    imgLoading = new QLabel(this);
    imgLoading->setObjectName(QStringLiteral("imgLoading"));
    imgLoading->setGeometry(0, 222, 800, 100);
    imgLoading->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    lbl1 = new QLabel(this);
    lbl1->setObjectName(QStringLiteral("lbl1"));
    lbl1->setTextFormat(Qt::PlainText);
    QFont font(QStringLiteral("黑体"));
    font.setPixelSize(32);
    lbl1->setFont(font);
    QPalette textPal = lbl1->palette();
    textPal.setColor(QPalette::WindowText, QColor(43, 53, 77));
    lbl1->setPalette(textPal);
    lbl1->move(232, 388);
    lbl1->setText(QStringLiteral("正在加载"));
    lbl1->adjustSize();

    // An unreadable animation is reported; the window works on without it.
    guarded([this] { FormCreate(); });
}

void TfrmLoad::FormCreate()
{
    const QString path = m_programFolder + QStringLiteral("loading.gif");
    auto *movie = new QMovie(path, QByteArray(), this);
    if (!movie->isValid() || !movie->jumpToFrame(0) || movie->currentImage().isNull()) {
        delete movie;
        throw AppError(QStringLiteral("无法读取文件 \"%1\"").arg(QDir::toNativeSeparators(path)));
    }
    m_movie = movie;
    imgLoading->setMovie(m_movie);
    connect(m_movie, &QMovie::frameChanged, this, &TfrmLoad::updateMask);
    m_movie->setSpeed(100);
    m_movie->start();
    updateMask();
}

void TfrmLoad::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateMask();
}

// Pure black pixels are fully transparent: the window leaves them out of its shape, so what lies
// behind shows through there (and takes the clicks). Only the animation can paint them: the rest
// of the window is the button-face background and the status text in its own colour.
void TfrmLoad::updateMask()
{
    QRegion shape(rect());
    if (m_movie) {
        const QRegion black = blackPixels(m_movie->currentImage()).translated(imgLoading->pos());
        shape -= black.intersected(imgLoading->geometry());
    }
    if (shape == QRegion(rect()))
        shape = QRegion(); // nothing let through: no shape to keep
    if (shape != mask())
        setMask(shape);
}

QRegion blackPixels(const QImage &image)
{
    if (image.isNull())
        return {};
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    // Runs of black pixels row by row, handed to the region at once (uniting them one by one
    // would cost a copy of the region for each).
    QList<QRect> runs;
    const QRgb black = qRgb(0, 0, 0);
    for (int y = 0; y < argb.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width();) {
            if (row[x] != black) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < argb.width() && row[x] == black)
                ++x;
            runs << QRect(start, y, x - start, 1);
        }
    }
    QRegion region;
    region.setRects(runs.constData(), int(runs.size()));
    return region;
}

void setLoadingStatusOwner(QWidget *mainWindow, const QString &programFolder)
{
    g_owner = mainWindow;
    g_programFolder = programFolder;
}

void setLoadingStatusOwner(QWidget *mainWindow)
{
    g_owner = mainWindow;
}

void ShowLoadingStatus(const QString &text, int mode)
{
    if (!g_frmLoad) {
        g_frmLoad = new TfrmLoad(programFolder());
        // kept until the program ends; no parent, so release it before the application goes
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, g_frmLoad.data(), [] { delete g_frmLoad.data(); });
    }
    const QPointer<TfrmLoad> w = g_frmLoad;
    placeOverOwner(w);
    w->show();
    w->raise();
    w->lbl1->setText(text);
    w->lbl1->adjustSize();

    w->update();
    const int showing = ++g_showing;
    // Mode 1: the text stays for a moment, then the window goes. Nothing waits for it.
    if (mode == 1)
        QTimer::singleShot(HideDelayMs, w, [w, showing] {
            if (w && showing == g_showing)
                w->hide();
        });
}

void HideLoadingStatus()
{
    ++g_showing;
    if (g_frmLoad)
        g_frmLoad->hide();
}

TfrmLoad *LoadingWindow()
{
    return g_frmLoad;
}

void destroyLoadingWindowForTests()
{
    delete g_frmLoad.data();
}
