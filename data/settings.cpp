// Reading loader.ini and page.ini into their records.
#include "settings.h"

#include "app_error.h"
#include "config_codec.h"
#include "ini_file.h"

#include <utility>

namespace {

void loadEncodedSection(const QString &programFolder, const QString &plainSection,
                        std::initializer_list<std::pair<const char *, QString *>> fields)
{
    const IniFile ini(programFolder + QLatin1String(kLoaderIni));
    const QString section = EncodeSetting(plainSection);
    for (const auto &[key, field] : fields) {
        const QString raw = ini.readString(section, EncodeSetting(QLatin1String(key)), QString());
        try {
            *field = DecodeSetting(raw);
        } catch (const AppError &e) {
            throw AppError(QStringLiteral("loader.ini 中 [%1] 的 %2 不是有效的编码值 (%3)")
                               .arg(plainSection, QLatin1String(key), e.text()));
        }
    }
}

} // namespace

void LoadDatabaseSettings(const QString &programFolder, TDatabaseSettings &out)
{
    loadEncodedSection(programFolder, QStringLiteral("ODBC"),
                       { { "dbName", &out.dbName },
                         { "server", &out.server },
                         { "port", &out.port },
                         { "uName", &out.uName },
                         { "password", &out.password } });
}

void LoadServerSettings(const QString &programFolder, TServerSettings &out)
{
    loadEncodedSection(programFolder, QStringLiteral("FTP"),
                       { { "host", &out.host },
                         { "port2", &out.port2 },
                         { "username", &out.username },
                         { "password", &out.password } });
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
}

int portNumber(const QString &text, const QString &what)
{
    if (text.trimmed().isEmpty())
        throw AppError(QStringLiteral("%1未设置").arg(what));
    bool ok = false;
    const int port = text.trimmed().toInt(&ok, 10);
    if (!ok || port < 0 || port > 65535)
        throw AppError(QStringLiteral("%1 \"%2\" 不是有效的端口号").arg(what, text));
    return port;
}
