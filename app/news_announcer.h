// TNewsAnnouncer: tells the customer of news found by TNewsWatch, by a tray balloon or a quiet refresh.
#pragma once

#include <QObject>
#include <QString>

class TfrmMain;
class TNewsWatch;

class TNewsAnnouncer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TNewsAnnouncer)

public:
    static QString replyMessage() { return QStringLiteral("分析师回复了您的问题"); }
    static QString reportMessage(const QString &title) { return QStringLiteral("新一期内参已发布：") + title; }

    // The window outlives the announcer (it owns it).
    TNewsAnnouncer(TfrmMain &window, TNewsWatch &watch, QObject *parent = nullptr);

private:
    enum class Topic { None, Reply, Report };

    void announce(Topic topic, const QString &message);
    void refresh(Topic topic, bool quiet);
    void balloonClicked();
    void forget();
    bool windowShown() const;

    TfrmMain &m_window;
    Topic m_balloon = Topic::None; // what the balloon on the screen speaks of; forgotten at logout
};
