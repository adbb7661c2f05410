// lanyue-loader: the operators' command to write an encoded loader.ini and to read one back.
#include "data/app_error.h"
#include "data/config_codec.h"
#include "data/ini_file.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <functional>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitBadFile = 1; // unreadable or malformed file, or a write that failed
constexpr int kExitUsage = 2;

// Printed as it stands to standard output for -h or --help, with exit status 0; the parser's own
// help text is never used, so the option descriptions given to it stay empty.
const char *const kHelp = R"(Usage:
  lanyue-loader write FILE --db-name N --db-host H --db-port P --db-user U [--db-password W]
                           --ftp-host H --ftp-port P --ftp-user U [--ftp-password W]
                           [--passwords-stdin]
  lanyue-loader show FILE [--show-secrets]

write  Writes FILE anew as an encoded loader.ini for the client: section ODBC (dbName, server,
       port, uName, password) and section FTP (host, port2, username, password), every name
       and value encoded with the client's configuration key, lines ending in CR LF. Serve it
       as /zhongduan/loader.html for the client's "同步参数", or put it beside the program.
show   Prints the plain values of FILE. Passwords are masked unless --show-secrets is given.
       Control characters in a value are printed as escapes (\n, \t, \x1b ...), a backslash
       as \\. A value that is not valid hexadecimal, or whose bytes are no GBK text or hold a
       NUL, is reported with its section and key, and the exit status is 1.

Passwords need not stand on the command line (where other users of the machine can see
them). For each password the first of these that is given is used:
  --db-password W / --ftp-password W
  --passwords-stdin: the first line of standard input is the database password, the second
                     the FTP password
  the environment variables LANYUE_LOADER_DB_PASSWORD / LANYUE_LOADER_FTP_PASSWORD
A password given by none of them is an error; an empty password is given as --db-password "".

Options:
  --db-name N       database name on the MySQL server
  --db-host H       host name or address of the MySQL server
  --db-port P       TCP port of the MySQL server (1-65535)
  --db-user U       MySQL user name
  --db-password W   MySQL password
  --ftp-host H      host name or address of the FTP server
  --ftp-port P      TCP port of the FTP server (1-65535)
  --ftp-user U      FTP user name
  --ftp-password W  FTP password
  --passwords-stdin read the passwords from standard input (see above)
  --show-secrets    show: print passwords in plain text
  -h, --help        this text

Exit status: 0 done, 1 a file could not be read, written or decoded, 2 wrong usage.
)";

// One setting of loader.ini; secret marks a value that show masks unless --show-secrets is given.
struct Entry
{
    const char *section;
    const char *key;
    bool secret;
};

// The entries of loader.ini in the order the client reads them.
const Entry kEntries[] = {
    { "ODBC", "dbName", false }, { "ODBC", "server", false },  { "ODBC", "port", false },
    { "ODBC", "uName", false },  { "ODBC", "password", true }, { "FTP", "host", false },
    { "FTP", "port2", false },   { "FTP", "username", false }, { "FTP", "password", true },
};

// A single buffered stream on standard output, shared by every caller; main flushes it and err()
// before returning.
QTextStream &out()
{
    static QTextStream s(stdout);
    return s;
}

QTextStream &err()
{
    static QTextStream s(stderr);
    return s;
}

// Writes the message and a pointer to --help to standard error, flushes, and returns the usage
// status, so a caller can simply return its result.
int usageError(const QString &message)
{
    err() << "lanyue-loader: " << message << "\n"
          << "Try 'lanyue-loader --help'.\n";
    err().flush();
    return kExitUsage;
}

