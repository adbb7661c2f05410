// TTransferEngine: curl_multi_socket_action with a socket notifier per socket and one single-shot timer.
#include "platform/transfer_engine.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThreadStorage>

// curl_multi_socket_all is deprecated only in favour of the socket API it completes here.
#define CURL_DISABLE_DEPRECATION
#include <curl/curl.h>

#include <mutex>

// The notifiers of one socket libcurl watches, made as libcurl asks for them.
struct SocketWatch
{
    QSocketNotifier *read = nullptr;
    QSocketNotifier *write = nullptr;

    // A notifier may be the one whose signal is running: it goes once that is over.
    ~SocketWatch()
    {
        for (QSocketNotifier *n : { read, write }) {
            if (n) {
                n->setEnabled(false);
                n->disconnect();
                n->deleteLater();
            }
        }
    }
};

struct EngineCallbacks
{
    static int socket(CURL *, curl_socket_t s, int what, void *engine, void *watch)
    {
        auto *e = static_cast<TTransferEngine *>(engine);
        auto *w = static_cast<SocketWatch *>(watch);
        if (what == CURL_POLL_REMOVE) {
            delete w;
            curl_multi_assign(static_cast<CURLM *>(e->m_multi), s, nullptr);
            return 0;
        }
        if (!w) {
            w = new SocketWatch;
            curl_multi_assign(static_cast<CURLM *>(e->m_multi), s, w);
        }
        const auto want = [e, s](QSocketNotifier *&n, QSocketNotifier::Type type, bool on, int events) {
            if (!n && on) {
                n = new QSocketNotifier(s, type);
                QObject::connect(n, &QSocketNotifier::activated, e, [e, s, events] { e->act(s, events); });
            }
            if (n)
                n->setEnabled(on);
        };
        want(w->read, QSocketNotifier::Read, what & CURL_POLL_IN, CURL_CSELECT_IN);
        want(w->write, QSocketNotifier::Write, what & CURL_POLL_OUT, CURL_CSELECT_OUT);
        return 0;
    }

    static int timer(CURLM *, long timeoutMs, void *engine)
    {
        auto *e = static_cast<TTransferEngine *>(engine);
        if (timeoutMs < 0)
            e->m_timer.stop();
        else
            e->m_timer.start(int(std::min<long>(timeoutMs, INT_MAX)));
        return 0;
    }
};

namespace {

QThreadStorage<TTransferEngine *> engines;

} // namespace

TTransferEngine &TTransferEngine::current()
{
    if (!engines.hasLocalData())
        engines.setLocalData(new TTransferEngine);
    return *engines.localData();
}

TTransferEngine::TTransferEngine()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    m_multi = curl_multi_init();
    CURLM *m = static_cast<CURLM *>(m_multi);
    curl_multi_setopt(m, CURLMOPT_SOCKETFUNCTION, &EngineCallbacks::socket);
    curl_multi_setopt(m, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m, CURLMOPT_TIMERFUNCTION, &EngineCallbacks::timer);
    curl_multi_setopt(m, CURLMOPT_TIMERDATA, this);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    m_kick.setInterval(100);
    connect(&m_kick, &QTimer::timeout, this, [this] {
        int running = 0;
        ++m_inside;
        curl_multi_socket_all(static_cast<CURLM *>(m_multi), &running);
        --m_inside;
        collectEnded();
        keepKicking();
    });
}

TTransferEngine::~TTransferEngine()
{
    CURLM *m = static_cast<CURLM *>(m_multi);
    for (auto it = m_running.cbegin(); it != m_running.cend(); ++it)
        curl_multi_remove_handle(m, static_cast<CURL *>(it.key()));
    m_running.clear();
    curl_multi_cleanup(m); // closes the kept connections, and with them their watches
}

bool TTransferEngine::start(void *easy, Done done)
{
    Q_ASSERT(!m_inside);
    if (curl_multi_add_handle(static_cast<CURLM *>(m_multi), static_cast<CURL *>(easy)) != CURLM_OK)
        return false;
    m_running.insert(easy, std::move(done)); // libcurl begins from the timer it has just set
    keepKicking();
    return true;
}

void TTransferEngine::cancel(void *easy)
{
    Q_ASSERT(!m_inside);
    if (m_running.remove(easy))
        curl_multi_remove_handle(static_cast<CURLM *>(m_multi), static_cast<CURL *>(easy));
    keepKicking();
}

// libcurl 7.88 can leave an FTP transfer waiting for its passive data connection with neither a
// socket to watch nor a time-out set (the data socket is made only when the handle runs again):
// curl_multi_socket_action then never runs it. While transfers are under way, every handle is run
// every 100 ms, which also costs nothing to a transfer that is moving.
void TTransferEngine::keepKicking()
{
    if (m_running.isEmpty())
        m_kick.stop();
    else if (!m_kick.isActive())
        m_kick.start();
}

void TTransferEngine::resumeSoon(void *easy)
{
    QMetaObject::invokeMethod(
        this,
        [this, easy] {
            if (!m_running.contains(easy))
                return; // ended or cancelled meanwhile
            ++m_inside;
            curl_easy_pause(static_cast<CURL *>(easy), CURLPAUSE_CONT); // delivers what it kept back
            --m_inside;
            collectEnded();
        },
        Qt::QueuedConnection);
}

void TTransferEngine::act(int socket, int events)
{
    int running = 0;
    ++m_inside;
    curl_multi_socket_action(static_cast<CURLM *>(m_multi), socket, events, &running);
    --m_inside;
    collectEnded();
}

void TTransferEngine::collectEnded()
{
    CURLM *m = static_cast<CURLM *>(m_multi);
    int queued = 0;
    while (CURLMsg *msg = curl_multi_info_read(m, &queued)) {
        if (msg->msg != CURLMSG_DONE)
            continue;
        CURL *easy = msg->easy_handle;
        const CURLcode code = msg->data.result;
        curl_multi_remove_handle(m, easy);
        Done done = m_running.take(easy);
        // It may start or cancel transfers, or wait in an event loop of its own.
        if (done)
            done(int(code));
    }
    keepKicking();
}
