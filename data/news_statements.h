// The statement of the news check: the newest reply to a customer's questions and the newest report of a type.
#pragma once

namespace news {

// One statement a check, since what a check costs the server is mostly the statement itself, not
// what it reads. Replies are the rows whose f_pid is one of the customer's questions, reports are
// the rows of t_magzine of the type; the highest id is the newest of each, as on the shelf. The
// aggregate gives exactly one row; f_report_id and f_note are null when the type has no report,
// f_reply when no question has a reply. Questions have ids above 0: a row at id 0 would take every
// question (whose f_pid is 0) for a reply to it. Bound in order: the customer's id, the customer's type.
inline constexpr char kNewsCheckSql[]
    = "select n.f_reply, m.f_id as f_report_id, m.f_note "
      "from (select max(r.f_id) as f_reply from t_bbs q join t_bbs r on r.f_pid=q.f_id "
      "where q.f_cusid=? and q.f_msgtype=0 and q.f_id>0) n "
      "left join t_magzine m on m.f_id=(select max(f_id) from t_magzine where f_type=?)";

// The indexes operators are advised to keep for this statement (and the answer page's).
inline constexpr const char *kRecommendedIndexes[] = {
    "create index ix_bbs_cusid on t_bbs (f_cusid, f_msgtype, f_custime)",
    "create index ix_bbs_pid on t_bbs (f_pid)",
    "create index ix_magzine_type on t_magzine (f_type, f_id)",
};

} // namespace news
