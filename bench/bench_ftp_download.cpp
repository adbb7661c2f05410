// Download of a 256 MiB file from the local FTP server: DownloadFile of the download window side
// by side with the curl command-line program in the same run, and the longest pause of the
// window's event loop during DownloadFile. Run through scripts/services:
//   scripts/services run -- build/bench/bench_ftp_download [rounds]
// Prints both throughputs, the longest pause, and the ratio last.
#include "bench/transfer_bench.h"
#include "data/settings.h"
#include "reports/frm_FTP.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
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

constexpr qint64 kFileSize = 256LL * 1048576;

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;

    TServerSettings server;
    server.host = QStringLiteral("127.0.0.1");
    server.port2 = env("LANYUE_FTP_PORT");
    server.username = env("LANYUE_FTP_USER");
    server.password = env("LANYUE_FTP_PASSWORD");

    // The file on the server, in a folder of its own.
    const QString folder = QStringLiteral("bench-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    const QString remoteDir = env("LANYUE_FTP_DIR") + u'/' + folder;
    QDir().mkpath(remoteDir);
    if (!writePatternFile(remoteDir + QStringLiteral("/big.bin"), kFileSize))
        return 2;
    const QString remotePath = folder + QStringLiteral("/big.bin");
    QTemporaryDir local;
    const QString target = local.filePath(QStringLiteral("big.bin"));

    testenv::ProgramFolder program; // its loader.ini names the server, as the window reads it
    program.writeLoaderIni(TDatabaseSettings(), server);
    TClientSettings settings(program.path());
    settings.reload(TClientSettings::Part::Server);
    TfrmFTP frm(settings);
    frm.show();

    qint64 bestCurl = std::numeric_limits<qint64>::max();
    qint64 bestOurs = std::numeric_limits<qint64>::max();
    qint64 longestPauseNs = 0;
    for (int round = 0; round < rounds; ++round) {
        // curl: active mode too, the password passed on its standard input, not its command line.
        const QString config = QStringLiteral("url = \"ftp://127.0.0.1:%1/%2\"\nuser = \"%3:%4\"\nftp-port = \"-\"\n"
                                              "output = \"%5\"\n")
                                   .arg(server.port2, remotePath, server.username, server.password, target);
        const qint64 curlNs = timeCurl({ QStringLiteral("-sS"), QStringLiteral("-K"), QStringLiteral("-") },
                                       config.toUtf8(), target, kFileSize);
        if (curlNs < 0)
            return 1;
        bestCurl = std::min(bestCurl, curlNs);
        // DownloadFile, with a 1 ms timer measuring how long the event loop goes without a turn.
        {
            QFile::remove(target);
            PauseMeter meter;
            QElapsedTimer clock;
            clock.start();
            const bool ok = testenv::settle(frm.DownloadFile(remotePath, target));
            const qint64 ns = clock.nsecsElapsed();
            const qint64 pause = meter.longestNs();
            if (!ok || QFileInfo(target).size() != kFileSize) {
                std::fprintf(stderr, "DownloadFile failed: %s\n", qPrintable(frm.session().lastError()));
                return 1;
            }
            bestOurs = std::min(bestOurs, ns);
            longestPauseNs = std::max(longestPauseNs, pause);
        }
    }
    QDir(remoteDir).removeRecursively();

    const double curlRate = mbPerSecond(kFileSize, bestCurl);
    const double ourRate = mbPerSecond(kFileSize, bestOurs);
    std::printf("file: 256 MiB from 127.0.0.1 over FTP (active mode), best of %d rounds each\n", rounds);
    std::printf("curl command line: %8.1f MB/s\n", curlRate);
    std::printf("DownloadFile:      %8.1f MB/s\n", ourRate);
    std::printf("longest event-loop pause during DownloadFile: %.1f ms (goal: at most 50 ms)\n", longestPauseNs / 1e6);
    std::printf("ratio DownloadFile/curl: %.3f (goal: at least 0.9)\n", ourRate / curlRate);
    return 0;
}
