// The player window and its control: QMediaPlayer with a video widget and our own control bar.
#include "videos/frm_Player.h"

#include "platform/web_address.h"

#include <QAudio>
#include <QAudioDevice>
#include <QAudioOutput>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QMouseEvent>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoSink>
#include <QVideoWidget>

#include <algorithm>
#include <climits>

namespace {

constexpr int kInitialVolume = 80; // percent of the volume slider

QToolButton *barButton(QWidget *parent, const char *name, QStyle::StandardPixmap icon, const QString &tip)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setIcon(parent->style()->standardIcon(icon));
    b->setToolTip(tip);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

} // namespace

TMediaPlayerControl::TMediaPlayerControl(QWidget *parent)
    : QWidget(parent)
    , m_player(new QMediaPlayer(this))
    , m_audio(new QAudioOutput(QMediaDevices::defaultAudioOutput(), this))
    , m_hasAudioDevice(!QMediaDevices::audioOutputs().isEmpty())
    , m_sink(new QVideoSink(this))
    , m_video(new QVideoWidget(this))
{
    m_video->setObjectName(QStringLiteral("vidScreen"));
    m_video->setContextMenuPolicy(Qt::NoContextMenu);
    QPalette black = m_video->palette();
    black.setColor(QPalette::Window, Qt::black);
    m_video->setPalette(black);
    m_video->setAutoFillBackground(true);
    m_video->installEventFilter(this);
    // The decoder delivers into a sink of our own, whose frames the video widget shows. Attached
    // to the widget directly, the decoder would have its sink replaced when the widget's window
    // sets up its graphics on the first frame, and a stream caught in that moment stalls.
    m_player->setVideoSink(m_sink);
    connect(m_sink, &QVideoSink::videoFrameChanged, m_video->videoSink(), &QVideoSink::setVideoFrame);

    // Always an audio output, also without a device (then nothing is heard): without one the
    // stream's sound has nowhere to go, which can end playback with a stream error.
    m_player->setAudioOutput(m_audio);

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("pnlControls"));
    m_btnPlay = barButton(bar, "btnPlay", QStyle::SP_MediaPlay, QStringLiteral("播放"));
    m_btnStop = barButton(bar, "btnStop", QStyle::SP_MediaStop, QStringLiteral("停止"));
    m_sldPosition = new QSlider(Qt::Horizontal, bar);
    m_sldPosition->setObjectName(QStringLiteral("sldPosition"));
    m_sldPosition->setRange(0, 0);
    m_sldPosition->setFocusPolicy(Qt::NoFocus);
    m_lblElapsed = new QLabel(formatTime(0), bar);
    m_lblElapsed->setObjectName(QStringLiteral("lblElapsed"));
    m_lblTotal = new QLabel(formatTime(0), bar);
    m_lblTotal->setObjectName(QStringLiteral("lblTotal"));
    m_btnMute = barButton(bar, "btnMute", QStyle::SP_MediaVolume, QStringLiteral("静音"));
    m_btnMute->setCheckable(true);
    m_sldVolume = new QSlider(Qt::Horizontal, bar);
    m_sldVolume->setObjectName(QStringLiteral("sldVolume"));
    m_sldVolume->setRange(0, 100);
    m_sldVolume->setValue(kInitialVolume);
    m_sldVolume->setFixedWidth(64);
    m_sldVolume->setFocusPolicy(Qt::NoFocus);
    m_btnFullScreen = barButton(bar, "btnFullScreen", QStyle::SP_TitleBarMaxButton, QStringLiteral("全屏"));
    m_btnFullScreen->setCheckable(true);

    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(4);
    row->addWidget(m_btnPlay);
    row->addWidget(m_btnStop);
    row->addWidget(m_lblElapsed);
    row->addWidget(m_sldPosition, 1);
    row->addWidget(m_lblTotal);
    row->addWidget(m_btnMute);
    row->addWidget(m_sldVolume);
    row->addWidget(m_btnFullScreen);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_video, 1);
    column->addWidget(bar);

    m_btnMute->setEnabled(m_hasAudioDevice);
    m_sldVolume->setEnabled(m_hasAudioDevice);
    applyVolume(kInitialVolume);

    connect(m_btnPlay, &QToolButton::clicked, this, [this] {
        if (m_player->playbackState() == QMediaPlayer::PlayingState)
            pause();
        else
            play();
    });
    connect(m_btnStop, &QToolButton::clicked, this, &TMediaPlayerControl::stop);
    connect(m_sldPosition, &QSlider::sliderMoved, m_player, &QMediaPlayer::setPosition);
    connect(m_sldPosition, &QSlider::actionTriggered, this, [this](int action) {
        // A click on the groove: the slider moves after this signal, so read the new place later.
        if (action == QAbstractSlider::SliderPageStepAdd || action == QAbstractSlider::SliderPageStepSub)
            QMetaObject::invokeMethod(
                this, [this] { m_player->setPosition(m_sldPosition->value()); }, Qt::QueuedConnection);
    });
    connect(m_btnMute, &QToolButton::toggled, this, [this](bool on) {
        m_audio->setMuted(on);
        updateMuteButton();
    });
    connect(m_sldVolume, &QSlider::valueChanged, this, &TMediaPlayerControl::applyVolume);
    connect(m_btnFullScreen, &QToolButton::clicked, this, [this](bool on) { m_video->setFullScreen(on); });
    connect(m_video, &QVideoWidget::fullScreenChanged, m_btnFullScreen, &QToolButton::setChecked);

    connect(m_player, &QMediaPlayer::playbackStateChanged, this, &TMediaPlayerControl::updatePlayButton);
    connect(m_player, &QMediaPlayer::durationChanged, this, [this](qint64 duration) {
        m_sldPosition->setRange(0, int(std::min<qint64>(duration, INT_MAX)));
        updateTimes();
    });
    connect(m_player, &QMediaPlayer::positionChanged, this, [this](qint64 position) {
        if (!m_sldPosition->isSliderDown())
            m_sldPosition->setValue(int(std::min<qint64>(position, INT_MAX)));
        updateTimes();
    });
    connect(m_player, &QMediaPlayer::seekableChanged, m_sldPosition, &QSlider::setEnabled);
    m_sldPosition->setEnabled(false);
}

