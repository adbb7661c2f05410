// A small INI reader/writer with Windows profile-file semantics over GBK bytes.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Section and key names match without regard to case; writing one key rewrites only that
// line (or adds it), leaving every other byte of the file as it was. Writes go to a new file
// that replaces the old one, so a crash never leaves half a file. A UTF-8 byte-order mark at
// the start is not part of the first line, and a write keeps it.
class IniFile
{
public:
    explicit IniFile(QString path);

    const QString &path() const { return m_path; }

    // A missing file reads as a file without sections.
    QString readString(const QString &section, const QString &key, const QString &defaultValue = {}) const;
    // Decimal, or hexadecimal after "0x", "0X" or "$"; 0 is false, any other number true,
    // anything else (missing, empty, not a number) the default.
    bool readSwitch(const QString &section, const QString &key, bool defaultValue) const;

    // Creates the file and the section when missing. Throws AppError when the file cannot be written.
    void writeString(const QString &section, const QString &key, const QString &value);
    void writeSwitch(const QString &section, const QString &key, bool value)
    {
        writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
    }

    // Parses the text of a switch as above; exposed for tests and callers with their own text.
    static bool parseSwitch(const QString &text, bool defaultValue);

    // The value of key in section of an INI text held in memory; nullopt when there is none.
    static std::optional<QString> find(const QByteArray &content, const QString &section, const QString &key);

private:
    QByteArray readAll() const;

    QString m_path;
};
