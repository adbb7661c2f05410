// IniFile: profile-file reading and single-key writing.
#include "data/ini_file.h"

#include "data/app_error.h"
#include "data/gbk.h"

#include <QFile>
#include <QSaveFile>

namespace {

// One line as parse sorts it; Other covers blank lines, comments, a header without "]" and a line
// with no key before "=".
struct ParsedLine
{
    enum Kind { Other, Section, Entry } kind = Other;
    QString name; // section name or key, trimmed
    QString value; // entry value, trimmed
};

// Decodes the bytes as GBK before trimming, so keys and sections compare as text. Example: the
// bytes of `  Host = "db1" ` give Entry, name "Host", value db1.
ParsedLine parse(const QByteArray &raw)
{
    ParsedLine p;
    const QString line = gbk::decode(raw).trimmed();
    if (line.isEmpty() || line.startsWith(u';'))
        return p;
    if (line.startsWith(u'[')) {
        const qsizetype close = line.indexOf(u']');
        if (close > 0) {
            p.kind = ParsedLine::Section;
            p.name = line.mid(1, close - 1).trimmed();
        }
        return p;
    }
    const qsizetype eq = line.indexOf(u'=');
    // No "=" at all, or "=" as the first character (an empty key): the line is Other.
    if (eq <= 0)
        return p;
    p.kind = ParsedLine::Entry;
    p.name = line.left(eq).trimmed();
    QString value = line.mid(eq + 1).trimmed();
    // One pair of matching quotes is stripped; a lone quote or mismatched ends such as 'a" are
    // kept as they stand.
    if (value.size() >= 2
        && ((value.startsWith(u'"') && value.endsWith(u'"')) || (value.startsWith(u'\'') && value.endsWith(u'\''))))
        value = value.mid(1, value.size() - 2);
    p.value = value;
    return p;
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

// The lines of content without their line breaks; a byte-order mark at the start is left out
// and told through bom, the line break the file uses through eol.
QList<QByteArray> splitLines(QByteArray content, QByteArray *eol, bool *bom)
{
    // The mark is left out so the first header parses, and reported so that writeString writes it
    // back.
    const bool hasBom = content.startsWith(kUtf8Bom);
    if (hasBom)
        content.remove(0, 3);
    if (bom)
        *bom = hasBom;
    // CRLF when the file has any CRLF or no line break at all (an empty or one-line file);
    // otherwise LF.
    if (eol)
        *eol = (content.contains("\r\n") || !content.contains('\n')) ? QByteArray("\r\n") : QByteArray("\n");
    if (content.isEmpty())
        return {};
    QList<QByteArray> lines = content.split('\n');
    for (QByteArray &l : lines) {
        if (l.endsWith('\r'))
            l.chop(1);
    }
    // Without this, writing the lines back with eol after each would add a blank line every time.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // the final line break
    return lines;
}

} // namespace

IniFile::IniFile(QString path)
    : m_path(std::move(path))
{ }

QByteArray IniFile::readAll() const
{
    QFile f(m_path);
    // A missing or unreadable file reads as empty: every lookup gives its default.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The first matching key wins; a section name that stands twice is searched in both places, since
// each header sets inSection again.
std::optional<QString> IniFile::find(const QByteArray &content, const QString &section, const QString &key)
{
    bool inSection = false;
    for (const QByteArray &raw : splitLines(content, nullptr, nullptr)) {
        const ParsedLine p = parse(raw);
        if (p.kind == ParsedLine::Section)
            inSection = sameName(p.name, section);
        else if (inSection && p.kind == ParsedLine::Entry && sameName(p.name, key))
            return p.value;
    }
    return std::nullopt;
}

QString IniFile::readString(const QString &section, const QString &key, const QString &defaultValue) const
{
    return find(readAll(), section, key).value_or(defaultValue);
}

// "$1F" and "0x1f" are hexadecimal, anything else decimal; 0 is false, any other number true. Text
// that is no number ("yes", empty) gives defaultValue.
bool IniFile::parseSwitch(const QString &text, bool defaultValue)
{
    QString t = text.trimmed();
    bool ok = false;
    qlonglong v = 0;
    if (t.startsWith(u'$'))
        v = t.mid(1).toLongLong(&ok, 16);
    else if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = t.mid(2).toLongLong(&ok, 16);
    else
        v = t.toLongLong(&ok, 10);
    if (!ok)
        return defaultValue;
    return v != 0;
}

bool IniFile::readSwitch(const QString &section, const QString &key, bool defaultValue) const
{
    return parseSwitch(readString(section, key, QString()), defaultValue);
}

void IniFile::writeString(const QString &section, const QString &key, const QString &value)
{
    QByteArray eol;
    bool bom = false;
    QList<QByteArray> lines = splitLines(readAll(), &eol, &bom);
    const QByteArray entry = gbk::encode(key) + '=' + gbk::encode(value);

    qsizetype sectionAt = -1; // index of the header line of the (first) matching section
    qsizetype lastEntryOfSection = -1;
    bool replaced = false;
    bool inSection = false;
    // Only the first matching section is used: the loop ends at the header after it or at the
    // first replaced key.
    for (qsizetype i = 0; i < lines.size() && !replaced; ++i) {
        const ParsedLine p = parse(lines.at(i));
        if (p.kind == ParsedLine::Section) {
            if (inSection)
                break; // past the end of our section
            inSection = sameName(p.name, section);
            if (inSection) {
                sectionAt = i;
                // Starting at the header puts a new key directly under it when the section has no
                // entries.
                lastEntryOfSection = i;
            }
        } else if (inSection) {
            if (p.kind == ParsedLine::Entry && sameName(p.name, key)) {
                lines[i] = entry;
                replaced = true;
            } else if (!lines.at(i).trimmed().isEmpty()) {
                lastEntryOfSection = i;
            }
        }
    }
    if (!replaced) {
        if (sectionAt >= 0) {
            lines.insert(lastEntryOfSection + 1, entry);
        } else {
            // One blank line before a new section, unless the file is empty or already ends with
            // one.
            if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
                lines.append(QByteArray());
            lines.append('[' + gbk::encode(section) + ']');
            lines.append(entry);
        }
    }

    QByteArray out = bom ? QByteArray(kUtf8Bom) : QByteArray();
    for (const QByteArray &l : std::as_const(lines))
        out += l + eol;

    // QSaveFile replaces the file only on commit, so a failed write leaves the old content in
    // place.
    QSaveFile f(m_path);
    if (!f.open(QIODevice::WriteOnly) || f.write(out) != out.size() || !f.commit())
        throw AppError(QStringLiteral("无法写入文件 %1: %2").arg(m_path, f.errorString()));
}
