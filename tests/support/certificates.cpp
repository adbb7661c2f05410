// Certificates for tests, made by the openssl command into a temporary folder.
#include "certificates.h"

#include <QFile>
#include <QHostAddress>
#include <QProcess>

namespace testcerts {

namespace {

void openssl(const QStringList &arguments, const QString &folder)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), arguments);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        qFatal("openssl %s failed: %s", qPrintable(arguments.join(u' ')), p.readAll().constData());
}

const QStringList kEcKey = { QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes") };

} // namespace

Authority::Authority(const QString &commonName)
{
    if (!m_dir.isValid())
        qFatal("no temporary folder for certificates");
    openssl(QStringList { QStringLiteral("req"), QStringLiteral("-x509") } + kEcKey
                + QStringList { QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"),
                                QStringLiteral("/CN=") + commonName, QStringLiteral("-keyout"),
                                QStringLiteral("ca.key"), QStringLiteral("-out"), QStringLiteral("ca.pem") },
            m_dir.path());
}

Authority::Issued Authority::issue(const QString &base, const QStringList &names) const
{
    QStringList alt;
    for (const QString &n : names)
        alt << (QHostAddress(n).isNull() ? QStringLiteral("DNS:") : QStringLiteral("IP:")) + n;
    const QString ext = base + QStringLiteral(".ext");
    {
        QFile f(m_dir.filePath(ext));
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(f.fileName()));
        f.write("subjectAltName=" + alt.join(u',').toLatin1() + "\nextendedKeyUsage=serverAuth\n");
    }
    openssl(QStringList { QStringLiteral("req") } + kEcKey
                + QStringList { QStringLiteral("-subj"), QStringLiteral("/CN=") + names.value(0),
                                QStringLiteral("-keyout"), base + QStringLiteral(".key"), QStringLiteral("-out"),
                                base + QStringLiteral(".csr") },
            m_dir.path());
    openssl({ QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), base + QStringLiteral(".csr"),
              QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
              QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("30"),
              QStringLiteral("-extfile"), ext, QStringLiteral("-out"), base + QStringLiteral(".pem") },
            m_dir.path());
    return { m_dir.filePath(base + QStringLiteral(".pem")), m_dir.filePath(base + QStringLiteral(".key")) };
}

} // namespace testcerts
