// The format of the answer page "bbsinfo.html": lines, blocks and the preparation of texts.
#pragma once

#include "data/text_util.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringEncoder>

class QIODevice;

// Text of a question or reply as the page shows it: CR LF becomes "<br>", then each space becomes
// two "&nbsp;". Markup is kept on purpose: analysts format their replies with it.
QString prepareQaText(const QString &text);

// "yyyy-mm-dd hh:nn:ss" with hours 00 to 23; a missing time gives the empty text.
QString formatQaTime(const QDateTime &time);

// Writes the page to a device, block by block, in GBK with CR LF line ends. Blocks collect in
// memory until flush(), which the caller runs at the end (and wherever the lines so far must be on
// the device).
class QaPageWriter final
{
    Q_DISABLE_COPY_MOVE(QaPageWriter)

public:
    // programFolder: with a trailing separator; the pictures are referenced by absolute path.
    QaPageWriter(QIODevice &out, const QString &programFolder);

    void writeHead();
    // info and time as read: the writer prepares the text and formats the time.
    void writeQuestion(const QString &info, const QDateTime &time);
    // A title that is not blank stands trimmed between "《" and "》" before the text.
    void writeReply(const QString &title, const QString &info, const QDateTime &time);
    void writeNotice();
    void writeFoot();

    // Encodes the blocks written so far and hands them to the device.
    void flush();
    // False once a write to the device failed.
    bool ok() const { return m_ok; }

private:
    void appendEntry(const QString &start, QLatin1StringView cellStart);
    void appendTimeAndEnd(const QDateTime &time);

    QIODevice &m_out;
    QStringEncoder m_encoder;
    QString m_pending;
    QString m_questionStart;
    QString m_replyStart;
    QString m_noticeStart;
    bool m_ok = true;
};

// One question with its replies, newest reply first, as the page lists them.
struct QaReply
{
    QString title;
    QString info;
    QDateTime time;
};

struct QaQuestion
{
    QString info;
    QDateTime time;
    QList<QaReply> replies;
};

// The whole page for the given questions (newest first); no question gives the notice.
QByteArray renderQaPage(const QString &programFolder, const QList<QaQuestion> &questions);
