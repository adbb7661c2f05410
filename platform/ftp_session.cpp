// TFtpSession on the transfer engine: the size first, then the file into its part file.
#include "platform/ftp_session.h"

#include "platform/debug_info.h"
#include "platform/log.h"
#include "platform/transfer_engine.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QThread>
#include <QUrl>

#include <curl/curl.h>

#include <filesystem>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace {

constexpr qint64 kProgressIntervalMs = 40; // progress reports are for the eye: about 25 a second
constexpr long kConnectTimeoutS = 30;
constexpr long kAcceptTimeoutMs = 60000; // active mode: the server's data connection must arrive
constexpr long kReadTimeoutS = 600; // a server that sends nothing for 10 minutes is given up
constexpr long kBufferSize = 256 * 1024;

CURL *easy(void *p)
{
    return static_cast<CURL *>(p);
}

qint64 nowMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock.elapsed();
}

// A new file of its own in target's folder, created exclusively with the usual permissions. Its
// name is short, so that any name the file system accepts for the target can be downloaded.
bool openPartFile(const QString &target, QFile &file)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const QString folder = QFileInfo(target).absolutePath();
    for (int attempt = 0; attempt < 16; ++attempt) {
        QString tag;
        for (int i = 0; i < 6; ++i)
            tag += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))]);
        file.setFileName(folder + QStringLiteral("/.lanyue-") + tag + QStringLiteral(".part"));
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return true;
        if (file.error() != QFileDevice::OpenError || !QFile::exists(file.fileName()))
            return false;
    }
    return false;
}

} // namespace

// libcurl's callbacks: they write the file and report progress, nothing else.
struct FtpCallbacks
{
    static size_t discard(char *, size_t size, size_t count, void *) { return size * count; }

    // Every answer of the server passes here, the size query's last. libcurl gives no word after
    // the transfer on whether the kept control connection is secured, only while it is attached.
    static size_t answer(char *, size_t size, size_t count, void *user)
    {
        auto *s = static_cast<TFtpSession *>(user);
        curl_tlssessioninfo *tls = nullptr;
        s->m_controlTls
            = curl_easy_getinfo(easy(s->m_curl), CURLINFO_TLS_SSL_PTR, &tls) == CURLE_OK && tls && tls->internals;
        return size * count;
    }

    // Active mode: libcurl takes the first connection to its listener; only the server's is kept.
    static int socketMade(void *user, curl_socket_t socket, curlsocktype purpose)
    {
        if (purpose != CURLSOCKTYPE_ACCEPT)
            return CURL_SOCKOPT_OK;
        auto *s = static_cast<TFtpSession *>(user);
        sockaddr_storage peer {};
        socklen_t length = sizeof peer;
        char *server = nullptr;
        if (getpeername(socket, reinterpret_cast<sockaddr *>(&peer), &length) != 0
            || curl_easy_getinfo(easy(s->m_curl), CURLINFO_PRIMARY_IP, &server) != CURLE_OK || !server || !*server)
            return CURL_SOCKOPT_ERROR;
        const QHostAddress from(reinterpret_cast<const sockaddr *>(&peer));
        return from.isEqual(QHostAddress(QString::fromLatin1(server)), QHostAddress::ConvertV4MappedToIPv4)
            ? CURL_SOCKOPT_OK
            : CURL_SOCKOPT_ERROR;
    }

    static size_t write(char *data, size_t size, size_t count, void *user)
    {
        auto *s = static_cast<TFtpSession *>(user);
        const qint64 length = qint64(size * count);
        if (s->m_slice >= TTransferEngine::kSliceBytes) {
            s->m_slice = 0;
            s->m_engine->resumeSoon(s->m_curl);
            return CURL_WRITEFUNC_PAUSE; // the same bytes come again then
        }
        s->m_slice += length;
        if (s->m_file.write(data, length) != length)
            return 0; // curl ends the transfer with a write error
        s->m_written += length;
        return size_t(length);
    }

