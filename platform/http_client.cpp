// THttpClient and THttpFetch: GETs on the transfer engine, with the client's rules around libcurl.
#include "platform/http_client.h"

#include "platform/transfer_engine.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QPointer>
#include <QRegularExpression>

#include <curl/curl.h>

namespace {

constexpr qint64 kMaxHeadBytes = 64 * 1024; // the head, with interim answers and the trailer
constexpr int kMaxRedirects = 10;
constexpr long kBufferSize = 256 * 1024;

bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

bool isSecure(const QUrl &url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

// A variable of the environment in either case, as the web engine reads it.
QByteArray variable(const std::function<QByteArray(const char *)> &environment, const char *name)
{
    const QByteArray value = environment(name).trimmed();
    return value.isEmpty() ? environment(QByteArray(name).toUpper().constData()).trimmed() : value;
}

// An address written out in full, as curl reads one with inet_pton: four decimal parts for IPv4
// (never "10" nor "10.1", which QHostAddress would widen), or an IPv6 address. Null otherwise.
QHostAddress literalAddress(const QString &text)
{
    static const QRegularExpression ipv4(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
    if (!ipv4.match(text).hasMatch() && !text.contains(u':'))
        return {};
    return QHostAddress(text);
}

// Whether host (and port) matches an entry of no_proxy, as curl reads the list: entries between
// commas or blanks; "*" for every host; for a host name, a name or its domain (".example.com",
// "*.example.com" or "example.com"), trailing dots ignored on both sides; for an address, an
// address or, only with a "/", a network ("10.0.0.0/8", "2001:db8::/32"). Beyond curl, an entry
// may name a port: "example.com:8080", "10.1.2.3:8080", "[2001:db8::1]:8080".
bool bypassed(const QUrl &url, const QByteArray &noProxy)
{
    QString host = url.host().toLower();
    const QHostAddress address = literalAddress(host);
    if (address.isNull() && host.endsWith(u'.'))
        host.chop(1);
    const int port = url.port(isSecure(url) ? 443 : 80);
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    const QStringList entries = QString::fromLatin1(noProxy).split(separators, Qt::SkipEmptyParts);
    for (QString entry : entries) {
        entry = entry.toLower();
        if (entry == QLatin1String("*"))
            return true;
        // A port after the entry: after "]" for an IPv6 address, else after the only colon.
        QString portText;
        if (entry.startsWith(u'[')) {
            const qsizetype close = entry.indexOf(u']');
            if (close < 0)
                continue;
            const QString after = entry.mid(close + 1);
            if (after.startsWith(u':'))
                portText = after.mid(1);
            else if (!after.isEmpty() && !after.startsWith(u'/'))
                continue;
            entry = entry.mid(1, close - 1) + (after.startsWith(u'/') ? after : QString());
        } else if (entry.count(u':') == 1) {
            const qsizetype colon = entry.indexOf(u':');
            portText = entry.mid(colon + 1);
            entry.truncate(colon);
        }
        if (!portText.isNull()) {
            bool ok = false;
            const int entryPort = portText.toInt(&ok);
            if (!ok || entryPort != port)
                continue;
        }
        if (entry.isEmpty())
            continue;

        if (!address.isNull()) {
            // An address matches an address, or a network when the entry has a "/"; never a name.
            const qsizetype slash = entry.indexOf(u'/');
            const QHostAddress base = literalAddress(slash < 0 ? entry : entry.left(slash));
            if (base.isNull())
                continue;
            if (slash < 0) {
                if (base.isEqual(address, QHostAddress::StrictConversion))
                    return true;
                continue;
            }
            bool ok = false;
            const int bits = entry.mid(slash + 1).toInt(&ok);
            const int width = base.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128;
            if (ok && bits >= 0 && bits <= width && base.protocol() == address.protocol()
                && address.isInSubnet(base, bits))
                return true;
            continue;
        }

        if (entry.endsWith(u'.'))
            entry.chop(1);
        if (entry.startsWith(QLatin1String("*.")))
            entry.remove(0, 1);
        if (entry.startsWith(u'.'))
            entry.remove(0, 1);
        if (!entry.isEmpty() && (host == entry || host.endsWith(u'.' + entry)))
            return true;
    }
    return false;
}

} // namespace

QByteArray proxyForAddress(const QUrl &address, const std::function<QByteArray(const char *)> &environment)
{
    const QString host = address.host().toLower();
    const QHostAddress ip(host);
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost")) || ip.isLoopback()
        || ip.isLinkLocal())
        return {};
    QByteArray proxy = variable(environment, "all_proxy");
    if (proxy.isEmpty())
        proxy = variable(environment, isSecure(address) ? "https_proxy" : "http_proxy");
    if (proxy.isEmpty() || bypassed(address, variable(environment, "no_proxy")))
        return {};
    return proxy;
}

// The cookie jar of one client, and the TLS sessions worth keeping between its requests.
struct THttpShare
{
    CURLSH *handle = curl_share_init();
    THttpShare()
    {
        curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~THttpShare() { curl_share_cleanup(handle); }
    Q_DISABLE_COPY_MOVE(THttpShare)
};

// What the head of the current hop said, line by line as it arrives.
struct THttpFetch::Answer
{
    int status = 0;
    bool headDone = false; // the final head is over: what follows is the body and the trailer
    qint64 headBytes = 0;
    QByteArray length; // Content-Length as given
    bool chunked = false;
    bool transferEncoding = false;
    QByteArray location;
    bool redirect = false;
    bool refused = false;
    QString refusal;
};

// libcurl's callbacks: they keep what arrives and judge the head, nothing else.
struct HttpCallbacks
{
    static size_t header(char *data, size_t size, size_t count, void *user)
    {
        auto *f = static_cast<THttpFetch *>(user);
        THttpFetch::Answer &a = *f->m_answer;
        const size_t length = size * count;
        f->m_idle.start();
        a.headBytes += qint64(length);
        if (a.headBytes > kMaxHeadBytes)
            return f->refuse(QStringLiteral("应答头过长"));
        QByteArray line(data, qsizetype(length));
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (a.headDone)
            return length; // the trailer: only counted
        if (a.status == 0) {
            static const QRegularExpression statusLine(QStringLiteral("^HTTP/1\\.[01] ([0-9]{3})( .*)?$"));
            const QRegularExpressionMatch m = statusLine.match(QString::fromLatin1(line));
            if (!m.hasMatch())
                return f->refuse(QStringLiteral("不是 HTTP 应答"));
            a.status = m.captured(1).toInt();
            return length;
        }
        if (!line.isEmpty()) {
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                return f->refuse(QStringLiteral("应答头无效"));
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length") {
                bool digits = !value.isEmpty() && value.size() <= 18;
                for (const char c : value)
                    digits = digits && c >= '0' && c <= '9';
                if (!digits || (!a.length.isEmpty() && value.toLongLong() != a.length.toLongLong()))
                    return f->refuse(QStringLiteral("应答的 Content-Length 无效: %1").arg(QString::fromLatin1(value)));
                a.length = value;
            } else if (name == "transfer-encoding") {
                if (a.transferEncoding)
                    return f->refuse(QStringLiteral("应答有多个 Transfer-Encoding"));
                a.transferEncoding = true;
                if (value.toLower() != "chunked")
                    return f->refuse(QStringLiteral("不支持的传输编码: %1").arg(QString::fromLatin1(value)));
                a.chunked = true;
            } else if (name == "location") {
                a.location = value;
            }
            return length;
        }
        // The end of a head.
        if (a.status < 200 && a.status != 101) {
            // An interim answer (100 Continue): the real one follows.
            const qint64 counted = a.headBytes;
            a = THttpFetch::Answer();
            a.headBytes = counted;
            return length;
        }
        a.headDone = true;
        f->m_result.status = a.status;
        if (a.status >= 300 && a.status < 400 && !a.location.isEmpty()) {
            a.redirect = true;
            return f->refuse({});
        }
        if (a.status < 200 || a.status >= 300)
            return f->refuse(QStringLiteral("HTTP %1").arg(a.status)); // an error page is not the body asked for
        return length;
    }

