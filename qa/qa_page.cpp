// The answer page's lines, written in GBK with CR LF exactly as the page format lays them out.
#include "qa/qa_page.h"

#include <QBuffer>
#include <QIODevice>

namespace {

const QString kCrLf = QStringLiteral("\r\n");

QString line(int spaces, const QString &text)
{
    return QString(spaces, u' ') + text + kCrLf;
}

} // namespace

// Appends text prepared for the page: one pass over the text, copying the runs between the
// characters that change, as a page holds hundreds of texts.
static void appendPrepared(QString &out, QStringView text)
{
    const char16_t *p = text.utf16();
    const qsizetype n = text.size();
    qsizetype run = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (p[i] == u' ') {
            out += text.sliced(run, i - run);
            out += QLatin1StringView("&nbsp;&nbsp;");
            run = i + 1;
        } else if (p[i] == u'\r' && i + 1 < n && p[i + 1] == u'\n') {
            out += text.sliced(run, i - run);
            out += QLatin1StringView("<br>");
            run = i + 2;
            ++i;
        }
    }
    out += text.sliced(run);
}

QString prepareQaText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    appendPrepared(out, text);
    return out;
}

// Appends "yyyy-mm-dd hh:nn:ss" by hand: QDateTime::toString parses its format at every call.
static void appendTime(QString &out, const QDateTime &time)
{
    if (!time.isValid())
        return;
    const QDate d = time.date();
    const QTime t = time.time();
    char16_t text[19];
    auto two = [&](int at, int v) {
        text[at] = char16_t(u'0' + v / 10 % 10);
        text[at + 1] = char16_t(u'0' + v % 10);
    };
    two(0, d.year() / 100);
    two(2, d.year() % 100);
    text[4] = u'-';
    two(5, d.month());
    text[7] = u'-';
    two(8, d.day());
    text[10] = u' ';
    two(11, t.hour());
    text[13] = u':';
    two(14, t.minute());
    text[16] = u':';
    two(17, t.second());
    out += QStringView(text, 19);
}

QString formatQaTime(const QDateTime &time)
{
    QString out;
    appendTime(out, time);
    return out;
}

QaPageWriter::QaPageWriter(QIODevice &out, const QString &programFolder)
    : m_out(out)
    , m_encoder("GBK")
{
    auto entryStart = [&](const char *picture) {
        return line(6, QStringLiteral("<table border=0 width=100%><tr>"))
            + line(8, QStringLiteral("<td width=7% align=left valign=top>"))
            + line(10,
                   QStringLiteral("<img src=\"") + programFolder + QLatin1String(picture)
                       + QStringLiteral("\" width=20 height=20></td>"))
            + QString(8, u' ');
    };
    m_questionStart = entryStart("wen.png");
    m_replyStart = entryStart("da.png");
    m_noticeStart = entryStart("jinggao.png");
    m_pending.reserve(64 * 1024);
}

void QaPageWriter::flush()
{
    if (m_pending.isEmpty())
        return;
    // ASCII is the same in GBK and makes up most of the page: only the other runs go to the codec.
    const char16_t *p = reinterpret_cast<const char16_t *>(m_pending.constData());
    const qsizetype n = m_pending.size();
    QByteArray bytes(m_encoder.requiredSpace(n), Qt::Uninitialized);
    char *out = bytes.data();
    for (qsizetype i = 0; i < n;) {
        if (p[i] < 0x80) {
            *out++ = char(p[i++]);
            continue;
        }
        qsizetype j = i;
        while (j < n && p[j] >= 0x80)
            ++j;
        out = m_encoder.appendToBuffer(out, QStringView(p + i, j - i));
        i = j;
    }
    bytes.truncate(out - bytes.data());
    m_pending.resize(0); // keeps its capacity for the next blocks
    if (m_out.write(bytes) != bytes.size())
        m_ok = false;
}

void QaPageWriter::writeHead()
{
    m_pending += line(0, QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\">"))
        + line(0, QStringLiteral("<head>"))
        + line(2, QStringLiteral("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\" />"))
        + line(2, QStringLiteral("<title>BBS信息列表</title>"))
        + line(2, QStringLiteral("<link rel=\"stylesheet\" href=\"/iknow_base.css\" type=\"text/css\" />"))
        + line(0, QStringLiteral("</head>")) + line(0, QStringLiteral("<body>"))
        + line(2, QStringLiteral("<table width=\"495\" border=\"0\">")) + line(4, QStringLiteral("<tr><td>"));
}

void QaPageWriter::appendEntry(const QString &start, QLatin1StringView cellStart)
{
    m_pending += start;
    m_pending += cellStart;
}

void QaPageWriter::appendTimeAndEnd(const QDateTime &time)
{
    m_pending += u'[';
    appendTime(m_pending, time);
    m_pending += QLatin1StringView("]</font><br></td></tr>\r\n      </table>\r\n");
}

void QaPageWriter::writeQuestion(const QString &info, const QDateTime &time)
{
    appendEntry(m_questionStart, QLatin1StringView("<td width=93% align=left><font size=2px color=008000>"));
    appendPrepared(m_pending, info);
    appendTimeAndEnd(time);
}

void QaPageWriter::writeReply(const QString &title, const QString &info, const QDateTime &time)
{
    appendEntry(m_replyStart,
                QLatin1StringView("<td width=93% align=left bgcolor=f9f9f9><font size=2px color=000080>"));
    const QStringView trimmed = trimmedOfControls(title);
    if (!trimmed.isEmpty()) {
        m_pending += u'《';
        appendPrepared(m_pending, trimmed);
        m_pending += u'》';
    }
    appendPrepared(m_pending, info);
    appendTimeAndEnd(time);
}

void QaPageWriter::writeNotice()
{
    m_pending += m_noticeStart;
    m_pending += QStringLiteral(
        "<td width=93% align=left><font size=3px color=ff0000>您还没有发布在线互动信息</font><br></td></tr>\r\n"
        "      </table>\r\n");
}

void QaPageWriter::writeFoot()
{
    m_pending += line(4, QStringLiteral("</td></tr>")) + line(2, QStringLiteral("</table>"))
        + line(0, QStringLiteral("</body>")) + line(0, QStringLiteral("</html>"));
}

QByteArray renderQaPage(const QString &programFolder, const QList<QaQuestion> &questions)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QaPageWriter writer(buffer, programFolder);
    writer.writeHead();
    if (questions.isEmpty())
        writer.writeNotice();
    for (const QaQuestion &q : questions) {
        writer.writeQuestion(q.info, q.time);
        for (const QaReply &r : q.replies)
            writer.writeReply(r.title, r.info, r.time);
    }
    writer.writeFoot();
    writer.flush();
    buffer.close();
    return bytes;
}
