// THttpClient and THttpFetch: GET over a socket of its own with strict body framing.
#include "http_client.h"

#include <QEventLoop>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QSslSocket>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>

namespace {

constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
constexpr int kMaxRedirects = 10;

const QByteArray kUserAgent = QByteArrayLiteral("Mozilla/3.0 (compatible; Indy Library)");
const QByteArray kAccept = QByteArrayLiteral("text/html, */*");

bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// Reads one answer from the bytes of a connection as they arrive: status line, headers, and a
// body framed by Content-Length, by chunks, or by the end of the connection. Every deviation
// from the framing is an error, so that nothing cut short or garbled passes as a whole body.
class ResponseReader
{
public:
    enum class Step { More, HeadersDone, Done, Failed };

    // Feeds bytes; body pieces are appended to *body. Call again with no new bytes after
    // HeadersDone to go on with what is buffered.
    Step feed(const QByteArray &bytes, QByteArray *body)
    {
        m_buffer += bytes;
        switch (m_state) {
        case State::Head:
            return readHead();
        case State::Body:
            return readBody(body);
        case State::Done:
            return Step::Done;
        case State::Failed:
            return Step::Failed;
        }
        return Step::Failed;
    }

    // The connection ended: a body that runs until the close is complete, any other unfinished
    // answer is not.
    Step closed()
    {
        if (m_state == State::Done)
            return Step::Done;
        if (m_state == State::Body && m_framing == Framing::UntilClose)
            return finish();
        if (m_state == State::Head)
            return fail(QStringLiteral("服务器未发送完整应答就关闭了连接"));
        if (m_framing == Framing::Length)
            return fail(QStringLiteral("应答不完整: 收到 %1 字节, 应为 %2 字节").arg(m_received).arg(m_length));
        return fail(QStringLiteral("应答不完整: 分块传输在最后一块之前中断 (收到 %1 字节)").arg(m_received));
    }

    int status() const { return m_status; }
    const QList<std::pair<QByteArray, QByteArray>> &headers() const { return m_headers; }
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &[key, value] : m_headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
    const QString &error() const { return m_error; }

private:
    enum class State { Head, Body, Done, Failed };
    enum class Framing { Length, Chunked, UntilClose };
    enum class ChunkPart { Size, Data, DataEnd, Trailer };

    Step fail(const QString &why)
    {
        m_state = State::Failed;
        m_error = why;
        return Step::Failed;
    }
    Step finish()
    {
        m_state = State::Done;
        return Step::Done;
    }

    // One line ending in LF (a CR before it dropped); nullopt while it is incomplete.
    std::optional<QByteArray> takeLine()
    {
        const qsizetype end = m_buffer.indexOf('\n');
        if (end < 0)
            return std::nullopt;
        QByteArray line = m_buffer.left(end);
        m_buffer.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        return line;
    }

    // A line of the head or of the trailer, both counted against the head's limit; without one,
    // *step says whether more bytes are needed or the answer failed.
    std::optional<QByteArray> takeHeadLine(Step *step)
    {
        std::optional<QByteArray> line = takeLine();
        if (!line)
            return std::nullopt;
        m_headBytes += line->size();
        if (m_headBytes > kMaxHeaderBytes) {
            *step = fail(QStringLiteral("应答头过长"));
            return std::nullopt;
        }
        return line;
    }

    Step readHead()
    {
        for (;;) {
            if (m_buffer.size() > kMaxHeaderBytes && m_buffer.indexOf('\n') < 0)
                return fail(QStringLiteral("应答头过长"));
            Step step = Step::More;
            const std::optional<QByteArray> line = takeHeadLine(&step);
            if (!line)
                return step;
            if (m_status == 0) {
                // "HTTP/1.1 200 OK"
                const QList<QByteArray> parts = line->split(' ');
                bool ok = false;
                const int status = parts.size() >= 2 ? parts.at(1).toInt(&ok) : 0;
                if (!line->startsWith("HTTP/1.") || !ok || status < 100 || status > 999)
                    return fail(QStringLiteral("不是 HTTP 应答"));
                m_status = status;
                continue;
            }
            if (!line->isEmpty()) {
                const qsizetype colon = line->indexOf(':');
                if (colon <= 0)
                    return fail(QStringLiteral("应答头无效"));
                m_headers.append({ line->left(colon).trimmed(), line->mid(colon + 1).trimmed() });
                continue;
            }
            if (m_status < 200) {
                // An interim answer (100 Continue): the real one follows.
                m_status = 0;
                m_headers.clear();
                continue;
            }
            return startBody();
        }
    }

