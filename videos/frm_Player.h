// frm_Player: the player window TfrmPlayer and its media player control plyUrl.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QAudioOutput;
class QLabel;
class QMediaPlayer;
class QSlider;
class QToolButton;
class QVideoSink;
class QVideoWidget;

// A media player control: the video with a control bar of play and pause, stop, a position
// slider between the elapsed and the total time, mute, volume and full screen. Without an audio
// device it plays the picture alone.
class TMediaPlayerControl final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TMediaPlayerControl)

public:
    explicit TMediaPlayerControl(QWidget *parent = nullptr);
    ~TMediaPlayerControl() override;

    // The address to play: a web address or a local file.
    void setURL(const QString &url);
    QString URL() const { return m_url; }

    void play();
    void pause();
    void stop(); // to the start, ready to play again
    void closeMedia(); // ends playback and lets go of the address

    QMediaPlayer *player() const { return m_player; }
    QAudioOutput *audioOutput() const { return m_audio; }
    bool hasAudioDevice() const { return m_hasAudioDevice; }
    QVideoWidget *videoWidget() const { return m_video; }

    static QString formatTime(qint64 ms);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updatePlayButton();
    void updateTimes();
    void updateMuteButton();
    void applyVolume(int percent);

    QString m_url;
    QMediaPlayer *m_player;
    QAudioOutput *m_audio;
    bool m_hasAudioDevice;
    QVideoSink *m_sink;
    QVideoWidget *m_video;
    QToolButton *m_btnPlay;
    QToolButton *m_btnStop;
    QSlider *m_sldPosition;
    QLabel *m_lblElapsed;
    QLabel *m_lblTotal;
    QToolButton *m_btnMute;
    QSlider *m_sldVolume;
    QToolButton *m_btnFullScreen;
};

// "视频播放": a resizable tool window filled by plyUrl, freed when closed. While it exists its
// application-wide filter AppMessage keeps right-button presses away from the video.
class TfrmPlayer final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmPlayer)

public:
    explicit TfrmPlayer(QWidget *parent = nullptr);
    ~TfrmPlayer() override;

    TMediaPlayerControl *plyUrl;

    // The application-wide message filter: true marks the event handled, so it is not delivered.
    bool AppMessage(QObject *target, QEvent *event);

Q_SIGNALS:
    // The window is closing; it is freed right after.
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override; // FormClose
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormCreate();
};