    static size_t body(char *data, size_t size, size_t count, void *user)
    {
        auto *f = static_cast<THttpFetch *>(user);
        const size_t length = size * count;
        if (f->m_slice >= TTransferEngine::kSliceBytes) {
            f->m_slice = 0;
            TTransferEngine::current().resumeSoon(f->m_easy);
            return CURL_WRITEFUNC_PAUSE; // the same bytes come again then
        }
        f->m_slice += qint64(length);
        f->m_idle.start();
        f->m_bodyBytes += qint64(length);
        if (f->m_limits.maxBodyBytes >= 0 && f->m_bodyBytes > f->m_limits.maxBodyBytes)
            return f->refuse(QStringLiteral("应答内容过大: 超过 %1 字节").arg(f->m_limits.maxBodyBytes));
        f->m_pending.append(data, qsizetype(length));
        if (!f->m_deliveryPosted) {
            // Out of libcurl: the receiver may do anything, wait in a loop of its own included.
            f->m_deliveryPosted = true;
            QMetaObject::invokeMethod(f, &THttpFetch::deliver, Qt::QueuedConnection);
        }
        return length;
    }
};

THttpClient::THttpClient(QObject *parent)
    : QObject(parent)
    , m_share(std::make_shared<THttpShare>())
{
    TTransferEngine::current(); // libcurl's global set-up, before anything else may use it
}

THttpClient::~THttpClient() = default;

THttpFetch *THttpClient::fetch(const QString &address, QObject *parent, const THttpLimits &limits)
{
    auto *f = new THttpFetch(*this, limits, parent);
    f->start(address);
    return f;
}

THttpClient::Result THttpClient::get(const QString &address, const std::function<bool(const QByteArray &)> &onChunk,
                                     const THttpLimits &limits)
{
    THttpFetch fetch(*this, limits, nullptr);
    QByteArray body;
    QEventLoop loop;
    connect(&fetch, &THttpFetch::received, &loop, [&](const QByteArray &piece) {
        if (!onChunk)
            body += piece;
        else if (!onChunk(piece))
            fetch.abort();
    });
    connect(&fetch, &THttpFetch::finished, &loop, &QEventLoop::quit);
    fetch.start(address);
    loop.exec();
    Result r;
    if (!fetch.isFinished()) {
        // The loop was ended from outside (the program is quitting): the body is incomplete.
        r.error = QStringLiteral("已取消");
        return r;
    }
    r = fetch.result();
    if (r.ok)
        r.body = std::move(body);
    return r;
}

THttpFetch::THttpFetch(THttpClient &client, const THttpLimits &limits, QObject *parent)
    : QObject(parent)
    , m_share(client.m_share)
    , m_limits(limits)
    , m_easy(curl_easy_init())
{
    m_idle.setSingleShot(true);
    m_idle.setInterval(client.m_timeoutMs);
    connect(&m_idle, &QTimer::timeout, this, [this] { end(QStringLiteral("网络超时")); });
    m_deadline.setSingleShot(true);
    m_deadline.setInterval(limits.deadlineMs);
    connect(&m_deadline, &QTimer::timeout, this,
            [this] { end(QStringLiteral("超过 %1 秒仍未完成").arg(m_limits.deadlineMs / 1000.0)); });

    CURL *c = static_cast<CURL *>(m_easy);
    static const curl_slist *const headers = [] {
        curl_slist *list = curl_slist_append(nullptr, "Accept: text/html, */*");
        // The body as sent, so that its length can be held against what the server announced.
        return curl_slist_append(list, "Accept-Encoding: identity");
    }();
    curl_easy_setopt(c, CURLOPT_SHARE, m_share->handle);
    curl_easy_setopt(c, CURLOPT_COOKIEFILE, ""); // cookies in memory only
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Mozilla/3.0 (compatible; Indy Library)");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L); // each hop is checked here
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L); // the proxy's answer to CONNECT is not the head
    curl_easy_setopt(c, CURLOPT_NOPROXY, ""); // no_proxy is applied here, as the web tabs apply it
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(client.m_timeoutMs));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kBufferSize);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, m_curlError);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &HttpCallbacks::header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &HttpCallbacks::body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    if (!client.m_caFile.isEmpty()) {
        m_caFile = client.m_caFile;
        curl_easy_setopt(c, CURLOPT_CAINFO, m_caFile.constData());
    }
}

