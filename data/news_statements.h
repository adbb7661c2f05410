// The two statements of the news check: the newest reply to a customer's questions, the newest report of a type.
#pragma once

namespace news {

// Replies are the rows whose f_pid is one of the customer's questions; the highest id is the newest.
inline constexpr char kNewestReplySql[] = "select max(r.f_id) as f_max from t_bbs q join t_bbs r on r.f_pid=q.f_id "
                                          "where q.f_cusid=? and q.f_msgtype=0";
// Higher report ids are newer, as on the shelf.
inline constexpr char kNewestReportSql[] = "select f_id, f_note from t_magzine where f_type=? "
                                           "order by f_id desc limit 0,1";

// The indexes operators are advised to keep for these statements (and the answer page's).
inline constexpr const char *kRecommendedIndexes[] = {
    "create index ix_bbs_cusid on t_bbs (f_cusid, f_msgtype, f_custime)",
    "create index ix_bbs_pid on t_bbs (f_pid)",
    "create index ix_magzine_type on t_magzine (f_type, f_id)",
};

} // namespace news
