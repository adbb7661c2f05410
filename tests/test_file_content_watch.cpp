// A file followed by its bytes: each way of replacing it is seen, an unchanged one costs a stat.
#include "platform/file_content_watch.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

bool write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

bool setModified(const QString &path, const QDateTime &when)
{
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.setFileTime(when, QFileDevice::FileModificationTime);
}

} // namespace

class TestFileContentWatch final : public QObject
{
    Q_OBJECT

private slots:
    // Each replacement keeps the size and the modification time of the bytes shown before.
    void replacementsAreSeen_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("rewritten in place") << 0;
        QTest::newRow("renamed over it") << 1;
        QTest::newRow("removed and written again") << 2;
    }
    void replacementsAreSeen()
    {
        QFETCH(int, how);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("zhanbao.png"));
        const QDateTime stamp = QDateTime::currentDateTime().addSecs(-3600);
        QVERIFY(write(path, "first picture"));
        QVERIFY(setModified(path, stamp));
        TFileContentWatch watch(path);
        QCOMPARE(watch.fresh(), std::optional<QByteArray>("first picture"));
        QCOMPARE(watch.fresh(), std::nullopt);

        const QByteArray second("other picture");
        QCOMPARE(second.size(), QByteArray("first picture").size());
        switch (how) {
        case 0:
            QVERIFY(write(path, second));
            break;
        case 1: {
            const QString beside = dir.filePath(QStringLiteral("new.png"));
            QVERIFY(write(beside, second));
            QVERIFY(setModified(beside, stamp));
            QVERIFY(::rename(QFile::encodeName(beside).constData(), QFile::encodeName(path).constData()) == 0);
            break;
        }
        default:
            QVERIFY(QFile::remove(path));
            QCOMPARE(watch.fresh(), std::nullopt); // missing: the picture stays
            QVERIFY(write(path, second));
        }
        QVERIFY(setModified(path, stamp));
        QCOMPARE(watch.fresh(), std::optional<QByteArray>(second));
        QCOMPARE(watch.fresh(), std::nullopt);
        // the same bytes written again are nothing new
        QVERIFY(write(path, second));
        QCOMPARE(watch.fresh(), std::nullopt);
    }

    // A call costs a stat while the file is as it was when read, and that status was old enough to
    // vouch for the bytes; a status written close to the read is read again at every call.
    void anUnchangedFileIsNotRead()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("zhanbao.png"));
        QVERIFY(write(path, "picture"));
        qint64 now = QDateTime::currentMSecsSinceEpoch();
        TFileContentWatch watch(path, [&] { return now; });
        QVERIFY(watch.fresh());
        QCOMPARE(watch.fresh(), std::nullopt); // written just now: a write in the same tick could follow
        QCOMPARE(watch.reads(), 2);

        now += 10000;
        QCOMPARE(watch.fresh(), std::nullopt);
        QCOMPARE(watch.reads(), 3);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(watch.fresh(), std::nullopt);
        QCOMPARE(watch.reads(), 3);

        QVERIFY(write(path, "changed!"));
        QCOMPARE(watch.fresh(), std::optional<QByteArray>("changed!"));
        QCOMPARE(watch.reads(), 4);
    }

    void missingOrUnreadable()
    {
        QTemporaryDir dir;
        TFileContentWatch missing(dir.filePath(QStringLiteral("none.png")));
        QCOMPARE(missing.fresh(), std::nullopt);
        TFileContentWatch folder(dir.path());
        QCOMPARE(folder.fresh(), std::nullopt);
        const QString path = dir.filePath(QStringLiteral("locked.png"));
        QVERIFY(write(path, "x"));
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
        TFileContentWatch locked(path);
        if (::geteuid() != 0) // root reads it all the same
            QCOMPARE(locked.fresh(), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestFileContentWatch)
#include "test_file_content_watch.moc"
