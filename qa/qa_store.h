// The questions and replies in t_bbs: generating the answer page from them and posting a question.
#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <functional>

class TdmMain;
struct TCurrentUser;

// Called before each statement of a page refresh with its number (from 1) and its text, on the
// database thread; tests use it to count statements or to break the connection as one goes out.
using QaQueryHook = std::function<void(int number, const QString &sql)>;

// ProgramFolder + "bbsinfo.html": the same path string is given to the browser.
QString qaPagePath(const QString &programFolder);

// Writes the answer page of the customer (f_id of t_customer) into
// dm.programFolder() + "bbsinfo.html", anew. Throws AppError when the file cannot be created or its
// head cannot be written; no statement has run then. One statement reads the questions and their
// replies on the database thread; the page is written from its rows. A database error (or a failed
// write) ends the page after its head: the file holds the lines up to there and the error's text is
// returned. Returns the empty text when the page is complete. The file is closed on return.
QCoro::Task<QString> WriteQaPage(TdmMain &dm, qlonglong customerId, QaQueryHook hook = {});

// "yyyy-mm-dd hh:nn:ss" of the client's clock, the stamp of a question.
QString questionStamp(const QDateTime &now);

// Stores a question as a new row of t_bbs and returns its f_id: the customer's id, name and
// type, the title name + stamp + "提问", the text trimmed of spaces and control characters.
// Two clients may take the same next id at once; the one whose insert meets the duplicate key
// takes a fresh id and tries again (a few times) so that no question is lost. Throws AppError on
// a database error, and before anything is sent when the text holds characters GBK cannot hold
// (named in the message) or when the next id is beyond what t_bbs.f_id holds.
QCoro::Task<qlonglong> PostQuestion(TdmMain &dm, TCurrentUser user, QString text, QDateTime now);

// Test seam: runs between taking the next id and the insert, with that id; empty removes it.
void setBeforeQuestionInsertForTests(std::function<void(qlonglong id)> hook);