THttpFetch::~THttpFetch()
{
    if (m_running)
        TTransferEngine::current().cancel(m_easy);
    curl_easy_cleanup(static_cast<CURL *>(m_easy));
}

void THttpFetch::abort()
{
    end(QStringLiteral("已取消"));
}

void THttpFetch::start(const QString &address)
{
    m_url = QUrl(address);
    if (!isWebAddress(m_url)) {
        end(QStringLiteral("地址无效: %1").arg(address));
        return;
    }
    m_deadline.start();
    open(m_url);
}

void THttpFetch::open(const QUrl &url)
{
    m_url = url;
    m_answer = std::make_unique<Answer>();
    m_pending.clear();
    m_bodyBytes = 0;
    m_slice = 0;
    m_curlError[0] = 0;
    m_address = url.toEncoded(QUrl::RemoveFragment);
    m_proxy = proxyForAddress(url, [](const char *name) { return qgetenv(name); });
    CURL *c = static_cast<CURL *>(m_easy);
    curl_easy_setopt(c, CURLOPT_URL, m_address.constData());
    curl_easy_setopt(c, CURLOPT_PROXY, m_proxy.constData()); // "" connects directly
    m_idle.start();
    m_running = TTransferEngine::current().start(m_easy, [this](int code) { hopEnded(code); });
    if (!m_running)
        end(QStringLiteral("无法开始传输"));
}

size_t THttpFetch::refuse(const QString &why)
{
    if (!m_answer->refused) {
        m_answer->refused = true;
        m_answer->refusal = why;
    }
    return 0; // not the count given: libcurl ends the transfer
}

