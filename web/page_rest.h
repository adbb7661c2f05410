// TPageRest: the web pages of a window at rest while the window is hidden in the tray.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>

class QWebEnginePage;
class QWebEngineView;

// While the window is hidden, its pages are frozen at once (their scripts, timers and media stop)
// and, after the discard delay, discarded: the web engine lets go of what they hold and ends their
// processes. A page holding what the customer typed into a form is never discarded: it stays
// frozen and comes back as it was. A discarded page comes back when its view is shown again, reloading its address: the
// current tab's page when the window comes back, the others when their tab is chosen or when they
// are told to load.
class TPageRest final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TPageRest)

public:
    // Long enough that a window closed and brought back soon finds its pages as they were.
    static constexpr std::chrono::milliseconds kDiscardDelay { 30000 };
    // How long a page has to say whether it holds typed input. A page whose scripts keep its
    // thread busy never says; it is frozen and discarded anyway, as one that holds nothing typed.
    static constexpr std::chrono::milliseconds kAnswerTimeout { 2000 };

    // views: the window's web views; a view that has no page yet has nothing to put to rest.
    explicit TPageRest(const QList<QWebEngineView *> &views, QObject *parent = nullptr);

    // The window went into the tray.
    void windowHidden();
    // The window is shown again: frozen pages run again; discarded ones reload once shown.
    void windowShown();

    void setDiscardDelay(std::chrono::milliseconds delay) { m_discardTimer.setInterval(delay); }
    void setAnswerTimeout(std::chrono::milliseconds timeout) { m_answerTimer.setInterval(timeout); }
    // Off: the pages are kept as they are while the window is hidden.
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }

    // The page a view shows, or null when it has none yet (asking would start the web engine).
    static QWebEnginePage *pageOf(QWebEngineView *view);

Q_SIGNALS:
    // The delay has passed: every page that could be is discarded by now, the others stay frozen.
    void discarded();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void freeze();
    void answered(QWebEnginePage *page, bool typed);
    void answersOver();
    void discard();

    QList<QPointer<QWebEngineView>> m_views;
    QList<QPointer<QWebEnginePage>> m_typedInto; // pages of this rest holding what the customer typed
    QList<QPointer<QWebEnginePage>> m_unanswered; // asked whether they hold typed input, no answer yet
    QTimer m_answerTimer;
    QTimer m_discardTimer;
    quint64 m_rest = 0; // each hide and show starts anew: answers of an earlier one are dropped
    bool m_hidden = false;
    bool m_enabled = true;
};
