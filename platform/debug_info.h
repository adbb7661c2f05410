// The debug information a customer copies for support: the facts, and the text made of them.
#pragma once

#include <QString>

struct ServiceTrust;

struct DebugFacts
{
    QString program; // version
    QString build; // build type and date
    QString qtRuntime, qtBuilt;
    QString connector; // MariaDB Connector/C
    QString curl;
    QString qcoro;
    QString os; // QSysInfo's pretty name, kernel and architecture
    QString desktop; // XDG_CURRENT_DESKTOP
    QString displayServer; // the platform plugin, with WAYLAND_DISPLAY when set
    QString trayHost; // whether a tray host was found, and which kind
    QString notificationHost;
    QString tlsTrust; // what the service's certificates are checked against
    QString accessMode; // the database account's door: tables or procedures, with the contract
    QString logFolder;
};

// Plain text, one "name: value" line each, in the order of the struct; an empty value reads "unknown".
QString debugText(const DebugFacts &facts);

// The facts this layer knows without a window or a database: Qt, libcurl, QCoro, the OS, the
// desktop and display server (once the application exists) and the log folder.
DebugFacts platformFacts();

// libcurl's version line ("libcurl/7.88.1 OpenSSL/3.0.x ...").
QString curlVersion();
// QCoro's version, as the build found it.
QString qcoroVersion();
// What the service's certificates are checked against, in words: "service-ca.pem beside the
// program, TLS required".
QString trustDescription(const ServiceTrust &trust);
