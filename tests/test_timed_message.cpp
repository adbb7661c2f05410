// Timed message box: real message boxes in a real application, counted down and closed.
#include "data/gbk.h"
#include "ui/TimerDlg.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// What happened to a box while it was open.
struct BoxRun
{
    QStringList titles; // every title seen, consecutive repeats dropped
    bool watchdogClosed = false; // closed by the test, not by the timed message
    qint64 openMs = 0; // from showing to closing
};

// Shows box modally right away (as the callers do after arming), samples its title every 10 ms
// and calls during(box, elapsed ms) at each sample; after watchdogMs the test closes the box.
BoxRun runBox(QMessageBox &box, int watchdogMs, const std::function<void(QMessageBox &, qint64)> &during = {})
{
    BoxRun run;
    QElapsedTimer elapsed;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, &box, [&] {
        if (!box.isVisible())
            return;
        if (run.titles.isEmpty() || run.titles.last() != box.windowTitle())
            run.titles << box.windowTitle();
        if (during)
            during(box, elapsed.elapsed());
        if (box.isVisible() && elapsed.elapsed() >= watchdogMs) {
            run.watchdogClosed = true;
            box.done(QMessageBox::Ok);
        }
    });
    sampler.start(10);
    elapsed.start();
    box.exec();
    run.openMs = elapsed.elapsed();
    return run;
}

// The titles of a run that carry a countdown.
QStringList countdownTitles(const BoxRun &run, const QString &plain)
{
    QStringList out;
    for (const QString &t : run.titles) {
        if (t != plain)
            out << t;
    }
    return out;
}

bool pollTimerLeft()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return qApp->findChild<QTimer *>(QStringLiteral("PollTimer"), Qt::FindDirectChildrenOnly) != nullptr;
}

// Runs step once, posted, after window has first become the active window (the step runs in the
// event loop of the window's exec, never before it has started).
class ActivationStep : public QObject
{
public:
    ActivationStep(QWidget &window, std::function<void()> step)
        : m_window(window)
        , m_step(std::move(step))
    {
        window.installEventFilter(this);
    }
    bool ran = false;

protected:
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        if (watched == &m_window && e->type() == QEvent::WindowActivate && !m_posted) {
            m_posted = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    ran = true;
                    m_step();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    QWidget &m_window;
    std::function<void()> m_step;
    bool m_posted = false;
};

// Counts the close requests a window receives.
class CloseCounter : public QObject
{
public:
    int count = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Close)
            ++count;
        return false;
    }
};

} // namespace