    Step startBody()
    {
        m_state = State::Body;
        const QByteArray coding = header("Transfer-Encoding").trimmed().toLower();
        QList<QByteArray> lengths;
        for (const auto &[key, value] : m_headers) {
            if (key.compare("Content-Length", Qt::CaseInsensitive) == 0)
                lengths << value.trimmed();
        }
        if (m_status == 204 || m_status == 304) {
            finish();
            return Step::HeadersDone;
        }
        if (!coding.isEmpty()) {
            if (coding != "chunked")
                return fail(QStringLiteral("不支持的传输编码: %1").arg(QString::fromLatin1(coding)));
            m_framing = Framing::Chunked; // it overrides any Content-Length
        } else if (!lengths.isEmpty()) {
            for (const QByteArray &text : std::as_const(lengths)) {
                bool ok = !text.isEmpty();
                for (const char c : text)
                    ok = ok && c >= '0' && c <= '9';
                const qint64 length = ok ? text.toLongLong(&ok) : -1;
                if (!ok || (m_length >= 0 && length != m_length))
                    return fail(QStringLiteral("应答的 Content-Length 无效: %1").arg(QString::fromLatin1(text)));
                m_length = length;
            }
            m_framing = Framing::Length;
            if (m_length == 0)
                finish();
        } else {
            m_framing = Framing::UntilClose;
        }
        return Step::HeadersDone;
    }

    Step readBody(QByteArray *body)
    {
        switch (m_framing) {
        case Framing::UntilClose:
            m_received += m_buffer.size();
            body->append(m_buffer);
            m_buffer.clear();
            return Step::More;
        case Framing::Length: {
            const qint64 take = std::min<qint64>(m_buffer.size(), m_length - m_received);
            body->append(m_buffer.left(take));
            m_buffer.remove(0, take); // bytes past the announced length are not part of the body
            m_received += take;
            return m_received == m_length ? finish() : Step::More;
        }
        case Framing::Chunked:
            return readChunks(body);
        }
        return Step::Failed;
    }

    Step readChunks(QByteArray *body)
    {
        for (;;) {
            switch (m_chunkPart) {
            case ChunkPart::Size: {
                if (m_buffer.size() > 1024 && m_buffer.indexOf('\n') < 0)
                    return fail(QStringLiteral("分块传输编码无效: 块长度行过长"));
                const std::optional<QByteArray> line = takeLine();
                if (!line)
                    return Step::More;
                const qsizetype extensions = line->indexOf(';'); // ignored
                const QByteArray size = (extensions < 0 ? *line : line->left(extensions)).trimmed();
                bool ok = !size.isEmpty() && size.size() <= 15;
                for (const char c : size)
                    ok = ok && std::isxdigit(static_cast<unsigned char>(c));
                if (!ok)
                    return fail(QStringLiteral("分块传输编码无效: 块长度 \"%1\"").arg(QString::fromLatin1(size)));
                m_chunkLeft = size.toLongLong(nullptr, 16);
                m_chunkPart = m_chunkLeft == 0 ? ChunkPart::Trailer : ChunkPart::Data;
                break;
            }
            case ChunkPart::Data: {
                if (m_buffer.isEmpty())
                    return Step::More;
                const qint64 take = std::min<qint64>(m_buffer.size(), m_chunkLeft);
                body->append(m_buffer.left(take));
                m_buffer.remove(0, take);
                m_received += take;
                m_chunkLeft -= take;
                if (m_chunkLeft == 0)
                    m_chunkPart = ChunkPart::DataEnd;
                break;
            }
            case ChunkPart::DataEnd: {
                const std::optional<QByteArray> line = takeLine();
                if (!line)
                    return m_buffer.size() > 1 ? fail(QStringLiteral("分块传输编码无效: 块后缺少换行")) : Step::More;
                if (!line->isEmpty())
                    return fail(QStringLiteral("分块传输编码无效: 块比声明的长"));
                m_chunkPart = ChunkPart::Size;
                break;
            }
            case ChunkPart::Trailer: {
                Step step = Step::More;
                const std::optional<QByteArray> line = takeHeadLine(&step);
                if (!line)
                    return step;
                if (line->isEmpty())
                    return finish();
                break;
            }
            }
        }
    }