void THttpFetch::deliver()
{
    m_deliveryPosted = false;
    if (m_finished || m_pending.isEmpty())
        return;
    const QByteArray piece = std::exchange(m_pending, {});
    Q_EMIT received(piece);
}

void THttpFetch::hopEnded(int code)
{
    m_running = false;
    const Answer &a = *m_answer;
    if (code == CURLE_OK && a.headDone && a.status >= 200 && a.status < 300) {
        const QPointer<THttpFetch> alive(this);
        deliver();
        if (!alive || m_finished)
            return;
        m_result.ok = true;
        end({});
        return;
    }
    if (!a.redirect) {
        end(a.refused ? a.refusal : describe(code));
        return;
    }
    const QUrl next = m_url.resolved(QUrl::fromEncoded(a.location));
    if (!isWebAddress(next)) {
        end(QStringLiteral("重定向地址无效"));
        return;
    }
    if (m_redirects == kMaxRedirects) {
        end(QStringLiteral("重定向次数过多"));
        return;
    }
    // Never from an encrypted address to a plain one.
    if (isSecure(m_url) && !isSecure(next)) {
        end(QStringLiteral("拒绝从 HTTPS 重定向到 %1").arg(next.toDisplayString()));
        return;
    }
    ++m_redirects;
    open(next);
}

QString THttpFetch::describe(int code) const
{
    CURL *c = static_cast<CURL *>(m_easy);
    const Answer &a = *m_answer;
    const QString detail = QString::fromUtf8(m_curlError[0] ? m_curlError : curl_easy_strerror(CURLcode(code)));
    long connectCode = 0;
    curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    if (connectCode >= 300)
        return QStringLiteral("代理服务器拒绝了连接: HTTP %1").arg(connectCode);
    switch (code) {
    case CURLE_OK:
        return QStringLiteral("HTTP %1").arg(a.status);
    case CURLE_PARTIAL_FILE:
        if (!a.chunked && !a.length.isEmpty())
            return QStringLiteral("应答不完整: 收到 %1 字节, 应为 %2 字节").arg(m_bodyBytes).arg(a.length.toLongLong());
        return QStringLiteral("应答不完整: 分块传输在最后一块之前中断 (收到 %1 字节)").arg(m_bodyBytes);
    case CURLE_RECV_ERROR:
        if (a.chunked && detail.contains(QLatin1String("out of memory"), Qt::CaseInsensitive))
            return QStringLiteral("应答头过长"); // a trailer line over libcurl's limit
        if (a.chunked && detail.contains(QLatin1String("chunk"), Qt::CaseInsensitive))
            return QStringLiteral("分块传输编码无效 (%1)").arg(detail);
        return QStringLiteral("接收数据时连接中断 (%1)").arg(detail);
    case CURLE_SEND_ERROR:
        return QStringLiteral("发送请求时连接中断 (%1)").arg(detail);
    case CURLE_GOT_NOTHING:
        return QStringLiteral("服务器未发送应答就关闭了连接");
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return QStringLiteral("不是 HTTP 应答 (%1)").arg(detail);
    case CURLE_OUT_OF_MEMORY:
        return QStringLiteral("应答头过长"); // a line of the head or trailer over libcurl's limit
    case CURLE_COULDNT_RESOLVE_HOST:
        return QStringLiteral("无法解析服务器地址 %1").arg(m_url.host());
    case CURLE_COULDNT_RESOLVE_PROXY:
        return QStringLiteral("无法解析代理服务器地址 (%1)").arg(detail);
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("无法连接服务器 (%1)").arg(detail);
    case CURLE_OPERATION_TIMEDOUT:
        return QStringLiteral("网络超时");
    case CURLE_PEER_FAILED_VERIFICATION:
        return QStringLiteral("服务器的 HTTPS 证书无效 (%1)").arg(detail);
    case CURLE_SSL_CONNECT_ERROR:
        return QStringLiteral("HTTPS 连接失败 (%1)").arg(detail);
    default:
        return QStringLiteral("网络错误 (%1)").arg(detail);
    }
}

void THttpFetch::end(const QString &error)
{
    if (m_finished)
        return;
    m_finished = true;
    m_idle.stop();
    m_deadline.stop();
    if (m_running) {
        m_running = false;
        TTransferEngine::current().cancel(m_easy);
    }
    m_pending.clear();
    if (!m_result.ok)
        m_result.error = error.isEmpty() ? QStringLiteral("HTTP %1").arg(m_result.status) : error;
    QMetaObject::invokeMethod(this, &THttpFetch::finished, Qt::QueuedConnection);
}
