// Start-up benchmark: the client against a bare Qt program with as many web views, side by side
// in one run, alternating. Measures the time from process start to a shown, idle window and the
// peak memory of the whole process tree (the web engine's helper processes included). The client
// starts offline, and with a database server that accepts connections and never answers.
#include "bench/process_tree.h"
#include "data/config_codec.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Run
{
    double ms = 0;
    qint64 peakKiB = 0;
};

// openGL: drawn with OpenGL whatever the display offers (the client otherwise chooses at start).
Run runOnce(const QString &program, const QStringList &args, bool openGL = false)
{
    QProcess p;
    if (openGL) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("xcb_glx"));
        p.setProcessEnvironment(env);
    }
    // The web engine talks a lot on stderr; an unread pipe would stall the program.
    p.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    if (!p.waitForStarted()) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(program));
        std::exit(2);
    }
    Run r;
    bool ready = false;
    while (p.state() != QProcess::NotRunning) {
        r.peakKiB = std::max(r.peakKiB, processtree::rssKiB(p.processId()));
        if (!ready && p.waitForReadyRead(5)) {
            if (p.readAllStandardOutput().contains("READY")) {
                r.ms = t.nsecsElapsed() / 1e6;
                ready = true;
            }
        }
        if (ready)
            p.waitForFinished(10);
        if (t.elapsed() > 60000) {
            p.kill();
            std::fprintf(stderr, "%s did not get ready\n", qPrintable(program));
            std::exit(2);
        }
    }
    if (!ready) {
        std::fprintf(stderr, "%s exited before it was ready\n", qPrintable(program));
        std::exit(2);
    }
    return r;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString dir = QCoreApplication::applicationDirPath();
    // Optional: a program folder whose configuration points at running servers (the demo stack).
    const QString onlineFolder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const int rounds = 5;
    // The offline start uses the pictures and skin of the build, without any configuration.
    QTemporaryDir offlineFolder;
    const QDir programDir(QStringLiteral(LANYUE_PROGRAM_DIR));
    for (const QFileInfo &fi : programDir.entryInfoList(QDir::Files)) {
        if (!fi.isExecutable() && fi.suffix() != QLatin1String("ini") && fi.suffix() != QLatin1String("html"))
            QFile::copy(fi.absoluteFilePath(), offlineFolder.filePath(fi.fileName()));
    }
    // The same folder with a loader.ini naming a database server that never answers: a socket
    // whose connections wait in the listen queue and are never read.
    QTcpServer silent;
    if (!silent.listen(QHostAddress::LocalHost)) {
        std::fprintf(stderr, "cannot listen\n");
        return 2;
    }
    // And one naming a port where nobody listens: the attempt fails at once. Against this the
    // silent server shows what waiting for the database costs the start-up; against the offline
    // start it also shows the banner's statuses, which only a start with network shows.
    quint16 refusingPort = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        refusingPort = probe.serverPort();
    }
    QTemporaryDir silentFolder;
    QTemporaryDir refusingFolder;
    auto databaseFolder = [&](const QTemporaryDir &folder, quint16 port) {
        for (const QFileInfo &fi : QDir(offlineFolder.path()).entryInfoList(QDir::Files))
            QFile::copy(fi.absoluteFilePath(), folder.filePath(fi.fileName()));
        auto line = [](const char *key, const QString &value) {
            return EncodeSetting(QLatin1String(key)) + u'=' + EncodeSetting(value) + QStringLiteral("\r\n");
        };
        QString text = u'[' + EncodeSetting(QStringLiteral("ODBC")) + QStringLiteral("]\r\n");
        text += line("dbName", QStringLiteral("lanyue")) + line("server", QStringLiteral("127.0.0.1"))
            + line("port", QString::number(port)) + line("uName", QStringLiteral("u"))
            + line("password", QStringLiteral("p"));
        QFile ini(folder.filePath(QStringLiteral("loader.ini")));
        if (!ini.open(QIODevice::WriteOnly) || ini.write(text.toLatin1()) < 0) {
            std::fprintf(stderr, "cannot write loader.ini\n");
            std::exit(2);
        }
    };
    databaseFolder(silentFolder, silent.serverPort());
    databaseFolder(refusingFolder, refusingPort);

    struct Case
    {
        const char *name;
        QString program;
        QStringList args;
        std::vector<double> ms;
        std::vector<double> kib;
        bool openGL = false;
    };
    std::vector<Case> cases;
    cases.push_back(
        { "bare Qt, 5 web views", dir + QStringLiteral("/bench_start_bare"), { QStringLiteral("5") }, {}, {} });
    cases.push_back({ "client, offline",
                      dir + QStringLiteral("/bench_start_client"),
                      { offlineFolder.path() + u'/', QStringLiteral("offline") },
                      {},
                      {} });
    cases.push_back({ "client, db refuses",
                      dir + QStringLiteral("/bench_start_client"),
                      { refusingFolder.path() + u'/', QStringLiteral("online") },
                      {},
                      {} });
    cases.push_back({ "client, db never answers",
                      dir + QStringLiteral("/bench_start_client"),
                      { silentFolder.path() + u'/', QStringLiteral("online") },
                      {},
                      {} });
    // What the start's choice of drawing costs and saves on this display.
    cases.push_back({ "client, offline, OpenGL",
                      dir + QStringLiteral("/bench_start_client"),
                      { offlineFolder.path() + u'/', QStringLiteral("offline") },
                      {},
                      {},
                      true });
    // The start as it was before the display's plain answers: an OpenGL context asked for every time.
    cases.push_back({ "client, offline, full probe",
                      dir + QStringLiteral("/bench_start_client"),
                      { offlineFolder.path() + u'/', QStringLiteral("offline"), QStringLiteral("full-probe") },
                      {},
                      {} });
    if (!onlineFolder.isEmpty())
        cases.push_back(
            { "client, demo stack", dir + QStringLiteral("/bench_start_client"), { onlineFolder }, {}, {} });

    for (Case &c : cases)
        runOnce(c.program, c.args, c.openGL); // warm the caches once
    for (int i = 0; i < rounds; ++i) {
        for (Case &c : cases) {
            const Run r = runOnce(c.program, c.args, c.openGL);
            c.ms.push_back(r.ms);
            c.kib.push_back(double(r.peakKiB));
        }
    }
    std::printf("%-26s %12s %16s\n", "case", "start ms", "peak tree MiB");
    for (const Case &c : cases)
        std::printf("%-26s %12.0f %16.1f\n", c.name, median(c.ms), median(c.kib) / 1024.0);
    const Case &bare = cases.front();
    for (size_t i = 1; i < cases.size(); ++i) {
        std::printf("ratio %s / bare: time %.2f, memory %.2f\n", cases[i].name, median(cases[i].ms) / median(bare.ms),
                    median(cases[i].kib) / median(bare.kib));
    }
    std::printf("ratio offline start, as it starts / OpenGL: time %.2f, memory %.2f\n",
                median(cases[1].ms) / median(cases[4].ms), median(cases[1].kib) / median(cases[4].kib));
    std::printf("ratio start with db never answering / db refusing: time %.2f\n",
                median(cases[3].ms) / median(cases[2].ms));
    std::printf("ratio start with db never answering / offline (goal 1.2): time %.2f\n",
                median(cases[3].ms) / median(cases[1].ms));
    // The whole start, from process start to the shown, idle window: nothing of it is left out.
    std::printf("ratio offline start / bare, full probe: time %.2f\n", median(cases[5].ms) / median(bare.ms));
    std::printf("ratio offline start / bare (goal 1.1): time %.2f\n", median(cases[1].ms) / median(bare.ms));
    return 0;
}