    State m_state = State::Head;
    QByteArray m_buffer;
    qsizetype m_headBytes = 0;
    int m_status = 0;
    QList<std::pair<QByteArray, QByteArray>> m_headers;
    QString m_error;
    Framing m_framing = Framing::UntilClose;
    qint64 m_length = -1;
    qint64 m_received = 0;
    ChunkPart m_chunkPart = ChunkPart::Size;
    qint64 m_chunkLeft = 0;
};

} // namespace

// The connection to one address of the fetch (each redirect gets a new one).
struct THttpFetch::Exchange
{
    Exchange(THttpFetch &owner, const QUrl &address, std::unique_ptr<QTcpSocket> s)
        : fetch(owner)
        , url(address)
        , socket(std::move(s))
    { }
    ~Exchange() { close(); }
    Q_DISABLE_COPY_MOVE(Exchange)

    void close()
    {
        over = true;
        socket->disconnect();
        socket->abort();
    }
    // Each returns false once this exchange is over or gone (the fetch deleted from a slot of
    // received()), so that the caller touches nothing more.
    bool readAvailable();
    bool connectionEnded();
    bool handle(ResponseReader::Step step, const QByteArray &piece);

    THttpFetch &fetch;
    const QUrl url;
    std::unique_ptr<QTcpSocket> socket;
    ResponseReader reader;
    bool headersSeen = false;
    bool over = false;
};

bool THttpFetch::Exchange::readAvailable()
{
    if (over)
        return false;
    fetch.m_idle.start();
    QByteArray piece;
    ResponseReader::Step step = reader.feed(socket->readAll(), &piece);
    if (!handle(step, piece))
        return false;
    // The head may leave body bytes in the reader's buffer: go on with them.
    while (step == ResponseReader::Step::HeadersDone) {
        piece.clear();
        step = reader.feed({}, &piece);
        if (!handle(step, piece))
            return false;
    }
    return true;
}

bool THttpFetch::Exchange::connectionEnded()
{
    return readAvailable() && handle(reader.closed(), {});
}

bool THttpFetch::Exchange::handle(ResponseReader::Step step, const QByteArray &piece)
{
    if (over)
        return false;
    THttpFetch &f = fetch;
    if (step == ResponseReader::Step::Failed) {
        f.end(reader.error());
        return false;
    }
    if (!headersSeen && step != ResponseReader::Step::More) {
        headersSeen = true;
        const int status = reader.status();
        f.m_result.status = status;
        if (f.m_client) {
            for (const auto &[name, value] : reader.headers()) {
                if (name.compare("Set-Cookie", Qt::CaseInsensitive) == 0)
                    f.m_client->m_cookies->setCookiesFromUrl(QNetworkCookie::parseCookies(value), url);
            }
        }
        if (status >= 300 && status < 400 && !reader.header("Location").isEmpty()) {
            const QUrl next = url.resolved(QUrl::fromEncoded(reader.header("Location")));
            if (!isWebAddress(next)) {
                f.end(QStringLiteral("重定向地址无效"));
                return false;
            }
            if (f.m_redirects == kMaxRedirects) {
                f.end(QStringLiteral("重定向次数过多"));
                return false;
            }
            // Never from an encrypted address to a plain one.
            if (url.scheme().toLower() == QLatin1String("https") && next.scheme().toLower() != QLatin1String("https")) {
                f.end(QStringLiteral("拒绝从 HTTPS 重定向到 %1").arg(next.toDisplayString()));
                return false;
            }
            ++f.m_redirects;
            close();
            // Not from here: opening the next address replaces this exchange.
            QMetaObject::invokeMethod(
                &f,
                [&f, next] {
                    if (!f.m_finished)
                        f.open(next);
                },
                Qt::QueuedConnection);
            return false;
        }
        if (status < 200 || status >= 300) {
            f.end(QStringLiteral("HTTP %1").arg(status)); // an error page is not the body asked for
            return false;
        }
    }
    if (!piece.isEmpty()) {
        const QPointer<THttpFetch> alive(&f);
        Q_EMIT f.received(piece);
        if (!alive || over)
            return false;
    }
    if (step == ResponseReader::Step::Done) {
        f.m_result.ok = true;
        f.end({});
        return false;
    }
    return true;
}

