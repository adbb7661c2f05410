// The records read from loader.ini (encoded) and page.ini (plain), and the operations that fill them.
#pragma once

#include <QString>

struct TDatabaseSettings
{
    QString dbName;
    QString server;
    QString port; // decimal digits; converted when applied
    QString uName;
    QString password;
};

struct TServerSettings
{
    QString host;
    QString port2; // decimal digits; converted by the download window
    QString username;
    QString password;
};

struct TPageSettings
{
    QString url;
    QString daily;
    QString magzine;
    QString freevideo;
    QString update;
    bool GetMsgFlag = true;
    bool AutoRunFlag = true;
    int MsgInterval = 180; // seconds between checks for replies and reports; 0: no checks
};

inline constexpr auto kLoaderIni = "loader.ini";
inline constexpr auto kPageIni = "page.ini";
inline constexpr auto kPageSection = "page loader";

// Each reads programFolder + the file name. A malformed encoded value throws AppError naming its
// section and key; the fields read before it keep their new values, the later ones their old.
void LoadDatabaseSettings(const QString &programFolder, TDatabaseSettings &out);
void LoadServerSettings(const QString &programFolder, TServerSettings &out);
void LoadPageSettings(const QString &programFolder, TPageSettings &out);

// Why content is not a loader.ini this program can use: a section or a key it reads is missing
// or does not decode, or a port is not a number. Empty when it is one.
QString LoaderIniProblem(const QByteArray &content);

// The settings of the run and the program folder, with one owner (the data module): the
// database and FTP sections of loader.ini and page.ini, each read again only when its Load is
// called. Readers are given a const reference and read its values when they need them; the
// owner is the only writer, of the files as of the values.
class TClientSettings
{
public:
    // programFolder: with a trailing separator; empty means the folder of the program file.
    explicit TClientSettings(const QString &programFolder);

    // The folder of the program file (with a trailing separator): the home of every local file.
    const QString &programFolder() const { return m_programFolder; }
    const TDatabaseSettings &DatabaseSettings() const { return m_database; }
    const TServerSettings &ServerSettings() const { return m_server; }
    const TPageSettings &PageSettings() const { return m_page; }

    // Throw AppError as the functions above do.
    void LoadDatabaseSettings() { ::LoadDatabaseSettings(m_programFolder, m_database); }
    void LoadServerSettings() { ::LoadServerSettings(m_programFolder, m_server); }
    void LoadPageSettings() { ::LoadPageSettings(m_programFolder, m_page); }
    // Writes autoRun into page.ini, then takes it as the run's value. Throws AppError when the
    // file cannot be written; the value stays as it was then.
    void setAutoRun(bool on);

    // Tests and tools: values given instead of read.
    TDatabaseSettings &databaseSettingsForTests() { return m_database; }
    TPageSettings &pageSettingsForTests() { return m_page; }
    TServerSettings &serverSettingsForTests() { return m_server; }

private:
    QString m_programFolder;
    TDatabaseSettings m_database;
    TServerSettings m_server;
    TPageSettings m_page;
};

// Converts a port text; throws AppError with a message that names what it is.
int portNumber(const QString &text, const QString &what);
