// Reading loader.ini and page.ini into their records, and their owner TClientSettings.
#include "data/settings.h"

#include "data/app_error.h"
#include "data/config_codec.h"
#include "data/ini_file.h"

#include <QCoreApplication>
#include <QList>

#include <optional>
#include <type_traits>
#include <utility>

namespace {

using Fields = QList<std::pair<const char *, QString *>>;

// The keys of the two sections of loader.ini, each with the field it fills.
Fields databaseFields(TDatabaseSettings &db)
{
    // The pointers point into db, so the list must not outlive it; the order is the order the keys
    // are read, and so which bad key an error names first.
    return { { "dbName", &db.dbName },
             { "server", &db.server },
             { "port", &db.port },
             { "uName", &db.uName },
             { "password", &db.password } };
}

// Both sections have a key named password; they stay apart because each list is read only under
// its own section.
Fields serverFields(TServerSettings &ftp)
{
    return {
        { "host", &ftp.host }, { "port2", &ftp.port2 }, { "username", &ftp.username }, { "password", &ftp.password }
    };
}

// The decoder's own message is kept in parentheses after the section's plain name and the key, so
// the user learns where the bad value sits.
QString decodeValue(const QString &plainSection, const char *key, const QString &raw)
{
    try {
        return DecodeSetting(raw);
    } catch (const AppError &e) {
        throw AppError(QStringLiteral("loader.ini 中 [%1] 的 %2 不是有效的编码值 (%3)")
                           .arg(plainSection, QLatin1String(key), e.text()));
    }
}

// Names are stored encoded, so the section and each key are encoded before the lookup; a missing
// key reads as an empty string and goes to the decoder like any other.
void loadEncodedSection(const QString &programFolder, const QString &plainSection, const Fields &fields)
{
    const IniFile ini(programFolder + QLatin1String(kLoaderIni));
    const QString section = EncodeSetting(plainSection);
    for (const auto &[key, field] : fields)
        *field = decodeValue(plainSection, key, ini.readString(section, EncodeSetting(QLatin1String(key)), QString()));
}

// Throws AppError naming the first key of the section that is missing or does not decode.
void decodeWholeSection(const QByteArray &content, const QString &plainSection, const Fields &fields)
{
    const QString section = EncodeSetting(plainSection);
    for (const auto &[key, field] : fields) {
        // Reads bytes in memory rather than the file, so content can be judged before it is
        // written; nullopt tells a missing key from an empty value.
        const std::optional<QString> raw = IniFile::find(content, section, EncodeSetting(QLatin1String(key)));
        if (!raw)
            throw AppError(QStringLiteral("loader.ini 中缺少 [%1] 的 %2").arg(plainSection, QLatin1String(key)));
        *field = decodeValue(plainSection, key, *raw);
    }
}

} // namespace

void LoadDatabaseSettings(const QString &programFolder, TDatabaseSettings &out)
{
    loadEncodedSection(programFolder, QStringLiteral("ODBC"), databaseFields(out));
}

void LoadServerSettings(const QString &programFolder, TServerSettings &out)
{
    loadEncodedSection(programFolder, QStringLiteral("FTP"), serverFields(out));
}

// Decodes into throwaway records, so nothing of the owner changes; only AppError is turned into a
// text, and the first one ends the check.
QString LoaderIniProblem(const QByteArray &content)
{
    try {
        TDatabaseSettings db;
        decodeWholeSection(content, QStringLiteral("ODBC"), databaseFields(db));
        TServerSettings ftp;
        decodeWholeSection(content, QStringLiteral("FTP"), serverFields(ftp));
        // Ports are checked only after both sections decoded, so a missing key is reported before
        // a bad port; the numbers themselves are dropped.
        portNumber(db.port, QStringLiteral("loader.ini 中的数据库端口"));
        portNumber(ftp.port2, QStringLiteral("loader.ini 中的 FTP 端口"));
    } catch (const AppError &e) {
        return e.text();
    }
    return {};
}

void LoadPageSettings(const QString &programFolder, TPageSettings &out)
{
    const IniFile ini(programFolder + QLatin1String(kPageIni));
    const QString s = QLatin1String(kPageSection);
    out.url = ini.readString(s, QStringLiteral("url"));
    out.magzine = ini.readString(s, QStringLiteral("magzine"));
    out.daily = ini.readString(s, QStringLiteral("daily"));
    out.freevideo = ini.readString(s, QStringLiteral("freevideo"));
    out.update = ini.readString(s, QStringLiteral("update"));
    out.GetMsgFlag = ini.readSwitch(s, QStringLiteral("getMsg"), true);
    out.AutoRunFlag = ini.readSwitch(s, QStringLiteral("autoRun"), true);
    // Whole seconds; anything else (missing, empty, negative, not a number) keeps the default.
    bool ok = false;
    const int interval = ini.readString(s, QStringLiteral("msgInterval")).trimmed().toInt(&ok);
    // For example, " 90 " gives 90, while "-5" or "abc" gives the default of a fresh
    // TPageSettings.
    out.MsgInterval = ok && interval >= 0 ? interval : TPageSettings().MsgInterval;
}

