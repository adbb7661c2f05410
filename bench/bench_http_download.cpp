// Download of a 64 MiB file from the local web server: THttpFetch writing to a file, as the
// updater does, side by side with the curl command-line program in the same run, and the longest
// pause of the event loop during the fetch. Run through scripts/services:
//   scripts/services run -- build/bench/bench_http_download [rounds]
// Prints both throughputs, the longest pause, and the ratio last.
#include "bench/transfer_bench.h"
#include "platform/http_client.h"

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

using namespace transferbench;

namespace {

constexpr qint64 kFileSize = 64LL * 1048576;

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;

    const QString name = QStringLiteral("bench-") + QUuid::createUuid().toString(QUuid::Id128).left(12) + ".bin";
    const QString served = env("LANYUE_HTTP_DIR") + u'/' + name;
    if (!writePatternFile(served, kFileSize))
        return 2;
    const QString url = env("LANYUE_HTTP_URL") + u'/' + name;
    QTemporaryDir local;
    const QString target = local.filePath(QStringLiteral("big.bin"));
    THttpClient client;

    qint64 bestCurl = std::numeric_limits<qint64>::max();
    qint64 bestOurs = std::numeric_limits<qint64>::max();
    qint64 longestPauseNs = 0;
    for (int round = 0; round < rounds; ++round) {
        const qint64 curlNs
            = timeCurl({ QStringLiteral("-sS"), QStringLiteral("-o"), target, url }, {}, target, kFileSize);
        if (curlNs < 0)
            return 1;
        bestCurl = std::min(bestCurl, curlNs);
        // The fetch, with a 1 ms timer measuring how long the event loop goes without a turn.
        {
            QFile::remove(target);
            QFile file(target);
            if (!file.open(QIODevice::WriteOnly))
                return 2;
            PauseMeter meter;
            QElapsedTimer clock;
            clock.start();
            THttpFetch *fetch = client.fetch(url, &client, THttpLimits { .maxBodyBytes = -1 });
            QObject::connect(fetch, &THttpFetch::received, [&](const QByteArray &piece) { file.write(piece); });
            QEventLoop loop;
            QObject::connect(fetch, &THttpFetch::finished, &loop, &QEventLoop::quit);
            loop.exec();
            file.close();
            const qint64 ns = clock.nsecsElapsed();
            const qint64 pause = meter.longestNs();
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
