// TVideoStore: the videos of t_video and their categories in t_vidtype as the video list reads them.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>

class TdmMain;
struct QueryResult;

// One row of t_video, the record each item of lstVideo carries; url is played, type picks the
// item's group.
struct VideoData
{
    qint32 id = 0;
    qint32 type = 0; // f_type: the f_id of the video's category in t_vidtype
    QString title; // f_note: the caption under the picture
    QString index;
    QString file;
    QString url; // the address handed to the player
};

// One row of t_vidtype.
struct TVideoCategory
{
    qint32 id = 0;
    QString name; // the header of the category's group
};

class TVideoStore final
{
public:
    explicit TVideoStore(TdmMain &dm)
        : m_dm(dm)
    { }

    // The videos of the customer type's categories, newest f_time first. Throws DatabaseError as
    // TdmMain::exec does, as does categories.
    QCoro::Task<QList<VideoData>> videos(int customerType);
    // The customer type's categories, in the order of their f_id.
    QCoro::Task<QList<TVideoCategory>> categories(int customerType);

    // The records of rows in the columns of videos()'s and categories()'s statements.
    static QList<VideoData> videosOf(const QueryResult &rows);
    static QList<TVideoCategory> categoriesOf(const QueryResult &rows);
    // videos() and categories() as parts of one statement that reads several contents in one
    // round trip, as TReportStore::newestPart: f_part, f_seq, then the statement's columns padded
    // with nulls to six. Bound: the type.
    static QString videosPart(int part);
    static QString categoriesPart(int part);

private:
    TdmMain &m_dm;
};
