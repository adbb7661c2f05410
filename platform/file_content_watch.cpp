// Watching one file's bytes: stat first, read and hash only when the status cannot vouch for them.
#include "platform/file_content_watch.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// Longer than any file system's time stamp tick, so that a status older than this before a read
// cannot also be the status of a later write.
constexpr qint64 kRacyMs = 2000;

} // namespace

TFileContentWatch::TFileContentWatch(QString path, std::function<qint64()> now)
    : m_path(std::move(path))
    , m_now(now ? std::move(now) : [] { return QDateTime::currentMSecsSinceEpoch(); })
{ }

std::optional<QByteArray> TFileContentWatch::fresh()
{
    const QFileInfo info(m_path);
    if (!info.exists() || !info.isFile())
        return std::nullopt;
    const Status status { info.size(), info.lastModified().toMSecsSinceEpoch(),
                          info.metadataChangeTime().toMSecsSinceEpoch() };
    if (m_status && status == *m_status && m_readAt - std::max(status.modified, status.changed) > kRacyMs)
        return std::nullopt;

    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    ++m_reads;
    const qint64 readAt = m_now();
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    m_status = status;
    m_readAt = readAt;
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    if (digest == m_digest)
        return std::nullopt;
    m_digest = digest;
    return bytes;
}
