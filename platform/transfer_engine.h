// TTransferEngine: libcurl's multi interface driven by the event loop of one thread, for HTTP and FTP.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class TTransferEngine final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TTransferEngine)

public:
    // The engine of the calling thread, made at its first use. The main thread's goes with the
    // application object, another thread's with the thread.
    static TTransferEngine &current();

    // Called once, from the event loop and never from inside libcurl, with the CURLcode the
    // transfer ended with.
    using Done = std::function<void(int code)>;

    // Runs easy (a CURL* the caller has set up) on this engine; done follows when it ends. The
    // caller leaves easy alone until then. Its own callbacks run inside libcurl: they keep what
    // arrives and say whether to go on; they never call into the engine but for resumeSoon(),
    // nor run code that might (a receiver is reached through the event loop).
    // Returns false when libcurl refuses the handle; done is not called then.
    bool start(void *easy, Done done);

    // Ends easy's transfer now, if it is under way here (its connection is closed); done is not
    // called. Never from inside libcurl's callbacks.
    void cancel(void *easy);

    // Whether the engine is inside a libcurl call right now (its callbacks are running).
    bool insideLibcurl() const { return m_inside > 0; }

    // libcurl reads on while a socket has bytes, up to a hundred buffers in one call: a write
    // callback that has taken this much since its last pause returns CURL_WRITEFUNC_PAUSE after
    // calling resumeSoon(), so that the event loop gets its turn. resumeSoon() may be called from
    // inside a callback: the transfer goes on from the event loop.
    static constexpr qint64 kSliceBytes = 2 * 1024 * 1024;
    void resumeSoon(void *easy);

    ~TTransferEngine() override;

private:
    TTransferEngine();

    friend struct EngineCallbacks;
    void act(int socket, int events);
    void collectEnded();
    void keepKicking();

    void *m_multi = nullptr; // CURLM*
    QTimer m_timer; // libcurl's single time-out
    QTimer m_kick; // every handle run now and then while transfers are under way (see keepKicking)
    QHash<void *, Done> m_running; // by easy handle
    int m_inside = 0;
};
