// How the client is drawn: the OpenGL probe against displays that work, fail or never answer, and
// the client on a display whose OpenGL is only emulated, drawn without loading any OpenGL driver.
#include "app/startup.h"
#include "platform/opengl_probe.h"
#include "tests/support/client.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdio>
#include <vector>

#include <unistd.h>

namespace {

Drawing g_drawing = Drawing::OpenGL; // what the program's start chose for this test's display

using openglprobe::Renderer;

// The probe run as the program runs it, before any application object, in a process of its own:
// this test program started with "probe <display> <timeout ms>". Its answer, and whether the
// probe left a child behind.
struct ProbeRun
{
    Renderer renderer = Renderer::Unknown;
    bool childLeft = true;
};

ProbeRun probeDisplay(const QByteArray &display, int timeoutMs)
{
    QProcess p;
    p.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("probe"), QString::fromLatin1(display), QString::number(timeoutMs) });
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    const QList<QByteArray> answer = p.readAllStandardOutput().trimmed().split(' ');
    return { Renderer(answer.value(0).toInt()), answer.value(1) != "0" };
}

int probeMain(char *argv[])
{
    qputenv("DISPLAY", argv[2]);
    char name[] = "test_graphics";
    char *args[] = { name, nullptr };
    const Renderer r = openglprobe::probe(1, args, std::chrono::milliseconds(QByteArray(argv[3]).toInt()));
    QFile children(QStringLiteral("/proc/self/task/%1/children").arg(::getpid()));
    const bool childLeft = !children.open(QIODevice::ReadOnly) || !children.readAll().trimmed().isEmpty();
    std::printf("%d %d\n", int(r), int(childLeft));
    return 0;
}

} // namespace