// A value as one line that cannot act on the terminal: line breaks, escape sequences and other
// control or formatting characters are shown as escapes, and so is the backslash itself.
QString printable(const QString &text)
{
    QString shown;
    static const QHash<QChar, QString> named { { u'\\', QStringLiteral("\\\\") },
                                               { u'\n', QStringLiteral("\\n") },
                                               { u'\r', QStringLiteral("\\r") },
                                               { u'\t', QStringLiteral("\\t") } };
    for (const QChar c : text) {
        // Checked first because newline, carriage return and tab are control characters too and
        // would otherwise come out as \x0a, \x0d and \x09.
        if (const auto it = named.constFind(c); it != named.constEnd()) {
            shown += *it;
            continue;
        }
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph)
            shown += c.unicode() < 0x100 ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'))
                                         : QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

bool validPort(const QString &text)
{
    bool ok = false;
    const int port = text.toInt(&ok, 10);
    // The comparison with QString::number refuses any spelling other than the plain decimal one:
    // "080" parses to 80 but prints as "80", so it is refused, as are "+80" and "0".
    return ok && port >= 1 && port <= 65535 && text == QString::number(port);
}

// Gathers every plain value under a "SECTION/key" name, checks options and ports, resolves the two
// passwords, then writes the file; usage errors return 2 before anything is written.
int writeFile(const QCommandLineParser &p, const QString &path)
{
    struct Field
    {
        const char *section, *key, *option;
    };
    // The seven non-secret settings and the option each comes from; together with the two
    // passwords they cover every entry of kEntries.
    const Field required[] = {
        { "ODBC", "dbName", "db-name" },   { "ODBC", "server", "db-host" }, { "ODBC", "port", "db-port" },
        { "ODBC", "uName", "db-user" },    { "FTP", "host", "ftp-host" },   { "FTP", "port2", "ftp-port" },
        { "FTP", "username", "ftp-user" },
    };
    QHash<QString, QString> values; // "SECTION/key" -> plain value
    for (const Field &f : required) {
        const QString option = QLatin1String(f.option);
        if (!p.isSet(option))
            return usageError(QStringLiteral("write needs --%1").arg(option));
        values.insert(QLatin1String(f.section) + u'/' + QLatin1String(f.key), p.value(option));
    }
    // Ports are checked only after all required options are present, so a missing option is
    // reported before a bad port.
    for (const char *option : { "db-port", "ftp-port" }) {
        const QString v = p.value(QLatin1String(option));
        if (!validPort(v))
            return usageError(
                QStringLiteral("--%1 \"%2\" is not a port number (1-65535)").arg(QLatin1String(option), v));
    }

    // Passwords: the option, else standard input, else the environment.
    QStringList stdinLines;
    if (p.isSet(QStringLiteral("passwords-stdin"))) {
        QTextStream in(stdin);
        // At most two lines are read, once for both passwords; readLine drops the line ending.
        // With a single line the FTP password falls through to the environment, or to an error.
        for (int i = 0; i < 2 && !in.atEnd(); ++i)
            stdinLines << in.readLine();
    }
    const struct
    {
        const char *section, *option, *env;
        int stdinLine;
    } secrets[] = { { "ODBC", "db-password", "LANYUE_LOADER_DB_PASSWORD", 0 },
                    { "FTP", "ftp-password", "LANYUE_LOADER_FTP_PASSWORD", 1 } };
    for (const auto &s : secrets) {
        const QString option = QLatin1String(s.option);
        QString value;
        // Precedence per password: the option, then its stdin line, then the environment variable;
        // an option given as "" still counts as given.
        if (p.isSet(option))
            value = p.value(option);
        else if (p.isSet(QStringLiteral("passwords-stdin")) && s.stdinLine < stdinLines.size())
            value = stdinLines.at(s.stdinLine);
        else if (qEnvironmentVariableIsSet(s.env))
            value = qEnvironmentVariable(s.env);
        else
            return usageError(
                QStringLiteral("no %1 given (--%1, --passwords-stdin or %2)").arg(option, QLatin1String(s.env)));
        // Stored as "ODBC/password" or "FTP/password", matching the key "password" both sections
        // use in kEntries.
        values.insert(QLatin1String(s.section) + QStringLiteral("/password"), value);
    }

    // Built in a private folder through IniFile, then put in place in one step.
    QTemporaryDir scratch;
    // The temporary folder and the loader.ini built in it are removed when scratch goes out of
    // scope, on success and on error alike.
    if (!scratch.isValid()) {
        err() << "lanyue-loader: cannot create a temporary folder\n";
        return kExitBadFile;
    }
    try {
        IniFile ini(scratch.filePath(QStringLiteral("loader.ini")));
        // Entries are written in kEntries order; section names, keys and values are all encoded,
        // and show looks them up through the same encoding.
        for (const Entry &e : kEntries) {
            const QString plain = values.value(QLatin1String(e.section) + u'/' + QLatin1String(e.key));
            ini.writeString(EncodeSetting(QLatin1String(e.section)), EncodeSetting(QLatin1String(e.key)),
                            EncodeSetting(plain));
        }
        // The finished bytes are copied through QSaveFile, so FILE is replaced only when the whole
        // write commits; on any failure an existing FILE keeps its old content.
        QFile built(ini.path());
        if (!built.open(QIODevice::ReadOnly))
            throw AppError(built.errorString());
        const QByteArray bytes = built.readAll();
        QSaveFile target(path);
        if (!target.open(QIODevice::WriteOnly) || target.write(bytes) != bytes.size() || !target.commit())
            throw AppError(QStringLiteral("cannot write %1: %2").arg(path, target.errorString()));
    } catch (const AppError &e) {
        err() << "lanyue-loader: " << e.text() << "\n";
        return kExitBadFile;
    }
    return kExitOk;
}

int showFile(const QCommandLineParser &p, const QString &path)
{
    // A path that is not a regular file, whether missing or a folder, is refused with status 1
    // before anything is printed.
    if (!QFileInfo(path).isFile()) {
        err() << "lanyue-loader: " << path << ": no such file\n";
        return kExitBadFile;
    }
    const bool showSecrets = p.isSet(QStringLiteral("show-secrets"));
    const IniFile ini(path);
    // Default for readString, so that a key absent from the file can be told apart from one stored
    // with an empty value.
    const QString missing = QStringLiteral("\x01missing");
    int malformed = 0;
    QString currentSection;
    // Counts the keys present per section; a section with none is reported after the listing.
    QHash<QString, int> found; // section -> keys present
    for (const Entry &e : kEntries) {
        const QString section = QLatin1String(e.section);
        // A header is printed whenever the section changes, which relies on kEntries keeping each
        // section's entries together.
        if (section != currentSection) {
            out() << '[' << section << "]\n";
            currentSection = section;
        }
        const QString raw = ini.readString(EncodeSetting(section), EncodeSetting(QLatin1String(e.key)), missing);
        QString shown;
        // An absent key prints as "key=" with nothing after it and counts neither as found nor as
        // malformed.
        if (raw != missing) {
            found[section] += 1;
            try {
                const QString plain = DecodeSetting(raw);
                // Only a non-empty secret is masked, so an unset password still shows as empty and
                // can be told apart from a set one.
                shown = (e.secret && !showSecrets && !plain.isEmpty()) ? QStringLiteral("********") : printable(plain);
            } catch (const AppError &ex) {
                // The listing continues after a bad value, so every malformed entry is reported;
                // the status becomes 1 at the end.
                ++malformed;
                shown = QStringLiteral("<malformed>");
                err() << "lanyue-loader: " << path << ": [" << section << "] " << e.key
                      << ": not a valid encoded value (" << printable(ex.text()) << ")\n";
            }
        }
        out() << e.key << '=' << shown << "\n";
    }
    // The message names the encoded section header, so the operator can search the raw file for
    // it.
    for (const char *section : { "ODBC", "FTP" }) {
        if (!found.contains(QLatin1String(section)))
            err() << "lanyue-loader: " << path << ": no values of section " << section << " (stored as ["
                  << EncodeSetting(QLatin1String(section)) << "])\n";
    }
    // Absent keys and sections leave the status at 0; only values that failed to decode make it 1.
    return malformed > 0 ? kExitBadFile : kExitOk;
}

int run()
{
    QCommandLineParser p;
    // Makes "-db-name" work like "--db-name".
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const char *const valued[] = { "db-name",  "db-host",  "db-port",  "db-user",     "db-password",
                                   "ftp-host", "ftp-port", "ftp-user", "ftp-password" };
    for (const char *name : valued)
        p.addOption(QCommandLineOption(QLatin1String(name), QString(), QStringLiteral("value")));
    p.addOption(QCommandLineOption(QStringLiteral("passwords-stdin")));
    p.addOption(QCommandLineOption(QStringLiteral("show-secrets")));
    p.addOption(QCommandLineOption(QStringList { QStringLiteral("h"), QStringLiteral("help") }));
    p.addPositionalArgument(QStringLiteral("command"), QString());
    p.addPositionalArgument(QStringLiteral("file"), QString());

    // parse is used rather than process, so an unknown option goes through usageError and exits
    // with 2.
    if (!p.parse(QCoreApplication::arguments()))
        return usageError(p.errorText());
    // Help is checked before the positional arguments, so "--help" alone succeeds.
    if (p.isSet(QStringLiteral("help"))) {
        out() << kHelp;
        return kExitOk;
    }
    const QStringList args = p.positionalArguments();
    if (args.size() != 2)
        return usageError(QStringLiteral("expected a command (write or show) and a file"));
    const QString &command = args.at(0);
    const QString &file = args.at(1);
    // Each command refuses the options of the other one instead of silently ignoring them.
    if (command == QLatin1String("write")) {
        if (p.isSet(QStringLiteral("show-secrets")))
            return usageError(QStringLiteral("--show-secrets belongs to show"));
        return writeFile(p, file);
    }
    if (command == QLatin1String("show")) {
        for (const char *name : valued) {
            if (p.isSet(QLatin1String(name)))
                return usageError(QStringLiteral("--%1 belongs to write").arg(QLatin1String(name)));
        }
        if (p.isSet(QStringLiteral("passwords-stdin")))
            return usageError(QStringLiteral("--passwords-stdin belongs to write"));
        return showFile(p, file);
    }
    return usageError(QStringLiteral("unknown command \"%1\" (write or show)").arg(command));
}

} // namespace

int main(int argc, char *argv[])
{
    // The application object must exist before run(), which reads its argument list through
    // QCoreApplication::arguments().
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lanyue-loader"));
    const int rc = run();
    out().flush();
    err().flush();
    return rc;
}
