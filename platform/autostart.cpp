// Start at logon: the Run value on Windows, an XDG autostart entry elsewhere.
#include "platform/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_WIN
#include <QSettings>
#endif

namespace autostart {

namespace {

constexpr auto kValueName = "tipLine";

#ifdef Q_OS_WIN
// The machine-wide Run key, read at every user's logon; writing it needs rights over the machine,
// and enable() reports a failed sync as "没有写入权限".
constexpr auto kRunKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
#else
QString autostartFolder()
{
    // The XDG base directory rule: a relative or empty XDG_CONFIG_HOME is ignored.
    const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative value such as "cfg" falls back to $HOME/.config, as does an unset or empty one.
    const QString base = (!configHome.isEmpty() && QDir::isAbsolutePath(configHome))
        ? configHome
        : QDir::homePath() + QStringLiteral("/.config");
    // cleanPath drops doubled separators, so "/x/" gives "/x/autostart", not "/x//autostart".
    return QDir::cleanPath(base + QStringLiteral("/autostart"));
}

QString entryPath()
{
    return autostartFolder() + u'/' + QLatin1String(kValueName) + QStringLiteral(".desktop");
}

// A string value of a desktop entry: backslash and control characters escaped.
QString escapeString(const QString &text)
{
    // Only backslash and tab are escaped; line breaks never arrive here because desktopEntryText
    // refuses them first.
    QString out;
    for (const QChar c : text) {
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'\t')
            out += QStringLiteral("\\t");
        else
            out += c;
    }
    return out;
}

// One quoted argument of the Exec key: the quoting rule first, then the string escaping above.
QString quoteExecArgument(const QString &arg)
{
    // Example: "/opt/x$y" becomes "/opt/x\$y" in quotes here, then "/opt/x\\$y" after escapeString
    // below, which the desktop reads back as the string, then unquotes to the original path.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : arg) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted += u'"';
    // Quoting comes before string escaping because a reader undoes them in the opposite order; "%"
    // is doubled last so a path holding "%f" is not read as a field code.
    return escapeString(quoted).replace(u'%', QStringLiteral("%%"));
}
#endif

} // namespace

// On Windows the registry value holds the path itself, so no entry text exists there.
QString desktopEntryText(const QString &programPath)
{
#ifdef Q_OS_WIN
    Q_UNUSED(programPath);
    return {};
#else
    // A line break would end the Exec line and start a line of its own; the empty result makes
    // enable() fail with "程序路径无效".
    if (programPath.contains(u'\n') || programPath.contains(u'\r'))
        return {};
    // TryExec takes the path unquoted: it names a file to test, not a command line.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=澜岳投顾\n"
                          "Exec=%1\n"
                          "TryExec=%2\n"
                          "Icon=lanyue\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(quoteExecArgument(programPath), escapeString(programPath));
#endif
}

#ifdef Q_OS_WIN

bool enable(const QString &programPath, QString *error)
{
    QSettings run(QLatin1String(kRunKey), QSettings::NativeFormat);
    // The path is stored as it stands, unquoted, with backslash separators.
    run.setValue(QLatin1String(kValueName), QDir::toNativeSeparators(programPath));
    // sync() before status(): a write refused by the registry only shows up once the value is
    // flushed.
    run.sync();
    if (run.status() != QSettings::NoError) {
        if (error)
            *error = QStringLiteral("没有写入权限");
        return false;
    }
    return true;
}

void disable()
{
    QSettings run(QLatin1String(kRunKey), QSettings::NativeFormat);
    run.remove(QLatin1String(kValueName));
    run.sync();
}

bool isEnabled()
{
    const QSettings run(QLatin1String(kRunKey), QSettings::NativeFormat);
    return run.contains(QLatin1String(kValueName));
}

QString location()
{
    return QLatin1String(kRunKey) + u'\\' + QLatin1String(kValueName);
}

#else

bool enable(const QString &programPath, QString *error)
{
    const QString text = desktopEntryText(programPath);
    if (text.isEmpty()) {
        if (error)
            *error = QStringLiteral("程序路径无效");
        return false;
    }
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(autostartFolder())) {
        if (error)
            *error = QStringLiteral("无法创建文件夹 %1").arg(autostartFolder());
        return false;
    }
    // QSaveFile writes a temporary file and renames it over the entry only on commit, so a failed
    // write leaves any earlier entry untouched.
    QSaveFile f(entryPath());
    const QByteArray bytes = text.toUtf8();
    // A short write counts as a failure as well.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}

void disable()
{
    // The result is ignored: a missing or stuck entry goes unreported, as the header states.
    QFile::remove(entryPath());
}

bool isEnabled()
{
    return QFileInfo::exists(entryPath());
}

QString location()
{
    return entryPath();
}

#endif

} // namespace autostart