    static int progress(void *user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t)
    {
        auto *s = static_cast<TFtpSession *>(user);
        if (s->m_stop)
            return 1; // aborts the transfer
        if (s->m_phase == TFtpSession::Phase::Transfer && s->m_observer.progress) {
            const qint64 elapsed = nowMs() - s->m_startMs;
            if (s->m_lastReportMs < 0 || elapsed - s->m_lastReportMs >= kProgressIntervalMs) {
                s->m_lastReportMs = elapsed;
                s->m_observer.progress(now, elapsed);
            }
        }
        return s->m_stop ? 1 : 0;
    }
};

TFtpSession::TFtpSession()
{
    m_thread.setObjectName(QStringLiteral("ftp transfer"));
    m_worker = new QObject;
    m_worker->moveToThread(&m_thread);
    m_thread.start();
}

TFtpSession::~TFtpSession()
{
    m_finished = {};
    m_stop = true;
    QMetaObject::invokeMethod(
        m_worker,
        [this] {
            stopHere();
            curl_easy_cleanup(easy(m_curl));
            m_curl = nullptr;
            QThread::currentThread()->quit(); // the engine goes with the thread
        },
        Qt::QueuedConnection);
    m_thread.wait();
    delete m_worker;
}

void TFtpSession::stop()
{
    m_stop = true;
    // Queued also from the transfer thread: the observer runs inside libcurl.
    QMetaObject::invokeMethod(
        m_worker, [this] { stopHere(); }, Qt::QueuedConnection);
}

void TFtpSession::abandon()
{
    m_finished = {};
    m_running = false;
    stop();
}

void TFtpSession::stopHere()
{
    if (m_phase == Phase::Idle || !m_stop)
        return;
    if (m_engine)
        m_engine->cancel(m_curl);
    stepEnded(CURLE_ABORTED_BY_CALLBACK);
}

namespace {

// GBK bytes of text; UTF-8 for a text that GBK cannot hold.
QByteArray gbkOrUtf8(const QString &text)
{
    QStringEncoder encode("GBK");
    const QByteArray bytes = encode.encode(text);
    QStringDecoder decode("GBK");
    return QString(decode.decode(bytes)) == text ? bytes : text.toUtf8();
}

} // namespace

QByteArray TFtpSession::remoteAddress(const Server &server, const QString &remotePath, Names names)
{
    QUrl base;
    base.setScheme(QStringLiteral("ftp"));
    base.setHost(server.host.trimmed(), QUrl::StrictMode);
    base.setPort(server.port);
    if (!base.isValid() || base.host().isEmpty())
        return {};
    // "%2F" first makes curl change to the root directory, so that the path counts from there.
    QByteArray address = base.toEncoded() + "/%2F";
    const QStringList parts = remotePath.split(u'/', Qt::SkipEmptyParts);
    if (parts.isEmpty() || remotePath.endsWith(u'/'))
        return {};
    for (const QString &part : parts)
        address += '/' + (names == Names::Gbk ? gbkOrUtf8(part) : part.toUtf8()).toPercentEncoding();
    return address;
}

void TFtpSession::applyCommonOptions()
{
    CURL *c = easy(m_curl);
    curl_easy_reset(c); // the connection stays in the engine's cache: a live login is reused
    curl_easy_setopt(c, CURLOPT_URL, m_address.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(c, CURLOPT_PROXY, ""); // a web proxy does not carry FTP
    curl_easy_setopt(c, CURLOPT_USERNAME, m_username.constData());
    curl_easy_setopt(c, CURLOPT_PASSWORD, m_password.constData());
    curl_easy_setopt(c, CURLOPT_FTPSSLAUTH, long(CURLFTPAUTH_TLS));
    if (m_trust.required) {
        // Refused before USER and PASS: a server without TLS, or one the service's CA does not
        // vouch for under the host name of loader.ini. That CA alone, not the system's; without
        // one the system's, libcurl's default.
        curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
        if (!m_caFile.isEmpty()) {
            curl_easy_setopt(c, CURLOPT_CAINFO, m_caFile.constData());
            curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
        }
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    } else {
        // Keeps a passive listener from reading along; with nothing to verify against, an
        // active intruder is not kept out.
        curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_TRY));
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    // nullptr: passive mode; "-": active mode, the server connects back to us.
    curl_easy_setopt(c, CURLOPT_FTPPORT, m_passive ? nullptr : "-");
    curl_easy_setopt(c, CURLOPT_ACCEPTTIMEOUT_MS, kAcceptTimeoutMs);
    curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, &FtpCallbacks::socketMade);
    curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, this);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, kReadTimeoutS);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kReadTimeoutS);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kBufferSize);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &FtpCallbacks::progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    if (m_limit > 0) {
        // curl reads a whole buffer at a time: a small one keeps a capped transfer even.
        curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 16384L);
        curl_easy_setopt(c, CURLOPT_MAX_RECV_SPEED_LARGE, curl_off_t(m_limit));
    }
}

