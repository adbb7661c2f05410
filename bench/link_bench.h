// The client over a delayed link, measured: a login, posting a question, a news check and the
// start-up, with the database (and the web server) behind forwarders that delay every byte.
#pragma once

#include "data/gbk.h"
#include "data/news_statements.h"
#include "qa/qa_store.h"
#include "tests/support/client.h"
#include "tests/support/delay_forwarder.h"
#include "tests/support/modal.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace linkbench {

inline void waitUntil(const std::function<bool()> &done, int timeoutMs, const char *what,
                      const std::function<void()> &state = {})
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) {
            std::fprintf(stderr, "timed out waiting for %s\n", what);
            if (state)
                state();
            std::exit(3);
        }
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

// Starts action and returns the milliseconds until done() first held, checked every millisecond
// also while the action's handler still runs (its waits run the event loop), so that a handler's
// prescribed pauses after the work (the loading window's 200 ms) do not count.
inline qint64 timeUntil(const std::function<void()> &action, const std::function<bool()> &done, const char *what,
                        const std::function<void()> &state = {})
{
    QElapsedTimer clock;
    qint64 at = -1;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (at < 0 && done())
            at = clock.elapsed();
    });
    probe.start(1);
    clock.start();
    action();
    waitUntil([&] { return at >= 0; }, 30000, what, state);
    return at;
}

// A customer with a full account: 8 reports of the type (the shelf shows 7), 3 video categories
// of 4 videos, 12 questions (the page shows 10) with 2 replies each.
inline void seedContent(testenv::TestDatabase &db)
{
    for (int i = 1; i <= 8; ++i)
        db.exec(QStringLiteral("insert into t_magzine values (?, 2, ?, ?, ?)"),
                { i, QStringLiteral("研究报告第%1期").arg(i), QStringLiteral("r/%1.pdf").arg(i),
                  QStringLiteral("http://127.0.0.1/r/%1.html").arg(i) });
    for (int c = 1; c <= 3; ++c) {
        db.exec(QStringLiteral("insert into t_vidtype values (?, ?, 2)"), { c, QStringLiteral("课堂%1").arg(c) });
        for (int v = 1; v <= 4; ++v)
            db.exec(QStringLiteral("insert into t_video values (?, ?, ?, ?, '', ?, ?)"),
                    { c * 10 + v, c, QStringLiteral("视频%1-%2").arg(c).arg(v),
                      QStringLiteral("http://127.0.0.1/v/%1.mp4").arg(c * 10 + v), QString::number(v),
                      QDateTime(QDate(2026, 1, c), QTime(9, v)) });
    }
    int id = 100;
    for (int q = 1; q <= 12; ++q) {
        const int qid = id++;
        const QDateTime at(QDate(2026, 2, q), QTime(10, 0));
        db.exec(QStringLiteral("insert into t_bbs values (?, 0, 2, '', '', ?, '张三', 7, ?, 0)"),
                { qid, QStringLiteral("问题 %1 的内容").arg(q), at });
        for (int r = 1; r <= 2; ++r)
            db.exec(QStringLiteral("insert into t_bbs values (?, ?, 0, ?, '', ?, '分析师', 0, ?, 1)"),
                    { id++, qid, QStringLiteral("答复%1").arg(r), QStringLiteral("回复 %1-%2").arg(q).arg(r),
                      at.addSecs(r * 60) });
    }
}

struct Figures
{
    qint64 connectMs = 0, startMs = 0, loginMs = 0, postMs = 0, newsMs = 0;
    int connectExchanges = 0, startExchanges = 0, loginExchanges = 0, postExchanges = 0, newsExchanges = 0;
};

inline Figures runOnce(int oneWayMs, bool procedures = false)
{
    Figures f;
    DelayForwarder db(quint16(testenv::need("LANYUE_DB_PORT").toUInt()), oneWayMs);
    DelayForwarder web(quint16(testenv::need("LANYUE_HTTP_PORT").toUInt()), oneWayMs);
    testenv::ClientOptions options;
    options.dbPort = db.port();
    options.url = QStringLiteral("placeholder"); // set below, once the web folder has its name
    options.procedures = procedures;
    testenv::StartedClient client(options); // the data module created: it starts connecting
    testenv::StartedClient *c = &client;
    seedContent(c->db);
    c->pf.writePageIni({ QStringLiteral("url=http://127.0.0.1:%1/%2").arg(web.port()).arg(c->web.name()),
                         QStringLiteral("daily=/daily.html") });
    if (!testenv::settle(c->dm->isConnectionOpen()))
        qFatal("no connection through the forwarder");
    QElapsedTimer clock;
    int before = db.exchanges();
    clock.start();
    {
        // What a start-up waits for of the database: its connection made.
        TdmMain fresh(c->pf.path());
        fresh.DataModuleCreate();
        if (!testenv::settle(fresh.isConnectionOpen()))
            qFatal("no second connection");
        f.connectMs = clock.elapsed();
        f.connectExchanges = db.exchanges() - before;
    }
    before = db.exchanges();
    clock.restart();
    c->create(); // the window: banner over the web link, public pages, logged out
    f.startMs = clock.elapsed();
    f.startExchanges = db.exchanges() - before;

    const QString page = qaPagePath(c->pf.path());
    QFile::remove(page);
    auto *videos = c->control<QAbstractItemView>("lstVideo");
    auto *shelf = c->control<QLabel>("lble1");
    before = db.exchanges();
    f.loginMs
        = timeUntil([&] { c->login(); },
                    [&] {
                        return QFileInfo::exists(page) && testenv::readAll(page).count("wen.png") == 10
                            && videos->model() && videos->model()->rowCount() > 0
                            && shelf->text().startsWith(QStringLiteral("研究报告"));
                    },
                    "the login",
                    [&] {
                        std::fprintf(stderr, "page %d questions, videos %d, shelf '%s'\n",
                                     int(testenv::readAll(page).count("wen.png")),
                                     videos->model() ? videos->model()->rowCount() : -1, qPrintable(shelf->text()));
                    });
    f.loginExchanges = db.exchanges() - before;

    {
        testenv::MessageBoxes boxes; // the thanks, closed at once as a customer does
        c->control<QPlainTextEdit>("mmoAsk")->setPlainText(QStringLiteral("新的问题"));
        before = db.exchanges();
        const QByteArray asked = gbk::encode(QStringLiteral("新的问题"));
        f.postMs = timeUntil([&] { QTest::mouseClick(c->control<QPushButton>("btnAsk"), Qt::LeftButton); },
                             [&] { return testenv::readAll(page).contains(asked); }, "the page after posting");
        f.postExchanges = db.exchanges() - before;
    }

    before = db.exchanges();
    clock.restart();
    if (procedures) {
        const QVariantList none;
        testenv::settle(c->dm->callWithToken(QStringLiteral("lanyue_news"), none, TdmMain::Kind::Read));
    } else {
        bool answered = false;
        c->dm->post(QString::fromLatin1(news::kNewsCheckSql), { 7, 2 }, c->w.get(),
                    [&](const QueryResult &, const QString &) { answered = true; });
        waitUntil([&] { return answered; }, 30000, "the news check");
    }
    f.newsMs = clock.elapsed();
    f.newsExchanges = db.exchanges() - before;
    return f;
}

} // namespace linkbench
