// A notification body for servers that render markup shows the very text it was given.
#include "platform/desktop_notifications.h"

#include <QTest>

// Each row pairs a text with the markup escapeMarkup must turn it into, for a notification server
// that renders markup.
class TestNotificationText final : public QObject
{
    Q_OBJECT

private slots:
    void markup_data()
    {
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("markup");
        QTest::newRow("plain text") << QStringLiteral("2013年第5期") << QStringLiteral("2013年第5期");
        // Angle brackets and double quotes become entities, while the "single quotes" row shows
        // single quotes are left as they are.
        QTest::newRow("a tag") << QStringLiteral("<b>重磅</b>") << QStringLiteral("&lt;b&gt;重磅&lt;/b&gt;");
        QTest::newRow("a link") << QStringLiteral("<a href=\"http://x\">点我</a>")
                                << QStringLiteral("&lt;a href=&quot;http://x&quot;&gt;点我&lt;/a&gt;");
        QTest::newRow("a picture") << QStringLiteral("<img src=\"file:///etc/passwd\"/>")
                                   << QStringLiteral("&lt;img src=&quot;file:///etc/passwd&quot;/&gt;");
        QTest::newRow("single quotes") << QStringLiteral("<a href='x'>y</a>")
                                       << QStringLiteral("&lt;a href='x'&gt;y&lt;/a&gt;");
        QTest::newRow("an ampersand") << QStringLiteral("A&B") << QStringLiteral("A&amp;B");
        // An existing entity gets its ampersand escaped again, so "&lt;" shows as those four
        // characters, not as a bracket.
        QTest::newRow("an entity stays text") << QStringLiteral("&lt;") << QStringLiteral("&amp;lt;");
        QTest::newRow("line breaks and tabs stay") << QStringLiteral("a\n\tb") << QStringLiteral("a\n\tb");
        // Newline and tab survive, while other control characters, carriage return and escape
        // among them, are dropped entirely.
        QTest::newRow("control characters go") << QStringLiteral("a\x01\x1b\rb") << QStringLiteral("ab");
        // An empty string yields an empty result.
        QTest::newRow("empty") << QString() << QString();
    }
    void markup()
    {
        QFETCH(QString, plain);
        QFETCH(QString, markup);
        QCOMPARE(DesktopNotifications::escapeMarkup(plain), markup);
    }
};

QTEST_GUILESS_MAIN(TestNotificationText)
#include "test_notification_text.moc"
