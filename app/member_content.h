// What the window shows a member of a customer type: the shelf's reports, the video categories and videos.
#pragma once

#include "reports/report_store.h"
#include "videos/video_store.h"

#include <QCoroTask>
#include <QList>

class TdmMain;

struct TMemberContent
{
    QList<TReport> reports; // the newest first, at most the shelf's count
    QList<TVideoCategory> categories; // by f_id
    QList<VideoData> videos; // the newest f_time first
};

// Reads the three in one statement, one round trip to the server instead of three, with the rows,
// order and limits of the shelf's and the video list's own statements. Throws DatabaseError as
// TdmMain::exec does; the shelf and the list then read on their own, to fail as they always did.
QCoro::Task<TMemberContent> readMemberContent(TdmMain &dm, int customerType, int reportCount);
