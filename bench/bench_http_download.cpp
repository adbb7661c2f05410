// Download of a 64 MiB file from the local web server: THttpFetch writing to a file, as the
// updater does, side by side with the curl command-line program in the same run, and the longest
// pause of the event loop during the fetch. Run through scripts/services:
//   scripts/services run -- build/bench/bench_http_download [rounds]
// Prints both throughputs, the longest pause, and the ratio last.
#include "http_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr qint64 kFileSize = 64LL * 1048576;

QString env(const char *name)
{
    const QString v = qEnvironmentVariable(name);
    if (v.isEmpty()) {
        std::fprintf(stderr, "%s is not set: run through scripts/services run -- ...\n", name);
        std::exit(2);
    }
    return v;
}

double mbPerSecond(qint64 bytes, qint64 ns)
{
    return double(bytes) / 1048576.0 / (double(ns) / 1e9);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;

    const QString name = QStringLiteral("bench-") + QUuid::createUuid().toString(QUuid::Id128).left(12) + ".bin";
    const QString served = env("LANYUE_HTTP_DIR") + u'/' + name;
    {
        QFile f(served);
        if (!f.open(QIODevice::WriteOnly))
            return 2;
        QByteArray block(1048576, Qt::Uninitialized);
        for (qint64 i = 0; i < kFileSize / block.size(); ++i) {
            for (int j = 0; j < block.size(); j += 8)
                block[j] = char(i + j);
            f.write(block);
        }
    }
    const QString url = env("LANYUE_HTTP_URL") + u'/' + name;
    QTemporaryDir local;
    const QString target = local.filePath(QStringLiteral("big.bin"));
    THttpClient client;

    qint64 bestCurl = std::numeric_limits<qint64>::max();
    qint64 bestOurs = std::numeric_limits<qint64>::max();
    qint64 longestPauseNs = 0;
    for (int round = 0; round < rounds; ++round) {
        {
            QFile::remove(target);
            QProcess curl;
            QElapsedTimer clock;
            clock.start();
            curl.start(QStringLiteral("curl"), { QStringLiteral("-sS"), QStringLiteral("-o"), target, url });
            curl.waitForFinished(-1);
            const qint64 ns = clock.nsecsElapsed();
            if (curl.exitCode() != 0 || QFileInfo(target).size() != kFileSize) {
                std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
                return 1;
            }
            bestCurl = std::min(bestCurl, ns);
        }
        // The fetch, with a 1 ms timer measuring how long the event loop goes without a turn.
        {
            QFile::remove(target);
            QFile file(target);
            if (!file.open(QIODevice::WriteOnly))
                return 2;
            QElapsedTimer sinceTick;
            qint64 pause = 0;
            QTimer ticker;
            ticker.setTimerType(Qt::PreciseTimer);
            ticker.setInterval(1);
            QObject::connect(&ticker, &QTimer::timeout, [&] {
                pause = std::max(pause, sinceTick.nsecsElapsed());
                sinceTick.start();
            });
            sinceTick.start();
            ticker.start();
            QElapsedTimer clock;
            clock.start();
            THttpFetch *fetch = client.fetch(url, &client, THttpLimits { .maxBodyBytes = -1 });
            QObject::connect(fetch, &THttpFetch::received, [&](const QByteArray &piece) { file.write(piece); });
            QEventLoop loop;
            QObject::connect(fetch, &THttpFetch::finished, &loop, &QEventLoop::quit);
            loop.exec();
            file.close();
            const qint64 ns = clock.nsecsElapsed();
            ticker.stop();
            if (!fetch->result().ok || QFileInfo(target).size() != kFileSize) {
                std::fprintf(stderr, "THttpFetch failed: %s\n", qPrintable(fetch->result().error));
                return 1;
            }
            delete fetch;
            bestOurs = std::min(bestOurs, ns);
            longestPauseNs = std::max(longestPauseNs, pause);
        }
    }
    QFile::remove(served);

    const double curlRate = mbPerSecond(kFileSize, bestCurl);
    const double ourRate = mbPerSecond(kFileSize, bestOurs);
    std::printf("file: 64 MiB from the web server on 127.0.0.1, best of %d rounds each\n", rounds);
    std::printf("curl command line: %8.1f MB/s\n", curlRate);
    std::printf("THttpFetch:        %8.1f MB/s\n", ourRate);
    std::printf("longest event-loop pause during the fetch: %.1f ms (goal: at most 50 ms)\n", longestPauseNs / 1e6);
    std::printf("ratio THttpFetch/curl: %.3f (goal: at least 0.9)\n", ourRate / curlRate);
    return 0;
}