bool TFtpSession::run()
{
    if (m_engine && m_engine->start(m_curl, [this](int code) { stepEnded(code); }))
        return true;
    finish(false, QStringLiteral("the transfer could not start"));
    return false;
}

void TFtpSession::start(const Server &server, const QString &remotePath, const QString &localPath,
                        const Observer &observer, std::function<void(bool ok)> finished)
{
    Q_ASSERT(!m_running);
    applog::registerSecret(server.password);
    qCInfo(lcFtp).noquote() << "download started:" << server.host + u':' + QString::number(server.port) << remotePath
                            << "| trust:" << trustDescription(server.trust);
    m_running = true;
    m_lastError.clear();
    m_finished = std::move(finished);
    QMetaObject::invokeMethod(
        m_worker,
        [this, ticket = ++m_ticket, address = remoteAddress(server, remotePath),
         utf8 = remoteAddress(server, remotePath, Names::Utf8), username = gbkOrUtf8(server.username),
         password = gbkOrUtf8(server.password), trust = server.trust, localPath, observer, limit = m_receiveLimit] {
            m_workTicket = ticket;
            m_utf8Address = utf8 == address ? QByteArray() : utf8;
            begin(address, username, password, trust, localPath, observer, limit);
        },
        Qt::QueuedConnection);
}

void TFtpSession::begin(const QByteArray &address, const QByteArray &username, const QByteArray &password,
                        const ServiceTrust &trust, const QString &localPath, const Observer &observer,
                        qint64 receiveLimit)
{
    m_engine = &TTransferEngine::current();
    if (!m_curl)
        m_curl = curl_easy_init();
    m_address = address;
    m_username = username;
    m_password = password;
    m_trust = trust;
    m_caFile = QFile::encodeName(trust.caFile);
    m_controlTls = false;
    m_passive = m_trust.required;
    m_localPath = localPath;
    m_observer = observer;
    m_limit = receiveLimit;
    if (m_address.isEmpty()) {
        finish(false, QStringLiteral("invalid address"));
        return;
    }
    querySize();
}

void TFtpSession::querySize()
{
    // The size first: a missing file or one the server gives no size for is not retrieved.
    m_phase = Phase::Size;
    applyCommonOptions();
    CURL *c = easy(m_curl);
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &FtpCallbacks::discard);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &FtpCallbacks::answer);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
    if (m_stop) {
        stopHere();
        return;
    }
    run();
}

