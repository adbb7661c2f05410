// The debug information's text, and the facts the platform layer knows.
#include "platform/debug_info.h"

#include "platform/log.h"
#include "platform/service_trust.h"

#include <QGuiApplication>
#include <QSysInfo>
#include <QtGlobal>

#include <curl/curl.h>

QString debugText(const DebugFacts &facts)
{
    // Pointers into facts, in the struct's order; a field that has no row here never shows in the
    // text.
    const std::pair<const char *, const QString *> rows[] = {
        { "Program", &facts.program },
        { "Build", &facts.build },
        { "Qt (running)", &facts.qtRuntime },
        { "Qt (built with)", &facts.qtBuilt },
        { "MariaDB Connector/C", &facts.connector },
        { "libcurl", &facts.curl },
        { "QCoro", &facts.qcoro },
        { "OS", &facts.os },
        { "Desktop", &facts.desktop },
        { "Display server", &facts.displayServer },
        { "Tray host", &facts.trayHost },
        { "Notification host", &facts.notificationHost },
        { "TLS trust", &facts.tlsTrust },
        { "Database access", &facts.accessMode },
        { "Log folder", &facts.logFolder },
    };
    QString out = QStringLiteral("澜岳投顾 debug information\n");
    for (const auto &[name, value] : rows) {
        // One line each: a value never starts a line of its own that could pass for another row.
        QString v = value->simplified();
        // Example: a value of "  \n " simplifies to "" and is shown as "unknown"; "a\n  b" becomes
        // "a b".
        out += QLatin1String(name) + QLatin1String(": ") + (v.isEmpty() ? QStringLiteral("unknown") : v) + u'\n';
    }
    return out;
}

QString curlVersion()
{
    return QString::fromLatin1(curl_version());
}

QString qcoroVersion()
{
    // LANYUE_QCORO_VERSION is defined by the build, not read at run time.
    return QStringLiteral(LANYUE_QCORO_VERSION);
}

DebugFacts platformFacts()
{
    // Only the platform's fields are filled; program, build, connector, trayHost,
    // notificationHost, tlsTrust and accessMode stay empty for the caller, and debugText shows any
    // it leaves empty as "unknown".
    DebugFacts f;
    f.qtRuntime = QString::fromLatin1(qVersion());
    f.qtBuilt = QStringLiteral(QT_VERSION_STR);
    f.curl = curlVersion();
    f.qcoro = qcoroVersion();
    // Example shape: "<product name>, kernel <kernel version>, x86_64".
    f.os = QSysInfo::prettyProductName() + QLatin1String(", kernel ") + QSysInfo::kernelVersion() + QLatin1String(", ")
        + QSysInfo::currentCpuArchitecture();
    f.desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    // Asked, not cast: qGuiApp casts whatever application there is, also a QCoreApplication's.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        // Without a QGuiApplication displayServer stays empty, so a console run reads "unknown".
        f.displayServer = QGuiApplication::platformName();
        const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
        // WAYLAND_DISPLAY is appended only when set, e.g. "wayland (WAYLAND_DISPLAY=wayland-0)".
        if (!wayland.isEmpty())
            f.displayServer += QLatin1String(" (WAYLAND_DISPLAY=") + wayland + u')';
    }
    f.logFolder = applog::folder();
    return f;
}

QString trustDescription(const ServiceTrust &trust)
{
    QString source;
    switch (trust.source) {
    case ServiceTrust::Source::ProgramFolder:
        source = QStringLiteral("service-ca.pem beside the program");
        break;
    case ServiceTrust::Source::BuiltIn:
        source = QStringLiteral("CA built into the program");
        break;
    case ServiceTrust::Source::System:
        source = QStringLiteral("the system's authorities");
        break;
    case ServiceTrust::Source::None:
        source = QStringLiteral("nothing (TLS when offered, unverified)");
        break;
    }
    // Example: Source::System with required false gives "the system's authorities, TLS optional".
    return source + (trust.required ? QLatin1String(", TLS required") : QLatin1String(", TLS optional"));
}