THttpClient::THttpClient(QObject *parent)
    : QObject(parent)
    , m_cookies(new QNetworkCookieJar(this))
{ }

THttpFetch *THttpClient::fetch(const QString &address, QObject *parent)
{
    auto *f = new THttpFetch(*this, parent);
    f->start(address);
    return f;
}

THttpClient::Result THttpClient::get(const QString &address, const std::function<bool(const QByteArray &)> &onChunk)
{
    THttpFetch fetch(*this, nullptr);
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

THttpFetch::THttpFetch(THttpClient &client, QObject *parent)
    : QObject(parent)
    , m_client(&client)
{
    m_idle.setSingleShot(true);
    m_idle.setInterval(client.m_timeoutMs);
    connect(&m_idle, &QTimer::timeout, this, [this] { end(QStringLiteral("网络超时")); });
}

THttpFetch::~THttpFetch() = default;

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
    open(m_url);
}

void THttpFetch::end(const QString &error)
{
    if (m_finished)
        return;
    m_finished = true;
    m_idle.stop();
    if (m_exchange)
        m_exchange->close();
    if (!m_result.ok)
        m_result.error = error.isEmpty() ? QStringLiteral("HTTP %1").arg(m_result.status) : error;
    QMetaObject::invokeMethod(this, &THttpFetch::finished, Qt::QueuedConnection);
}

void THttpFetch::open(const QUrl &url)
{
    m_url = url;
    m_exchange.reset();
    const bool secure = url.scheme().toLower() == QLatin1String("https");
    if (secure && !QSslSocket::supportsSsl()) {
        end(QStringLiteral("本机不支持 HTTPS"));
        return;
    }
    m_exchange = std::make_unique<Exchange>(*this, url,
                                            secure ? std::make_unique<QSslSocket>() : std::make_unique<QTcpSocket>());
    Exchange *x = m_exchange.get();
    QTcpSocket *socket = x->socket.get();

    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    const int defaultPort = secure ? 443 : 80;
    const int port = url.port(defaultPort);
    if (port != defaultPort)
        host += ':' + QByteArray::number(port);
    QByteArray requestBytes = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: " + kUserAgent
        + "\r\nAccept: " + kAccept
        + "\r\n"
          // The body as sent, so that its length can be held against what the server announced.
          "Accept-Encoding: identity\r\nConnection: close\r\n";
    const QList<QNetworkCookie> cookies = m_client ? m_client->m_cookies->cookiesForUrl(url) : QList<QNetworkCookie>();
    if (!cookies.isEmpty()) {
        QByteArray line;
        for (const QNetworkCookie &c : cookies)
            line += (line.isEmpty() ? "" : "; ") + c.toRawForm(QNetworkCookie::NameAndValueOnly);
        requestBytes += "Cookie: " + line + "\r\n";
    }
    requestBytes += "\r\n";

    connect(socket, &QTcpSocket::readyRead, this, [x] { x->readAvailable(); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this] { m_idle.start(); });
    connect(socket, &QTcpSocket::disconnected, this, [x] { x->connectionEnded(); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, x](QAbstractSocket::SocketError e) {
        if (e == QAbstractSocket::RemoteHostClosedError)
            x->connectionEnded();
        else if (!x->over)
            end(x->socket->errorString());
    });

    m_idle.start();
    if (secure) {
        auto *ssl = static_cast<QSslSocket *>(socket);
        connect(ssl, &QSslSocket::encrypted, this, [ssl, requestBytes] { ssl->write(requestBytes); });
        ssl->connectToHostEncrypted(url.host(), quint16(port));
    } else {
        connect(socket, &QTcpSocket::connected, this, [socket, requestBytes] { socket->write(requestBytes); });
        socket->connectToHost(url.host(), quint16(port));
    }
}
