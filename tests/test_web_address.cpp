// Stored and clicked addresses as the system's browser receives them, and those it refuses aloud.
#include "platform/system_browser.h"
#include "platform/web_address.h"

#include <QTest>

class TestWebAddress final : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { setBrowserOpenerForTests({}); }

    // What a browser's address bar makes of each, fully encoded; empty: no web address.
    void readAsABrowserReadsIt_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("opened");
        auto row = [](const char *name, const char *stored, const char *opened) {
            QTest::newRow(name) << QString::fromUtf8(stored) << QString::fromUtf8(opened);
        };
        row("http", "http://example.test/a", "http://example.test/a");
        row("https, port, query, fragment", "https://example.test:8443/a?b=1&c=2#d",
            "https://example.test:8443/a?b=1&c=2#d");
        row("blanks around", "  \thttp://example.test/a.html \r\n", "http://example.test/a.html");
        row("a space and Chinese in the name", "http://host/reports/2013 第5期.html",
            "http://host/reports/2013%20%E7%AC%AC5%E6%9C%9F.html");
        row("backslashes", "http://host\\reports\\a.htm", "http://host/reports/a.htm");
        row("backslashes after the scheme", "http:\\\\host\\r\\a.htm", "http://host/r/a.htm");
        row("no scheme", "www.host.com/r/a.html", "http://www.host.com/r/a.html");
        row("no scheme, a port", "host:8080/r/a.html", "http://host:8080/r/a.html");
        row("no scheme, only a host and port", "127.0.0.1:8080", "http://127.0.0.1:8080");
        row("no scheme, two slashes", "//host/a", "http://host/a");
        row("no scheme, a host named ftp", "ftp.host.com/a.pdf", "http://ftp.host.com/a.pdf");
        row("no scheme, a bare IPv6 address", "2001:db8::1", "http://[2001:db8::1]");
        row("two slashes before another scheme", "//ftp://host/a", "");
        row("capital scheme", "HTTP://Host/A", "http://host/A");
        row("one slash after the scheme", "http:/host/a", "http://host/a");
        row("no slash after the scheme", "https:host/a", "https://host/a");
        row("three slashes", "http:///host/a", "http://host/a");
        row("a lone percent", "http://host/r/50%.html", "http://host/r/50%25.html");
        row("percent without two hex digits", "http://host/r/%zz%2", "http://host/r/%25zz%252");
        row("percent-encoded stays", "http://host/r/a%20b.html", "http://host/r/a%20b.html");
        row("characters an address cannot hold", "http://h/a\"<>`{}|^b", "http://h/a%22%3C%3E%60%7B%7D%7C%5Eb");
        row("a line break inside", "http://host/re\nports/a.html", "http://host/reports/a.html");
        row("space in the query", "http://h/a?q=1 2", "http://h/a?q=1%202");
        row("a Chinese host", "http://例子.中国/a", "http://xn--fsqu00a.xn--fiqs8s/a");
        row("IPv6 with a port", "http://[2001:db8::1]:8080/a", "http://[2001:db8::1]:8080/a");
        row("user and password", "http://u:p@host/a", "http://u:p@host/a");
        row("empty", "", "");
        row("blanks only", "  \t ", "");
        row("a path without a host", "/yonghu/", "");
        row("a relative name", "reports/a.html", "http://reports/a.html");
        row("file", "file:///etc/passwd", "");
        row("a drive letter", "C:\\reports\\a.pdf", "");
        row("javascript", "javascript:alert(1)", "");
        row("mailto", "mailto:a@example.test", "");
        row("ftp", "ftp://host/a.pdf", "");
        row("view-source", "view-source:http://host/", "");
        row("data", "data:text/html,<b>x</b>", "");
        row("a space in the host", "http://ex ample.com/", "");
        row("no host", "http://", "");
        row("port out of range", "http://host:99999/", "");
    }
    void readAsABrowserReadsIt()
    {
        QFETCH(QString, stored);
        QFETCH(QString, opened);
        const QUrl url = webAddress(stored);
        QCOMPARE(url.toString(QUrl::FullyEncoded), opened);

        // The browser receives that address, or the customer reads which address could not open.
        QStringList seen;
        setBrowserOpenerForTests([&](const QString &u) { seen << u; });
        QString refusal;
        try {
            OpenInInternetExplorer(stored);
        } catch (const std::runtime_error &e) {
            refusal = QString::fromUtf8(e.what());
        }
        if (opened.isEmpty()) {
            QVERIFY(seen.isEmpty());
            QVERIFY2(refusal.startsWith(QStringLiteral("无法在浏览器中打开地址")), qPrintable(refusal));
            QVERIFY2(refusal.contains(stored.trimmed()), qPrintable(refusal));
        } else {
            QCOMPARE(seen, QStringList { opened });
            QCOMPARE(refusal, QString());
        }
    }

    // A message names the address, never its password, and stays readable for a huge one.
    void messageNamesTheAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << QStringLiteral("ftp://host/a.pdf") << QStringLiteral("ftp://host/a.pdf");
        QTest::newRow("a password") << QStringLiteral("ftp://user:secret@host/a.pdf")
                                    << QStringLiteral("ftp://user@host/a.pdf");
        QTest::newRow("a password in an address that does not parse")
            << QStringLiteral("http://user:secret@ex ample.com/") << QStringLiteral("http://user@ex ample.com/");
        QTest::newRow("huge") << (QStringLiteral("data:text/plain,") + QString(100000, u'x'))
                              << (QStringLiteral("data:text/plain,") + QString(184, u'x') + QStringLiteral("…"));
        const QString surrogates = QStringLiteral("mailto:") + QString(100, u'a') + QString::fromUtf8("😀").repeated(60);
        QTest::newRow("not a half character") << surrogates << surrogates.left(199) + QStringLiteral("…");
    }
    void messageNamesTheAddress()
    {
        QFETCH(QString, address);
        QFETCH(QString, shown);
        QCOMPARE(addressForMessage(address), shown);
        try {
            OpenInInternetExplorer(address);
            QFAIL("opened");
        } catch (const std::runtime_error &e) {
            const QString text = QString::fromUtf8(e.what());
            QVERIFY(!text.contains(QLatin1String("secret")));
            QVERIFY(text.endsWith(shown));
        }
    }
};

QTEST_GUILESS_MAIN(TestWebAddress)
#include "test_web_address.moc"
