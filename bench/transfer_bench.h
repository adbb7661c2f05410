// What the transfer benchmarks share: their environment, the served file, the curl program as the
// yardstick and a meter of the event loop's longest pause.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace transferbench {

// A variable scripts/services sets; the benchmark cannot run without it.
inline QString env(const char *name)
{
    const QString v = qEnvironmentVariable(name);
    if (v.isEmpty()) {
        std::fprintf(stderr, "%s is not set: run through scripts/services run -- ...\n", name);
        std::exit(2);
    }
    return v;
}

inline double mbPerSecond(qint64 bytes, qint64 ns)
{
    return double(bytes) / 1048576.0 / (double(ns) / 1e9);
}

// A file of size bytes (whole MiB) that no compression or cache of a block can shorten.
inline bool writePatternFile(const QString &path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1048576, Qt::Uninitialized);
    for (qint64 i = 0; i < size / block.size(); ++i) {
        for (int j = 0; j < block.size(); j += 8)
            block[j] = char(i + j);
        if (f.write(block) != block.size())
            return false;
    }
    return true;
}

// The curl program with arguments (and input on its standard input), timed; the nanoseconds it
// took, or -1 (after saying why) when it failed or target is not size bytes long.
inline qint64 timeCurl(const QStringList &arguments, const QByteArray &input, const QString &target, qint64 size)
{
    QFile::remove(target);
    QProcess curl;
    QElapsedTimer clock;
    clock.start();
    curl.start(QStringLiteral("curl"), arguments);
    if (!input.isEmpty())
        curl.write(input);
    curl.closeWriteChannel();
    curl.waitForFinished(-1);
    const qint64 ns = clock.nsecsElapsed();
    if (curl.exitCode() != 0 || QFileInfo(target).size() != size) {
        std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
        return -1;
    }
    return ns;
}

// While it lives, a 1 ms timer measures how long the event loop goes without a turn.
class PauseMeter
{
public:
    PauseMeter()
    {
        m_ticker.setTimerType(Qt::PreciseTimer);
        m_ticker.setInterval(1);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, m_sinceTick.nsecsElapsed());
            m_sinceTick.start();
        });
        m_sinceTick.start();
        m_ticker.start();
    }
    qint64 longestNs() const { return m_longest; }

private:
    QTimer m_ticker;
    QElapsedTimer m_sinceTick;
    qint64 m_longest = 0;
};

} // namespace transferbench
