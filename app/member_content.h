// What the window shows a member of a customer type: the shelf's reports, the video categories and videos.
#pragma once

#include "reports/report_store.h"
#include "videos/video_store.h"

#include <QCoroTask>
#include <QList>

class TdmMain;
class TQaController;
class TReportShelf;
class TVideoLibrary;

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

// Fills what a member sees: the shelf and the video list from one statement (should it fail, each
// reads on its own and fails in its own way: the shelf quietly, the categories with a message),
// then the answer page. The subsystems outlive it.
class TMemberContentLoader final
{
public:
    TMemberContentLoader(TdmMain &dm, TReportShelf &shelf, TVideoLibrary &videos, TQaController &qa)
        : m_dm(dm)
        , m_shelf(shelf)
        , m_videos(videos)
        , m_qa(qa)
    { }
    QCoro::Task<> load(int customerType, qlonglong customerId);

private:
    TdmMain &m_dm;
    TReportShelf &m_shelf;
    TVideoLibrary &m_videos;
    TQaController &m_qa;
};
