// THttpClient and THttpFetch: GETs on the transfer engine, with the client's rules around libcurl.
#include "platform/http_client.h"

#include "platform/log.h"

#include "platform/transfer_engine.h"

#include <QHostAddress>
#include <QPointer>
#include <QRegularExpression>

#include <curl/curl.h>

namespace {

constexpr qint64 kMaxHeadBytes = 64 * 1024; // a hop's head, with interim answers and the trailer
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

QByteArray environmentVariable(const char *name)
{
    return qgetenv(name);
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

// What the current head has shown so far, judged as its lines arrive.
struct THttpFetch::Answer
{
    bool headDone = false; // the final head is over: what follows is the body and the trailer
    qint64 headBytes = 0; // the hop's head, with interim answers and the trailer
    qint64 length = -1; // Content-Length of the final answer, when it has one and is not chunked
    bool chunked = false;
    bool refused = false;
    QString refusal;
    QUrl reopen; // a redirect libcurl was stopped from following: it needs another proxy
};

namespace {

// The values of every field name in the current head, as libcurl keeps them.
QList<QByteArray> fieldValues(CURL *c, const char *name)
{
    QList<QByteArray> values;
    curl_header *h = nullptr;
    if (curl_easy_header(c, name, 0, CURLH_HEADER, -1, &h) != CURLHE_OK)
        return values;
    const size_t amount = h->amount;
    for (size_t i = 0; i < amount; ++i) {
        if (curl_easy_header(c, name, i, CURLH_HEADER, -1, &h) == CURLHE_OK)
            values << QByteArray(h->value).trimmed();
    }
    return values;
}

// The address a Location leads to from base, resolved by libcurl's own URL parser as its
// redirect following resolves it. Empty when libcurl could not follow it.
QUrl redirectTarget(const char *base, const QByteArray &location)
{
    CURLU *u = curl_url();
    char *resolved = nullptr;
    if (curl_url_set(u, CURLUPART_URL, base, 0) == CURLUE_OK
        && curl_url_set(u, CURLUPART_URL, location.constData(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) == CURLUE_OK)
        curl_url_get(u, CURLUPART_URL, &resolved, 0);
    const QUrl target = resolved ? QUrl::fromEncoded(resolved) : QUrl();
    curl_free(resolved);
    curl_url_cleanup(u);
    return target;
}

} // namespace

// libcurl's callbacks: they keep what arrives and judge the head, nothing else.
//
// libcurl parses the heads, follows redirects (http and https only, at most kMaxRedirects), skips
// interim answers and ends a body shorter than its Content-Length or with broken chunked framing.
// Judged here on top, because libcurl lets them pass: a head over kMaxHeadBytes in all; a
// Content-Length that is not all digits or is given twice otherwise; a transfer coding other than
// one "chunked"; a final status outside 2xx (its page is not the body asked for); a redirect from
// https to http, refused before libcurl connects to it; and a redirect to an address that needs
// another proxy, which libcurl cannot switch within a transfer: it goes on from a new transfer.
struct HttpCallbacks
{
    static size_t header(char *data, size_t size, size_t count, void *user)
    {
        auto *f = static_cast<THttpFetch *>(user);
        THttpFetch::Answer &a = *f->m_answer;
        CURL *c = static_cast<CURL *>(f->m_easy);
        const size_t length = size * count;
        f->m_idle.start();
        a.headBytes += qint64(length);
        if (a.headBytes > kMaxHeadBytes)
            return f->refuse(QStringLiteral("应答头过长"));
        if (a.headDone)
            return length; // the trailer: only counted
        if (length > 2 || (length > 0 && data[0] != '\r' && data[0] != '\n'))
            return length; // a line of the head: judged once the head is whole
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        if (status < 100)
            return f->refuse(QStringLiteral("不是 HTTP 应答"));
        if (status < 200 && status != 101)
            return length; // an interim answer (100 Continue): the real one follows
        f->m_result.status = int(status);

        const QList<QByteArray> locations = fieldValues(c, "Location");
        if (status >= 300 && status < 400 && !locations.isEmpty()) {
            // libcurl follows it once this head is over.
            char *current = nullptr;
            curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &current);
            const QUrl from = QUrl::fromEncoded(current);
            const QUrl next = redirectTarget(current, locations.first());
            if (!isWebAddress(next))
                return f->refuse(QStringLiteral("重定向地址无效"));
            if (isSecure(from) && !isSecure(next))
                return f->refuse(QStringLiteral("拒绝从 HTTPS 重定向到 %1").arg(next.toDisplayString()));
            if (proxyForAddress(next, environmentVariable) != f->m_proxy) {
                a.reopen = next;
                return f->refuse({});
            }
            a = THttpFetch::Answer(); // the next hop's head follows
            return length;
        }
        a.headDone = true;
        if (status < 200 || status >= 300)
            return f->refuse(QStringLiteral("HTTP %1").arg(status));

        const QList<QByteArray> codings = fieldValues(c, "Transfer-Encoding");
        if (codings.size() > 1)
            return f->refuse(QStringLiteral("应答有多个 Transfer-Encoding"));
        if (!codings.isEmpty() && codings.first().toLower() != "chunked")
            return f->refuse(QStringLiteral("不支持的传输编码: %1").arg(QString::fromLatin1(codings.first())));
        a.chunked = !codings.isEmpty();
        qint64 announced = -1;
        for (const QByteArray &value : fieldValues(c, "Content-Length")) {
            bool digits = !value.isEmpty() && value.size() <= 18;
            for (const char ch : value)
                digits = digits && ch >= '0' && ch <= '9';
            if (!digits || (announced >= 0 && value.toLongLong() != announced))
                return f->refuse(QStringLiteral("应答的 Content-Length 无效: %1").arg(QString::fromLatin1(value)));
            announced = value.toLongLong();
        }
        if (!a.chunked)
            a.length = announced;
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
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L); // what libcurl lets pass is judged in the header callback
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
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
    qCDebug(lcHttp).noquote() << "fetch:" << url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
    m_answer = std::make_unique<Answer>();
    m_pending.clear();
    m_bodyBytes = 0;
    m_slice = 0;
    m_curlError[0] = 0;
    m_address = url.toEncoded(QUrl::RemoveFragment);
    m_proxy = proxyForAddress(url, environmentVariable);
    CURL *c = static_cast<CURL *>(m_easy);
    curl_easy_setopt(c, CURLOPT_URL, m_address.constData());
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, long(kMaxRedirects - m_redirects));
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
    CURL *c = static_cast<CURL *>(m_easy);
    long followed = 0;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_COUNT, &followed);
    m_redirects += int(followed);
    char *effective = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        m_url = QUrl::fromEncoded(effective);

