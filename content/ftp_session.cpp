// TFtpSession over libcurl's multi interface, so that stop() wakes a waiting transfer at once.
#include "ftp_session.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUrl>

#include <curl/curl.h>

#include <filesystem>
#include <mutex>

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
CURLM *multi(void *p)
{
    return static_cast<CURLM *>(p);
}

size_t discardBody(char *, size_t size, size_t count, void *)
{
    return size * count;
}

struct FileTarget
{
    QFile *file;
    qint64 written = 0;
};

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

size_t writeBody(char *data, size_t size, size_t count, void *user)
{
    auto *target = static_cast<FileTarget *>(user);
    const qint64 length = qint64(size * count);
    if (target->file->write(data, length) != length)
        return 0; // curl ends the transfer with a write error
    target->written += length;
    return size_t(length);
}

} // namespace

struct FtpProgress
{
    TFtpSession *session = nullptr;
    const TFtpSession::Observer *observer = nullptr; // null while only the size is asked
    QElapsedTimer clock;
    qint64 lastReportMs = -1;

    static int callback(void *user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t)
    {
        auto *p = static_cast<FtpProgress *>(user);
        if (p->session->m_stop)
            return 1; // aborts the transfer
        if (p->observer && p->observer->progress) {
            const qint64 elapsed = p->clock.elapsed();
            if (p->lastReportMs < 0 || elapsed - p->lastReportMs >= kProgressIntervalMs) {
                p->lastReportMs = elapsed;
                p->observer->progress(now, elapsed);
            }
        }
        return 0;
    }
};

TFtpSession::TFtpSession()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    m_curl = curl_easy_init();
    m_multi = curl_multi_init();
}

TFtpSession::~TFtpSession()
{
    curl_easy_cleanup(easy(m_curl));
    curl_multi_cleanup(multi(m_multi));
}

void TFtpSession::stop()
{
    m_stop = true;
    curl_multi_wakeup(multi(m_multi));
}

QByteArray TFtpSession::remoteAddress(const Server &server, const QString &remotePath)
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
        address += '/' + QUrl::toPercentEncoding(part);
    return address;
}

void TFtpSession::applyCommonOptions(const Server &server, const QByteArray &address)
{
    CURL *c = easy(m_curl);
    curl_easy_reset(c); // keeps the connection cache: a live login is reused
    m_address = address;
    m_username = server.username.toUtf8();
    m_password = server.password.toUtf8();
    curl_easy_setopt(c, CURLOPT_URL, m_address.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(c, CURLOPT_USERNAME, m_username.constData());
    curl_easy_setopt(c, CURLOPT_PASSWORD, m_password.constData());
    curl_easy_setopt(c, CURLOPT_FTPPORT, "-"); // active mode: the server connects back to us
    curl_easy_setopt(c, CURLOPT_ACCEPTTIMEOUT_MS, kAcceptTimeoutMs);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, kReadTimeoutS);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kReadTimeoutS);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kBufferSize);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &FtpProgress::callback);
    if (m_receiveLimit > 0) {
        // curl reads a whole buffer at a time: a small one keeps a capped transfer even.
        curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 16384L);
        curl_easy_setopt(c, CURLOPT_MAX_RECV_SPEED_LARGE, curl_off_t(m_receiveLimit));
    }
}

int TFtpSession::perform()
{
    CURL *c = easy(m_curl);
    CURLM *m = multi(m_multi);
    if (curl_multi_add_handle(m, c) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    bool done = false;
    while (!done) {
        int running = 0;
        if (curl_multi_perform(m, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        while (CURLMsg *msg = curl_multi_info_read(m, &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                result = msg->data.result;
                done = true;
            }
        }
        if (done)
            break;
        if (m_stop) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (curl_multi_poll(m, nullptr, 0, 1000, nullptr) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
    }
    curl_multi_remove_handle(m, c); // mid-transfer this ends the transfer and drops its connection
    return result;
}

bool TFtpSession::download(const Server &server, const QString &remotePath, const QString &localPath,
                           const Observer &observer)
{
    m_lastError.clear();
    const QByteArray address = remoteAddress(server, remotePath);
    if (address.isEmpty()) {
        m_lastError = QStringLiteral("invalid address");
        return false;
    }
    CURL *c = easy(m_curl);
    FtpProgress progress;
    progress.session = this;

    // The size first: a missing file or one the server gives no size for is not retrieved.
    applyCommonOptions(server, address);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &progress);
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &discardBody);
    int rc = perform();
    curl_off_t size = -1;
    if (rc == CURLE_OK)
        curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
    if (rc != CURLE_OK || size < 1) {
        m_lastError = rc != CURLE_OK ? QString::fromUtf8(curl_easy_strerror(CURLcode(rc))) : QStringLiteral("no size");
        return false;
    }
    if (observer.sizeKnown)
        observer.sizeKnown(size);

    // The part file replaces the target only when complete. It is not synced to disk first: a
    // download is not worth the wait, and an earlier file survives any failure before the rename.
    QFile file;
    if (!openPartFile(localPath, file)) {
        m_lastError = file.errorString();
        return false;
    }
    FileTarget target { &file };
    applyCommonOptions(server, address);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &progress);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &writeBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &target);

    if (observer.transferBegin)
        observer.transferBegin();
    progress.observer = &observer;
    progress.clock.start();
    rc = perform();
    if (observer.progress)
        observer.progress(target.written, progress.clock.elapsed());
    if (observer.transferEnd)
        observer.transferEnd();

    // Complete means: no error and every byte the server announced.
    if (rc != CURLE_OK || target.written != size) {
        m_lastError = rc != CURLE_OK ? QString::fromUtf8(curl_easy_strerror(CURLcode(rc)))
                                     : QStringLiteral("received %1 of %2 bytes").arg(target.written).arg(size);
        file.remove();
        return false;
    }
    file.close();
    std::error_code error;
    if (file.error() == QFileDevice::NoError)
        std::filesystem::rename(file.filesystemFileName(), std::filesystem::path(localPath.toStdU16String()), error);
    if (file.error() != QFileDevice::NoError || error) {
        m_lastError = error ? QString::fromStdString(error.message()) : file.errorString();
        file.remove();
        return false;
    }
    return true;
}