class TestGraphics : public QObject
{
    Q_OBJECT

private slots:
    void renderersByName_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<Renderer>("renderer");
        QTest::newRow("llvmpipe") << QByteArray("llvmpipe (LLVM 15.0.6, 256 bits)") << Renderer::Software;
        QTest::newRow("softpipe") << QByteArray("softpipe") << Renderer::Software;
        QTest::newRow("classic swrast") << QByteArray("Software Rasterizer") << Renderer::Software;
        QTest::newRow("SwiftShader") << QByteArray("Google SwiftShader") << Renderer::Software;
        QTest::newRow("Intel") << QByteArray("Mesa Intel(R) UHD Graphics 620 (KBL GT2)") << Renderer::Hardware;
        // Names the compiler it uses: still a GPU.
        QTest::newRow("AMD") << QByteArray("AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0)")
                             << Renderer::Hardware;
        QTest::newRow("NVIDIA") << QByteArray("NVIDIA GeForce GTX 1650/PCIe/SSE2") << Renderer::Hardware;
        QTest::newRow("virtual GPU") << QByteArray("virgl (Mesa Intel(R) UHD Graphics)") << Renderer::Hardware;
        QTest::newRow("nothing") << QByteArray("  ") << Renderer::Unknown;
    }
    void renderersByName()
    {
        QFETCH(QByteArray, name);
        QFETCH(Renderer, renderer);
        QCOMPARE(openglprobe::classify(name), renderer);
    }

    // The plugin that will draw, as the program's arguments and Qt's variable choose it.
    void platformChosen_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("variable"); // QT_QPA_PLATFORM; null: unset
        QTest::addColumn<QByteArray>("platform");
        QTest::newRow("nothing chosen") << QStringList() << QByteArray() << QByteArray("xcb");
        QTest::newRow("variable") << QStringList() << QByteArray("wayland") << QByteArray("wayland");
        QTest::newRow("first of a list") << QStringList() << QByteArray("wayland;xcb") << QByteArray("wayland");
        QTest::newRow("plugin options") << QStringList() << QByteArray("xcb:nomitshm") << QByteArray("xcb");
        QTest::newRow("argument over variable")
            << QStringList({ QStringLiteral("-platform"), QStringLiteral("offscreen") }) << QByteArray("wayland")
            << QByteArray("offscreen");
        QTest::newRow("argument without value")
            << QStringList({ QStringLiteral("-platform") }) << QByteArray() << QByteArray("xcb");
    }
    void platformChosen()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, platform);
        const QByteArray old = qgetenv("QT_QPA_PLATFORM");
        if (variable.isNull())
            qunsetenv("QT_QPA_PLATFORM");
        else
            qputenv("QT_QPA_PLATFORM", variable);
        std::vector<QByteArray> bytes { QByteArrayLiteral("lanyue") };
        for (const QString &a : args)
            bytes.push_back(a.toLocal8Bit());
        std::vector<char *> argv;
        for (QByteArray &b : bytes)
            argv.push_back(b.data());
        const QByteArray chosen = openglprobe::platformFor(int(argv.size()), argv.data());
        qputenv("QT_QPA_PLATFORM", old);
        QCOMPARE(chosen, platform);
    }

    // On Wayland a machine without a GPU device node draws in software, known without a probe; with
    // one (or on X, which its probe asks itself) only the probe can tell.
    void plainAnswers_data()
    {
        QTest::addColumn<QByteArray>("platform");
        QTest::addColumn<QStringList>("nodes"); // in the device folder
        QTest::addColumn<Renderer>("renderer");
        QTest::newRow("Wayland, no GPU") << QByteArray("wayland") << QStringList() << Renderer::Software;
        QTest::newRow("Wayland, render node")
            << QByteArray("wayland") << QStringList({ QStringLiteral("renderD128") }) << Renderer::Unknown;
        QTest::newRow("Wayland, display node only")
            << QByteArray("wayland") << QStringList({ QStringLiteral("card0") }) << Renderer::Unknown;
        QTest::newRow("Wayland, unrelated entry")
            << QByteArray("wayland") << QStringList({ QStringLiteral("by-path") }) << Renderer::Software;
        QTest::newRow("X, no GPU") << QByteArray("xcb") << QStringList() << Renderer::Unknown;
    }
    void plainAnswers()
    {
        QFETCH(QByteArray, platform);
        QFETCH(QStringList, nodes);
        QFETCH(Renderer, renderer);
        QTemporaryDir dev;
        for (const QString &node : nodes) {
            QFile f(dev.filePath(node));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QCOMPARE(openglprobe::plainAnswer(platform, QFile::encodeName(dev.path()).constData()), renderer);
    }

    // A display that cannot be reached, or that takes the connection and never answers: the probe
    // comes back, says it does not know (the program then draws as it always did) and leaves no
    // child behind.
    void probeOfABrokenDisplay()
    {
        QTcpServer silent; // X over TCP: display N is port 6000 + N
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QVERIFY(silent.serverPort() > 6000);
        QTcpServer gone;
        QVERIFY(gone.listen(QHostAddress::LocalHost));
        const QByteArray refused = "127.0.0.1:" + QByteArray::number(gone.serverPort() - 6000);
        gone.close();

        ProbeRun run = probeDisplay(refused, 30000);
        QCOMPARE(run.renderer, Renderer::Unknown);
        QVERIFY(!run.childLeft);
        run = probeDisplay("127.0.0.1:" + QByteArray::number(silent.serverPort() - 6000), 500);
        QCOMPARE(run.renderer, Renderer::Unknown);
        QVERIFY(!run.childLeft); // killed and reaped
    }

    // The test display (Xvfb) has no GPU: the client draws its pages with Qt's software renderer,
    // and no OpenGL driver, nor the code generator of an emulated one, is in the process.
    void clientDrawsPagesWithoutOpenGL()
    {
        const ProbeRun here = probeDisplay(qgetenv("DISPLAY"), 30000);
        if (here.renderer != Renderer::Software)
            QSKIP("this display has a GPU, or no OpenGL at all");
        QCOMPARE(g_drawing, Drawing::Software);
        // Told to the platform plugin alone: programs started from here choose for themselves.
        QVERIFY(!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"));

        testenv::StartedClient c;
        c.web.put(QStringLiteral("daily.html"),
                  "<html><body style='margin:0;background:rgb(200,30,40)'><p>今日</p></body></html>");
        c.create();
        auto *daily = c.control<QWebEngineView>("wbrwsrDaily");
        QTRY_VERIFY_WITH_TIMEOUT(daily->page()->url().path().endsWith(QLatin1String("daily.html")), 30000);
        // Drawn once the page has been composed into the view.
        QTRY_COMPARE_WITH_TIMEOUT(daily->grab().toImage().pixelColor(daily->width() / 2, daily->height() - 5),
                                  QColor(200, 30, 40), 30000);

        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        QVERIFY2(!mapped.contains("/dri/"), "an OpenGL driver is loaded");
        QVERIFY2(!mapped.contains("libLLVM"), "an OpenGL driver's code generator is loaded");
    }
};

int main(int argc, char *argv[])
{
    if (argc == 4 && qstrcmp(argv[1], "probe") == 0)
        return probeMain(argv);
    // As the program starts: the choice is made before the application exists.
    g_drawing = prepareGraphics(argc, argv);
    QApplication app(argc, argv);
    prepareApplication(app);
    TestGraphics tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "test_graphics.moc"
