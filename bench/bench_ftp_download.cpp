// Download of a 256 MiB file from the local FTP server: DownloadFile of the download window side
// by side with the curl command-line program in the same run, both as the client downloads (TLS on
// the control and the data connection, the service's CA verified, passive mode), and the longest
// pause of the window's event loop during DownloadFile. Run through scripts/services:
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

// What one download left in the FTP server's log: its data connections secured by TLS, and the
// commands that chose the mode of its data connection.
struct LoggedTransfer
{
    int secured = 0;
    int passive = 0;
    int active = 0;
};

int logCount(const QByteArray &log, const QByteArray &text)
{
    return int(log.count(text));
}

// The log lines written since offset (moved past them).
LoggedTransfer loggedSince(qint64 &offset)
{
    QFile f(env("LANYUE_FTP_LOG"));
    if (!f.open(QIODevice::ReadOnly) || !f.seek(offset))
        return {};
    const QByteArray log = f.readAll();
    offset += log.size();
    return { logCount(log, "data connection secured"), logCount(log, "EPSV") + logCount(log, "PASV"),
             logCount(log, "EPRT") + logCount(log, "PORT ") };
}

// Both downloads must have been alike, or their ratio says nothing.
bool asTheClientDownloads(const char *who, const LoggedTransfer &t)
{
    if (t.secured >= 1 && t.passive >= 1 && t.active == 0)
        return true;
    std::fprintf(stderr, "%s did not download over TLS in passive mode (secured %d, passive %d, active %d)\n", who,
                 t.secured, t.passive, t.active);
    return false;
}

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
    qint64 logOffset = QFileInfo(env("LANYUE_FTP_LOG")).size();
    for (int round = 0; round < rounds; ++round) {
        // curl as the client downloads: TLS required on both connections, verified against the CA
        // the program folder holds, passive mode (curl's default); the password passed on its
        // standard input, not its command line.
        const QString config = QStringLiteral("url = \"ftp://127.0.0.1:%1/%2\"\nuser = \"%3:%4\"\nssl-reqd\n"
                                              "cacert = \"%5\"\noutput = \"%6\"\n")
                                   .arg(server.port2, remotePath, server.username, server.password,
                                        program.file(QStringLiteral("service-ca.pem")), target);
        const qint64 curlNs = timeCurl({ QStringLiteral("-sS"), QStringLiteral("-K"), QStringLiteral("-") },
                                       config.toUtf8(), target, kFileSize);
        if (curlNs < 0 || !asTheClientDownloads("curl", loggedSince(logOffset)))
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
            if (!asTheClientDownloads("DownloadFile", loggedSince(logOffset)))
                return 1;
            bestOurs = std::min(bestOurs, ns);
            longestPauseNs = std::max(longestPauseNs, pause);
        }
    }
    QDir(remoteDir).removeRecursively();

    const double curlRate = mbPerSecond(kFileSize, bestCurl);
    const double ourRate = mbPerSecond(kFileSize, bestOurs);
    std::printf("file: 256 MiB from 127.0.0.1 over FTP with TLS on both connections (the service's CA verified), "
                "passive mode, both alike; best of %d rounds each\n",
                rounds);
    std::printf("curl command line: %8.1f MB/s\n", curlRate);
    std::printf("DownloadFile:      %8.1f MB/s\n", ourRate);
    std::printf("longest event-loop pause during DownloadFile: %.1f ms (goal: at most 50 ms)\n", longestPauseNs / 1e6);
    std::printf("ratio DownloadFile/curl: %.3f (goal: at least 0.9)\n", ourRate / curlRate);
    return 0;
}