TMediaPlayerControl::~TMediaPlayerControl()
{
    closeMedia();
}

void TMediaPlayerControl::setURL(const QString &url)
{
    m_url = url;
    m_player->setSource(webAddress(url)); // empty, and nothing plays, for anything but http or https
}

void TMediaPlayerControl::play()
{
    if (m_player->mediaStatus() == QMediaPlayer::EndOfMedia)
        stop(); // played through: start over without a seek, as Stop does
    m_player->play();
}

void TMediaPlayerControl::pause()
{
    m_player->pause();
}

void TMediaPlayerControl::stop()
{
    // Back to the start by loading the address again: stopping in place rewinds with a seek,
    // which fails on web servers that serve no byte ranges and leaves the video unplayable.
    m_player->setSource(QUrl());
    if (!m_url.isEmpty())
        m_player->setSource(webAddress(m_url));
}

void TMediaPlayerControl::closeMedia()
{
    m_player->setSource(QUrl());
}

QString TMediaPlayerControl::formatTime(qint64 ms)
{
    const qint64 s = std::max<qint64>(ms, 0) / 1000;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3").arg(s / 3600).arg(two(s / 60 % 60), two(s % 60));
    return QStringLiteral("%1:%2").arg(two(s / 60), two(s % 60));
}

void TMediaPlayerControl::updatePlayButton()
{
    const bool playing = m_player->playbackState() == QMediaPlayer::PlayingState;
    m_btnPlay->setIcon(style()->standardIcon(playing ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
    m_btnPlay->setToolTip(playing ? QStringLiteral("暂停") : QStringLiteral("播放"));
}

void TMediaPlayerControl::updateTimes()
{
    m_lblElapsed->setText(formatTime(m_player->position()));
    m_lblTotal->setText(formatTime(m_player->duration()));
}

void TMediaPlayerControl::updateMuteButton()
{
    const bool muted = m_btnMute->isChecked();
    m_btnMute->setIcon(style()->standardIcon(muted ? QStyle::SP_MediaVolumeMuted : QStyle::SP_MediaVolume));
}

void TMediaPlayerControl::applyVolume(int percent)
{
    // The slider follows the ear (logarithmic); the output takes a linear factor.
    m_audio->setVolume(
        float(QAudio::convertVolume(percent / 100.0, QAudio::LogarithmicVolumeScale, QAudio::LinearVolumeScale)));
}

bool TMediaPlayerControl::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_video) {
        if (event->type() == QEvent::MouseButtonDblClick
            && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            m_video->setFullScreen(!m_video->isFullScreen());
            return true;
        }
        if (event->type() == QEvent::KeyPress && m_video->isFullScreen()
            && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            m_video->setFullScreen(false);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// --- TfrmPlayer ---

TfrmPlayer::TfrmPlayer(QWidget *parent)
    : QWidget(parent, Qt::Tool)
    , plyUrl(new TMediaPlayerControl(this))
{
    setObjectName(QStringLiteral("frmPlayer"));
    setWindowTitle(QStringLiteral("视频播放"));
    setAttribute(Qt::WA_DeleteOnClose);
    plyUrl->setObjectName(QStringLiteral("plyUrl"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(plyUrl);
    resize(507, 346);
    FormCreate();
}

TfrmPlayer::~TfrmPlayer() = default; // the application filter leaves with the object

void TfrmPlayer::FormCreate()
{
    QCoreApplication::instance()->installEventFilter(this);
}

bool TfrmPlayer::AppMessage(QObject *target, QEvent *event)
{
    // Right-button presses on the video go nowhere: no menu, no reaction of the video.
    QVideoWidget *video = plyUrl->videoWidget();
    auto *widget = qobject_cast<QWidget *>(target);
    if (!widget || !(widget == video || video->isAncestorOf(widget)))
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        return static_cast<QMouseEvent *>(event)->button() == Qt::RightButton;
    case QEvent::ContextMenu:
        return static_cast<QContextMenuEvent *>(event)->reason() == QContextMenuEvent::Mouse;
    default:
        return false;
    }
}

bool TfrmPlayer::eventFilter(QObject *watched, QEvent *event)
{
    return AppMessage(watched, event) || QWidget::eventFilter(watched, event);
}

void TfrmPlayer::closeEvent(QCloseEvent *event)
{
    plyUrl->closeMedia();
    event->accept();
    emit closed();
}
