// ServiceTrust from the build's settings and the program folder.
#include "platform/service_trust.h"

#include "platform/service_tls_config.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

namespace {

// The built-in CA as a file of this run, for the libraries that take a path. Created once, only
// this user may write it, removed when the program ends.
QString builtInCaFile()
{
    static const QString path = []() -> QString {
        static QTemporaryFile file(QDir::tempPath() + QStringLiteral("/lanyue-service-ca-XXXXXX.pem"));
        const QByteArray pem(kBuiltInServiceCa);
        if (!file.open() || file.write(pem) != pem.size() || !file.flush())
            return {};
        return file.fileName();
    }();
    return path;
}

} // namespace

ServiceTrust serviceTrust(const QString &programFolder)
{
    ServiceTrust trust;
    trust.required = kServiceTlsRequired;
    // Installed with the program (or a signed update), never by a configuration sync.
    const QString beside = programFolder + QLatin1String(kServiceCaFileName);
    if (QFileInfo::exists(beside)) {
        trust.source = ServiceTrust::Source::ProgramFolder;
        trust.caFile = beside;
    } else if (kBuiltInServiceCa[0] != '\0' && !builtInCaFile().isEmpty()) {
        trust.source = ServiceTrust::Source::BuiltIn;
        trust.caFile = builtInCaFile();
    } else if (!trust.required) {
        trust.source = ServiceTrust::Source::None;
    } else {
        trust.source = ServiceTrust::Source::System;
    }
    // With a CA to check against, even a build for a service without TLS requires it.
    if (!trust.caFile.isEmpty())
        trust.required = true;
    return trust;
}

QString trustedAuthorities(const ServiceTrust &trust)
{
    switch (trust.source) {
    case ServiceTrust::Source::ProgramFolder:
        return QStringLiteral("service-ca.pem 中的证书机构");
    case ServiceTrust::Source::BuiltIn:
        return QStringLiteral("程序内置的服务证书机构");
    case ServiceTrust::Source::System:
        return QStringLiteral("本机系统信任的证书机构");
    case ServiceTrust::Source::None:
        break;
    }
    return QStringLiteral("任何证书机构");
}

QString systemCaBundle()
{
    // Debian and Ubuntu, Fedora and RHEL, openSUSE, Alpine and others
    static const char *const bundles[] = { "/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
                                           "/etc/ssl/ca-bundle.pem", "/etc/ssl/cert.pem" };
    for (const char *bundle : bundles) {
        if (QFileInfo(QLatin1String(bundle)).isFile())
            return QLatin1String(bundle);
    }
    return {};
}

QString systemCaFolder()
{
    return QFileInfo(QStringLiteral("/etc/ssl/certs")).isDir() ? QStringLiteral("/etc/ssl/certs") : QString();
}
