// TFileContentWatch: whether a file now holds other bytes than when last read, cheaply enough to ask often.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

#include <optional>

// Follows one file: fresh() hands out its bytes when they differ from those it handed out last, so
// a file replaced on disk is seen whatever its size and times (a copy that keeps the time, a
// rename over it, a rewrite within the same clock tick). Between changes a call costs one stat: the
// file is read again only while its status differs from the last read's, or while that status is
// too recent to vouch for the bytes (a write in the same tick leaves the times as they were).
class TFileContentWatch final
{
public:
    // now: the wall clock in ms since the epoch (a test's own clock; by default the system's).
    explicit TFileContentWatch(QString path, std::function<qint64()> now = {});

    // The file's bytes when they differ from the last ones handed out (the first call: when it
    // can be read at all); nullopt when they are the same, or the file is missing or unreadable.
    std::optional<QByteArray> fresh();

    const QString &path() const { return m_path; }
    // How many times fresh() read the file: what a call costs.
    int reads() const { return m_reads; }

private:
    struct Status
    {
        qint64 size = -1;
        qint64 modified = 0; // ms since the epoch
        qint64 changed = 0;
        bool operator==(const Status &) const = default;
    };

    QString m_path;
    std::function<qint64()> m_now;
    std::optional<Status> m_status; // of the file at the last read
    qint64 m_readAt = 0; // when it was read, ms since the epoch
    QByteArray m_digest; // of the bytes handed out last
    int m_reads = 0;
};
