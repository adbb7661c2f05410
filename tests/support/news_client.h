// A client logged in as customer 7 with a question and a report, whose news checks run when the test says.
#pragma once

#include "data/gbk.h"
#include "data/news_watch.h"
#include "tests/support/client.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace testenv {

struct NewsClient : StartedClient
{
    NewsClient()
        : StartedClient({ .pageLines = { QStringLiteral("msgInterval=0") } })
    {
        db.exec(
            QStringLiteral("insert into t_bbs values (1,0,2,'','','大盘怎么看？','张三',7,'2025-01-01 10:00:00',0)"));
        db.exec(QStringLiteral("insert into t_magzine values (1, 2, '内参第1期', '/a.pdf', 'http://x/a')"));
        create();
        login();
        require(w->CurrentUser().LoggedIn, "customer 7 is logged in");
        // The interval is off in page.ini: checks run when the test says.
        news().configure(TNewsWatch::kDefaultIntervalSeconds, true);
        require(check(), "the baseline check ends");
    }
    TNewsWatch &news() { return *control<TNewsWatch>("news"); }
    // One check, waited for; false when none could start or it did not end.
    bool check()
    {
        QSignalSpy done(&news(), &TNewsWatch::checkDone);
        return news().check() && done.wait(10000);
    }
    QString answerPage() const
    {
        QFile f(pf.file(QStringLiteral("bbsinfo.html")));
        return f.open(QIODevice::ReadOnly) ? gbk::decode(f.readAll()) : QString();
    }
    // The analysts answer the question; a new report of the customer's type comes out.
    void replyArrives()
    {
        db.exec(QStringLiteral("insert into t_bbs values (2,1,2,'','','逢低布局','分析师',0,'2025-01-02 10:00:00',1)"));
    }
    void reportArrives()
    {
        db.exec(QStringLiteral("insert into t_magzine values (2, 2, '内参第2期', '/b.pdf', 'http://x/b')"));
    }
    void logout() { QTest::mouseClick(control<QToolButton>("btnLogout"), Qt::LeftButton); }
};

} // namespace testenv