void TFtpSession::stepEnded(int code)
{
    CURL *c = easy(m_curl);
    if (m_phase == Phase::Size) {
        curl_off_t size = -1;
        if (code == CURLE_OK)
            curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
        // A server that speaks UTF-8 names (as the FTP standard's UTF8 extension has it) finds
        // nothing under the GBK name: the UTF-8 name is tried once.
        const bool notFound = code == CURLE_REMOTE_FILE_NOT_FOUND || code == CURLE_FTP_COULDNT_RETR_FILE
            || (code == CURLE_OK && size < 1);
        if (notFound && !m_utf8Address.isEmpty()) {
            m_address = std::exchange(m_utf8Address, QByteArray());
            querySize();
            return;
        }
        if (code != CURLE_OK || size < 1) {
            finish(false,
                   code != CURLE_OK ? QString::fromUtf8(curl_easy_strerror(CURLcode(code))) : QStringLiteral("no size"),
                   code);
            return;
        }
        m_size = size;
        if (m_observer.sizeKnown)
            m_observer.sizeKnown(size);
        // The part file replaces the target only when complete. It is not synced to disk first: a
        // download is not worth the wait, and an earlier file survives any failure before the rename.
        if (!openPartFile(m_localPath, m_file)) {
            const QString why = m_file.errorString();
            m_file.setFileName(QString()); // perhaps another's file
            finish(false, why);
            return;
        }
        m_partMade = true;
        m_written = 0;
        m_slice = 0;
        m_phase = Phase::Transfer;
        // The retrieval runs on the connection the size query left: what it spoke decides.
        m_passive = m_trust.required || m_controlTls;
        applyCommonOptions();
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &FtpCallbacks::write);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
        if (m_observer.transferBegin)
            m_observer.transferBegin();
        m_startMs = nowMs();
        m_lastReportMs = -1;
        if (m_stop) {
            stepEnded(CURLE_ABORTED_BY_CALLBACK);
            return;
        }
        run();
        return;
    }
    if (m_phase != Phase::Transfer)
        return;
    if (m_observer.progress)
        m_observer.progress(m_written, nowMs() - m_startMs);
    if (m_observer.transferEnd)
        m_observer.transferEnd();

    // Complete means: no error and every byte the server announced.
    if (code != CURLE_OK || m_written != m_size) {
        finish(false,
               code != CURLE_OK ? QString::fromUtf8(curl_easy_strerror(CURLcode(code)))
                                : QStringLiteral("received %1 of %2 bytes").arg(m_written).arg(m_size));
        return;
    }
    m_file.close();
    std::error_code error;
    if (m_file.error() == QFileDevice::NoError)
        std::filesystem::rename(m_file.filesystemFileName(), std::filesystem::path(m_localPath.toStdU16String()),
                                error);
    if (m_file.error() != QFileDevice::NoError || error) {
        finish(false, error ? QString::fromStdString(error.message()) : m_file.errorString());
        return;
    }
    finish(true, {});
}

namespace {

// Why a server was refused for its TLS, in the customer's words; empty for any other failure.
QString refusalOf(int code, const ServiceTrust &trust)
{
    if (!trust.required)
        return {};
    switch (code) {
    case CURLE_USE_SSL_FAILED:
        return QStringLiteral("FTP 服务器没有提供加密连接，而本程序只通过加密连接登录，所以没有登录。");
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return QStringLiteral("FTP 服务器的证书没有通过验证：它不是由%1签发的，或者不属于 loader.ini 中的服务器，"
                              "所以没有登录。")
            .arg(trustedAuthorities(trust));
    case CURLE_SSL_CONNECT_ERROR:
        return QStringLiteral("无法与 FTP 服务器建立加密连接，所以没有登录。");
    default:
        return {};
    }
}

} // namespace

void TFtpSession::finish(bool ok, const QString &error, int code)
{
    if (ok)
        qCInfo(lcFtp) << "download finished:" << m_written << "bytes";
    else
        qCWarning(lcFtp).noquote() << "download failed:" << error << "| curl code" << code;
    m_phase = Phase::Idle;
    if (!ok && m_partMade)
        m_file.remove();
    m_partMade = false;
    m_file.setFileName(QString());
    m_observer = {};
    // After the observer's last calls, on the caller's thread.
    QMetaObject::invokeMethod(
        &m_home,
        [this, ok, error, refusal = refusalOf(code, m_trust), ticket = m_workTicket] {
            if (ticket != m_ticket)
                return; // a download given up, whose end came after the next one's start
            m_running = false;
            m_lastError = error;
            m_lastRefusal = refusal;
            if (const std::function<void(bool)> finished = std::exchange(m_finished, {}))
                finished(ok);
        },
        Qt::QueuedConnection);
}