    const Answer &a = *m_answer;
    if (code == CURLE_OK && a.headDone && !a.refused) {
        const QPointer<THttpFetch> alive(this);
        deliver();
        if (!alive || m_finished)
            return;
        m_result.ok = true;
        end({});
        return;
    }
    if (a.reopen.isEmpty()) {
        end(a.refused ? a.refusal : describe(code));
        return;
    }
    if (m_redirects == kMaxRedirects) {
        end(QStringLiteral("重定向次数过多"));
        return;
    }
    ++m_redirects;
    open(a.reopen);
}

QString THttpFetch::describe(int code) const
{
    CURL *c = static_cast<CURL *>(m_easy);
    const Answer &a = *m_answer;
    // libcurl's own words, shown as the detail; which failure it is, its code says.
    const QString detail = QString::fromUtf8(m_curlError[0] ? m_curlError : curl_easy_strerror(CURLcode(code)));
    long connectCode = 0;
    curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    if (connectCode >= 300)
        return QStringLiteral("代理服务器拒绝了连接: HTTP %1").arg(connectCode);
    long systemError = 0;
    curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &systemError);
    switch (code) {
    case CURLE_OK:
        return QStringLiteral("HTTP %1").arg(m_result.status);
    case CURLE_PARTIAL_FILE:
        if (a.length >= 0)
            return QStringLiteral("应答不完整: 收到 %1 字节, 应为 %2 字节").arg(m_bodyBytes).arg(a.length);
        return QStringLiteral("应答不完整: 分块传输在最后一块之前中断 (收到 %1 字节)").arg(m_bodyBytes);
    case CURLE_RECV_ERROR:
        // libcurl ends broken chunked framing with this code too, but without a system error.
        if (a.chunked && systemError == 0)
            return QStringLiteral("分块传输编码无效 (%1)").arg(detail);
        return QStringLiteral("接收数据时连接中断 (%1)").arg(detail);
    case CURLE_SEND_ERROR:
        return QStringLiteral("发送请求时连接中断 (%1)").arg(detail);
    case CURLE_GOT_NOTHING:
        return QStringLiteral("服务器未发送应答就关闭了连接");
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return QStringLiteral("不是 HTTP 应答 (%1)").arg(detail);
    case CURLE_TOO_MANY_REDIRECTS:
        return QStringLiteral("重定向次数过多");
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
    // Without the query, which may carry an account's name.
    if (!m_result.ok)
        qCWarning(lcHttp).noquote() << "fetch failed:" << m_url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)
                                    << "|" << m_result.error;
    QMetaObject::invokeMethod(this, &THttpFetch::finished, Qt::QueuedConnection);
}
