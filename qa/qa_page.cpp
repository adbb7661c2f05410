// The answer page's lines, written in GBK with CR LF exactly as the page format lays them out.
#include "qa_page.h"

#include <QBuffer>
#include <QIODevice>

namespace {

const QString kCrLf = QStringLiteral("\r\n");

QString line(int spaces, const QString &text)
{
    return QString(spaces, u' ') + text + kCrLf;
}

} // namespace

QString prepareQaText(const QString &text)
{
    QString out = text;
    out.replace(kCrLf, QStringLiteral("<br>"));
    out.replace(u' ', QStringLiteral("&nbsp;&nbsp;"));
    return out;
}

QString trimSpacesAndControls(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 0x20)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 0x20)
        --end;
    return text.mid(begin, end - begin);
}

QString formatQaTime(const QDateTime &time)
{
    if (!time.isValid())
        return {};
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString replyText(const QString &title, const QString &info)
{
    const QString trimmed = trimSpacesAndControls(title);
    if (trimmed.isEmpty())
        return info;
    return QStringLiteral("《") + trimmed + QStringLiteral("》") + info;
}

QaPageWriter::QaPageWriter(QIODevice &out, const QString &programFolder)
    : m_out(out)
    , m_programFolder(programFolder)
    , m_encoder("GBK")
{ }

void QaPageWriter::write(const QString &lines)
{
    const QByteArray bytes = m_encoder.encode(lines);
    if (m_out.write(bytes) != bytes.size())
        m_ok = false;
}

void QaPageWriter::writeHead()
{
    write(line(0, QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\">")) + line(0, QStringLiteral("<head>"))
          + line(2, QStringLiteral("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\" />"))
          + line(2, QStringLiteral("<title>BBS信息列表</title>"))
          + line(2, QStringLiteral("<link rel=\"stylesheet\" href=\"/iknow_base.css\" type=\"text/css\" />"))
          + line(0, QStringLiteral("</head>")) + line(0, QStringLiteral("<body>"))
          + line(2, QStringLiteral("<table width=\"495\" border=\"0\">")) + line(4, QStringLiteral("<tr><td>")));
}

void QaPageWriter::writeEntry(const char *picture, const QString &cell)
{
    write(line(6, QStringLiteral("<table border=0 width=100%><tr>"))
          + line(8, QStringLiteral("<td width=7% align=left valign=top>"))
          + line(10,
                 QStringLiteral("<img src=\"") + m_programFolder + QLatin1String(picture)
                     + QStringLiteral("\" width=20 height=20></td>"))
          + line(8, cell) + line(6, QStringLiteral("</table>")));
}

void QaPageWriter::writeQuestion(const QString &info, const QDateTime &time)
{
    writeEntry("wen.png",
               QStringLiteral("<td width=93% align=left><font size=2px color=008000>") + prepareQaText(info) + u'['
                   + formatQaTime(time) + u']' + QStringLiteral("</font><br></td></tr>"));
}

void QaPageWriter::writeReply(const QString &title, const QString &info, const QDateTime &time)
{
    writeEntry("da.png",
               QStringLiteral("<td width=93% align=left bgcolor=f9f9f9><font size=2px color=000080>")
                   + prepareQaText(replyText(title, info)) + u'[' + formatQaTime(time) + u']'
                   + QStringLiteral("</font><br></td></tr>"));
}

void QaPageWriter::writeNotice()
{
    writeEntry(
        "jinggao.png",
        QStringLiteral(
            "<td width=93% align=left><font size=3px color=ff0000>您还没有发布在线互动信息</font><br></td></tr>"));
}

void QaPageWriter::writeFoot()
{
    write(line(4, QStringLiteral("</td></tr>")) + line(2, QStringLiteral("</table>"))
          + line(0, QStringLiteral("</body>")) + line(0, QStringLiteral("</html>")));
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
    buffer.close();
    return bytes;
}
