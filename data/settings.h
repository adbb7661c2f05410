// The records read from loader.ini (encoded) and page.ini (plain), the operations that fill them,
// and TClientSettings, their one owner.
#pragma once

#include <QFlags>
#include <QObject>
#include <QSaveFile>
#include <QString>

#include <memory>

struct TDatabaseSettings
{
    QString dbName;
    QString server;
    QString port; // decimal digits; converted when applied
    QString uName;
    QString password;
    friend bool operator==(const TDatabaseSettings &, const TDatabaseSettings &) = default;
};

struct TServerSettings
{
    QString host;
    QString port2; // decimal digits; converted by the download window
    QString username;
    QString password;
    friend bool operator==(const TServerSettings &, const TServerSettings &) = default;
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
    friend bool operator==(const TPageSettings &, const TPageSettings &) = default;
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

// The settings of the run and the program folder, with one owner (the data module), in the shape
// of KeePassXC's Config: the owner reads the files and parses them into the records once per read,
// readers hold a const reference and read the values when they use them (never the files), and
// whoever must act on new values connects to changed(). The owner is the only writer, of the files
// as of the values: the sync replaces loader.ini through LoaderIniUpdate, the tray's auto-start
// writes page.ini through setAutoRun.
class TClientSettings final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TClientSettings)

public:
    // What is read apart: loader.ini's database ([ODBC]) and FTP sections, and page.ini.
    enum class Part { Database = 0x1, Server = 0x2, Page = 0x4 };
    Q_DECLARE_FLAGS(Parts, Part)
    Q_FLAG(Parts)
    static constexpr Parts kLoaderIniParts { Part::Database, Part::Server };
    static constexpr Parts kAll { Part::Database, Part::Server, Part::Page };

    class LoaderIniUpdate;

    // programFolder: with a trailing separator; empty means the folder of the program file.
    // Nothing is read until reload().
    explicit TClientSettings(const QString &programFolder, QObject *parent = nullptr);
    ~TClientSettings() override;

    // The folder of the program file (with a trailing separator): the home of every local file.
    const QString &programFolder() const { return m_programFolder; }
    const TDatabaseSettings &DatabaseSettings() const { return m_database; }
    const TServerSettings &ServerSettings() const { return m_server; }
    const TPageSettings &PageSettings() const { return m_page; }

    // Reads the files of parts. A part that reads takes its new values whole; one with a value
    // that does not decode keeps its old values whole. changed() names the parts whose values
    // differ; then AppError names the first part that did not read.
    void reload(Parts parts = kAll);
    // The parts that hold values read from their files at least once (the others their defaults).
    Parts loaded() const { return m_loaded; }

    // Starts replacing loader.ini (the sync): the new file is opened beside the old one at once,
    // so that a folder that refuses it fails before anything is fetched. Throws AppError saying
    // which file when it cannot be opened.
    std::unique_ptr<LoaderIniUpdate> beginLoaderIniUpdate();

    // Writes autoRun into page.ini, then takes it as the run's value. Throws AppError when the
    // file cannot be written; the value stays as it was then.
    void setAutoRun(bool on);

    // Tests and tools: values given instead of read (changed() is not emitted).
    TDatabaseSettings &databaseSettingsForTests() { return m_database; }
    TPageSettings &pageSettingsForTests() { return m_page; }
    TServerSettings &serverSettingsForTests() { return m_server; }

Q_SIGNALS:
    // The values of parts are new: a reload read other values, the sync wrote another loader.ini,
    // setAutoRun changed the switch. Emitted on the owner's thread, after the values changed.
    void changed(TClientSettings::Parts parts);

private:
    QString m_programFolder;
    TDatabaseSettings m_database;
    TServerSettings m_server;
    TPageSettings m_page;
    Parts m_loaded;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TClientSettings::Parts)

// A new loader.ini on its way in, from beginLoaderIniUpdate(). Dropped without commit(), it
// leaves loader.ini and the values as they were.
class TClientSettings::LoaderIniUpdate final
{
    Q_DISABLE_COPY_MOVE(LoaderIniUpdate)

public:
    ~LoaderIniUpdate();
    // Puts content in place of loader.ini in one step and reads it: the new database section
    // takes effect for the data module's next connection, the new FTP section for the next
    // download (changed()). Throws AppError, with loader.ini and the values as they were, when
    // content is not a loader.ini this program can use (LoaderIniProblem) or cannot be written.
    void commit(const QByteArray &content);

private:
    friend class TClientSettings;
    explicit LoaderIniUpdate(TClientSettings &owner);

    TClientSettings &m_owner;
    QSaveFile m_file;
};

// Converts a port text; throws AppError with a message that names what it is.
int portNumber(const QString &text, const QString &what);