class TestTimedMessage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        StopTimedMessage();
        QVERIFY(!pollTimerLeft());
    }

    void remainingAndTitle_data()
    {
        QTest::addColumn<int>("timeout");
        QTest::addColumn<uint>("start");
        QTest::addColumn<uint>("now");
        QTest::addColumn<int>("remaining");
        QTest::newRow("at start") << 1000 << 5000u << 5000u << 999;
        QTest::newRow("just due") << 1000 << 5000u << 5999u << 0;
        QTest::newRow("overdue") << 1000 << 5000u << 7000u << -1001;
        QTest::newRow("tick wrapped") << 1000 << 0xFFFFFF00u << 0x000002E7u << 0;
        QTest::newRow("tick wrapped early") << 1000 << 0xFFFFFFFFu << 10u << 988;
    }
    void remainingAndTitle()
    {
        QFETCH(int, timeout);
        QFETCH(uint, start);
        QFETCH(uint, now);
        QFETCH(int, remaining);
        QCOMPARE(TimedMessageRemaining(timeout, now, start), remaining);
        QCOMPARE(TimedMessageTitle(1, QStringLiteral("提示")), QStringLiteral("(1)  提示"));
        QCOMPARE(TimedMessageTitle(12, QString()), QStringLiteral("(12)  "));
    }

    void countsDownAndCloses_data()
    {
        QTest::addColumn<int>("timeout");
        QTest::addColumn<bool>("countdown");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("1 s, countdown") << 1000 << true << QStringList { QStringLiteral("(1)  提示") };
        QTest::newRow("3 s, countdown") << 3000 << true
                                        << QStringList { QStringLiteral("(3)  提示"), QStringLiteral("(2)  提示"),
                                                         QStringLiteral("(1)  提示") };
        QTest::newRow("1 s, no countdown") << 1000 << false << QStringList();
    }
    void countsDownAndCloses()
    {
        QFETCH(int, timeout);
        QFETCH(bool, countdown);
        QFETCH(QStringList, expected);
        QMessageBox box(QMessageBox::Information, QStringLiteral("提示"), QStringLiteral("密码信息修改成功"),
                        QMessageBox::Ok);
        ShowTimedMessage(timeout, countdown);
        const BoxRun run = runBox(box, timeout + 5000);
        QVERIFY(!run.watchdogClosed);
        QCOMPARE(countdownTitles(run, QStringLiteral("提示")), expected);
        QCOMPARE(run.titles.first(), QStringLiteral("提示")); // unchanged in the poll that finds it
        QCOMPARE(box.windowTitle(), QStringLiteral("提示"));
        // the countdown runs from discovery, which follows the showing
        QVERIFY2(run.openMs >= timeout - 50, qPrintable(QString::number(run.openMs)));
        QVERIFY(!TimedMessageState().PollTimer);
        QVERIFY(!pollTimerLeft());
    }

    // The windows open at arming are never the target, even when active; when nothing new is
    // active at the first poll the arming lapses and a box shown later is left alone.
    void lapsesWithoutNewActiveWindow()
    {
        QDialog caller;
        caller.setWindowTitle(QStringLiteral("账户信息"));
        caller.show();
        caller.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&caller));
        QCOMPARE(QApplication::activeWindow(), &caller);

        ShowTimedMessage(1000, true);
        QVERIFY(TimedMessageState().PollTimer);
        QVERIFY(ContainsWindow(TimedMessageState().KnownWindows, &caller));
        QTRY_VERIFY_WITH_TIMEOUT(!TimedMessageState().PollTimer, 2000);
        QVERIFY(!pollTimerLeft());
        QVERIFY(caller.isVisible());
        QCOMPARE(caller.windowTitle(), QStringLiteral("账户信息"));

        QMessageBox late(QMessageBox::Information, QStringLiteral("提示"), QStringLiteral("迟到"), QMessageBox::Ok,
                         &caller);
        const BoxRun run = runBox(late, 1500);
        QVERIFY(run.watchdogClosed);
        QCOMPARE(run.titles, QStringList { QStringLiteral("提示") });
        QVERIFY(caller.isVisible());
    }

    // The way the account dialog uses it: a modal dialog arms and shows the box over itself.
    void boxOverModalDialogClosesDialogStays()
    {
        QDialog caller;
        caller.setWindowTitle(QStringLiteral("账户信息"));
        BoxRun boxRun;
        bool dialogOpenAfterBox = false;
        // Once the dialog is up and active, as it is when the customer presses its button; posted,
        // so that the box's own loop does not run inside the activation.
        ActivationStep step(caller, [&] {
            ShowTimedMessage(1000, true);
            QMessageBox box(QMessageBox::Information, QStringLiteral("澜岳投顾"), QStringLiteral("密码信息修改成功"),
                            QMessageBox::Ok, &caller);
            boxRun = runBox(box, 6000);
            // The arming is over, so no poll can come; a close it sent is delivered with the posted
            // events: only then does the dialog still being open say something.
            QVERIFY(!TimedMessageState().PollTimer);
            QCoreApplication::sendPostedEvents();
            dialogOpenAfterBox = caller.isVisible();
            caller.accept();
        });
        QTimer::singleShot(10000, &caller, &QDialog::reject); // watchdog
        QCOMPARE(caller.exec(), int(QDialog::Accepted));
        QVERIFY(step.ran);
        QVERIFY(!boxRun.watchdogClosed);
        QCOMPARE(countdownTitles(boxRun, QStringLiteral("澜岳投顾")), QStringList { QStringLiteral("(1)  澜岳投顾") });
        QVERIFY(dialogOpenAfterBox);
        QCOMPARE(caller.windowTitle(), QStringLiteral("账户信息"));
    }

    // Closed by hand during the countdown: the title comes back, the timer goes, nothing is sent.
    void closedByHandStopsEverything()
    {
        QMessageBox box(QMessageBox::Information, QStringLiteral("提示"), QStringLiteral("感谢您的留言"),
                        QMessageBox::Ok);
        ShowTimedMessage(1000, true);
        bool clicked = false;
        QPointer<QTimer> poll;
        const BoxRun run = runBox(box, 5000, [&](QMessageBox &b, qint64 ms) {
            if (!clicked && ms >= 300 && b.windowTitle().startsWith(QStringLiteral("(1)"))) {
                clicked = true;
                poll = TimedMessageState().PollTimer;
                QTest::mouseClick(b.button(QMessageBox::Ok), Qt::LeftButton);
            }
        });
        QVERIFY(clicked);
        QVERIFY(!run.watchdogClosed);
        QVERIFY(run.openMs < 1000);

        // What would close the box again is a poll after its second has run out. A poll timer that
        // still runs is given the polls up to then (the countdown began before the click, so ten
        // intervals and one more after it are past the second), and what it sent is delivered.
        CloseCounter closes;
        box.installEventFilter(&closes);
        if (poll && poll->isActive()) {
            QSignalSpy polls(poll.data(), &QTimer::timeout);
            QVERIFY(QTest::qWaitFor([&] { return !poll || polls.size() > 1000 / PollIntervalMs; }, 10000));
        }
        QCoreApplication::sendPostedEvents();
        QCOMPARE(closes.count, 0);
        QVERIFY(!TimedMessageState().PollTimer);
        QVERIFY(!TimedMessageState().TargetWindow);
        QVERIFY(!pollTimerLeft());
        QCOMPARE(box.windowTitle(), QStringLiteral("提示"));
    }

    // Arming again while a box counts down gives that box its title back and leaves it open;
    // the new arming takes the next box.
    void reArmingReleasesTheFirstBox()
    {
        QMessageBox first(QMessageBox::Information, QStringLiteral("第一"), QStringLiteral("一"), QMessageBox::Ok);
        ShowTimedMessage(1000, true);
        bool rearmed = false;
        QString firstTitleAfterReArm;
        BoxRun secondRun;
        bool firstOpenAfterSecond = false;
        const BoxRun firstRun = runBox(first, 4000, [&](QMessageBox &b, qint64) {
            if (rearmed || b.windowTitle() != QStringLiteral("(1)  第一"))
                return;
            rearmed = true;
            ShowTimedMessage(1000, true);
            firstTitleAfterReArm = b.windowTitle();
            QMessageBox second(QMessageBox::Information, QStringLiteral("第二"), QStringLiteral("二"), QMessageBox::Ok,
                               &b);
            secondRun = runBox(second, 5000);
            firstOpenAfterSecond = b.isVisible();
        });
        QVERIFY(rearmed);
        QCOMPARE(firstTitleAfterReArm, QStringLiteral("第一"));
        QVERIFY(!secondRun.watchdogClosed);
        QCOMPARE(countdownTitles(secondRun, QStringLiteral("第二")), QStringList { QStringLiteral("(1)  第二") });
        QVERIFY(firstOpenAfterSecond);
        QVERIFY(firstRun.watchdogClosed);
        QCOMPARE(first.windowTitle(), QStringLiteral("第一"));
    }

    // A box that opens a modal window of its own stops counting for good and stays open.
    void modalWindowOverTargetStopsCountdown()
    {
        QMessageBox box(QMessageBox::Information, QStringLiteral("提示"), QStringLiteral("一"), QMessageBox::Ok);
        ShowTimedMessage(1000, true);
        bool opened = false;
        QString boxTitleDuringChild;
        BoxRun childRun;
        const BoxRun run = runBox(box, 4000, [&](QMessageBox &b, qint64) {
            if (opened || !b.windowTitle().startsWith(QStringLiteral("(1)")))
                return;
            opened = true;
            QMessageBox child(QMessageBox::Question, QStringLiteral("确认"), QStringLiteral("二"), QMessageBox::Ok, &b);
            childRun = runBox(child, 1800, [&](QMessageBox &, qint64 ms) {
                if (ms >= 300 && boxTitleDuringChild.isEmpty())
                    boxTitleDuringChild = b.windowTitle();
            });
        });
        QVERIFY(opened);
        QCOMPARE(boxTitleDuringChild, QStringLiteral("提示"));
        QVERIFY(childRun.watchdogClosed);
        QCOMPARE(childRun.titles, QStringList { QStringLiteral("确认") });
        QVERIFY(run.watchdogClosed);
        QCOMPARE(box.windowTitle(), QStringLiteral("提示"));
        QVERIFY(!pollTimerLeft());
    }

    void longTitleComesBackCut_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("saved");
        const QString wide(300, QChar(0x957F)); // 长: two GBK bytes each
        QTest::newRow("499th byte splits a character") << wide << wide.left(249);
        QTest::newRow("499th byte ends a character")
            << (QStringLiteral("x") + wide) << (QStringLiteral("x") + wide.left(249));
    }
    void longTitleComesBackCut()
    {
        QFETCH(QString, title);
        QFETCH(QString, saved);
        QVERIFY(gbk::byteLength(saved) <= SavedTitleMaxBytes);
        QMessageBox box(QMessageBox::Information, title, QStringLiteral("长标题"), QMessageBox::Ok);
        ShowTimedMessage(1000, true);
        const BoxRun run = runBox(box, 6000);
        QVERIFY(!run.watchdogClosed);
        QStringList seen = countdownTitles(run, title);
        if (!seen.isEmpty() && seen.last() == saved)
            seen.removeLast(); // restored just before the close request was handled
        QCOMPARE(seen, QStringList { QStringLiteral("(1)  ") + saved });
        QCOMPARE(box.windowTitle(), saved);
    }
};

QTEST_MAIN(TestTimedMessage)
#include "test_timed_message.moc"