int portNumber(const QString &text, const QString &what)
{
    if (text.trimmed().isEmpty())
        throw AppError(QStringLiteral("%1未设置").arg(what));
    bool ok = false;
    // Base 10 only, so "0x50" fails; 65536 is out of range and throws, as does any text that is
    // not a whole number.
    const int port = text.trimmed().toInt(&ok, 10);
    if (!ok || port < 0 || port > 65535)
        throw AppError(QStringLiteral("%1 \"%2\" 不是有效的端口号").arg(what, text));
    return port;
}

TClientSettings::TClientSettings(const QString &programFolder, QObject *parent)
    : QObject(parent)
    , m_programFolder(programFolder.isEmpty() ? QCoreApplication::applicationDirPath() : programFolder)
{
    if (!m_programFolder.endsWith(u'/'))
        m_programFolder += u'/';
}

TClientSettings::~TClientSettings() = default;

void TClientSettings::reload(Parts parts)
{
    Parts differ;
    std::optional<AppError> unread;
    // Read into a fresh record, taken only when the whole part read.
    const auto take = [&](Part part, auto &values, auto load) {
        if (!parts.testFlag(part))
            return;
        // A default-built record of the same type, so a half-read part never reaches the owner's
        // values.
        std::remove_reference_t<decltype(values)> read;
        try {
            load(m_programFolder, read);
        } catch (const AppError &e) {
            if (!unread)
                unread = e;
            return;
        }
        m_loaded |= part;
        if (read == values)
            return;
        values = std::move(read);
        differ |= part;
    };
    take(Part::Database, m_database, ::LoadDatabaseSettings);
    take(Part::Server, m_server, ::LoadServerSettings);
    take(Part::Page, m_page, ::LoadPageSettings);
    // changed() is emitted before the error is rethrown, so the parts that did read are announced
    // even when another failed.
    if (differ)
        Q_EMIT changed(differ);
    if (unread)
        throw *unread;
}

std::unique_ptr<TClientSettings::LoaderIniUpdate> TClientSettings::beginLoaderIniUpdate()
{
    return std::unique_ptr<LoaderIniUpdate>(new LoaderIniUpdate(*this));
}

void TClientSettings::setAutoRun(bool on)
{
    // The file is written first, so a throw leaves m_page untouched; an equal value still writes
    // the file but emits nothing.
    IniFile(m_programFolder + QLatin1String(kPageIni))
        .writeSwitch(QLatin1String(kPageSection), QStringLiteral("autoRun"), on);
    if (m_page.AutoRunFlag == on)
        return;
    m_page.AutoRunFlag = on;
    Q_EMIT changed(Part::Page);
}

TClientSettings::LoaderIniUpdate::LoaderIniUpdate(TClientSettings &owner)
    : m_owner(owner)
    , m_file(owner.programFolder() + QLatin1String(kLoaderIni))
{
    // Opening here makes beginLoaderIniUpdate fail before anything is fetched when the folder
    // refuses the new file.
    if (!m_file.open(QIODevice::WriteOnly))
        throw AppError(QStringLiteral("无法写入文件 %1: %2").arg(m_file.fileName(), m_file.errorString()));
}

TClientSettings::LoaderIniUpdate::~LoaderIniUpdate() = default; // QSaveFile drops what was not committed

void TClientSettings::LoaderIniUpdate::commit(const QByteArray &content)
{
    // The owner never writes a file it could not read back at the next start.
    const QString problem = LoaderIniProblem(content);
    if (!problem.isEmpty()) {
        m_file.cancelWriting();
        throw AppError(problem);
    }
    // A short write or a failed commit throws; after success the owner rereads both loader.ini
    // parts from disk, so the values and changed() follow the file.
    if (m_file.write(content) != content.size() || !m_file.commit())
        throw AppError(QStringLiteral("无法写入文件 %1: %2").arg(m_file.fileName(), m_file.errorString()));
    // Read back from the file, as the next start reads it.
    m_owner.reload(kLoaderIniParts);
}
