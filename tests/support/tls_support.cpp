// Certificates made by the openssl command for the TLS tests.
#include "tests/support/tls_support.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

namespace testenv {

// The folder is made along with the object, and every path that file() hands out lies in it, so a
// folder that could not be made ends the run at once instead of failing later at the first openssl
// call.
Certificates::Certificates()
{
    if (!m_dir.isValid())
        qFatal("cannot create a folder for certificates");
}

void Certificates::openssl(const QStringList &arguments) const
{
    QProcess p;
    // Merged channels put openssl's error text into the same stream that readAll() gives to the
    // fatal message.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setWorkingDirectory(m_dir.path());
    p.start(QStringLiteral("openssl"), arguments);
    // Any of three outcomes counts as a failure: no end within 60 seconds, a crash, or a nonzero
    // exit code. Each ends the run and shows the arguments and whatever openssl printed.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        qFatal("openssl %s failed: %s", qPrintable(arguments.join(u' ')), p.readAll().constData());
}

KeyPair Certificates::makeCa(const QString &name)
{
    // The counter is raised before use and is shared by both kinds of file. A first CA is
    // therefore "1-ca" and a server certificate made next is "2-server", and no two calls write
    // over each other's files.
    const QString base = QStringLiteral("%1-ca").arg(++m_made);
    const KeyPair ca { file(base + QStringLiteral(".pem")), file(base + QStringLiteral(".key")) };
    // One "req -x509" call makes the unencrypted P-256 key (-nodes) and the self-signed
    // certificate together, marked as a CA that may sign certificates and CRLs.
    openssl({ QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
              QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
              QStringLiteral("-keyout"), ca.key, QStringLiteral("-out"), ca.certificate, QStringLiteral("-days"),
              QStringLiteral("30"), QStringLiteral("-subj"), QStringLiteral("/CN=") + name, QStringLiteral("-addext"),
              QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
              QStringLiteral("keyUsage=critical,keyCertSign,cRLSign") });
    return ca;
}

KeyPair Certificates::makeServer(const KeyPair &ca, const QString &name, const QStringList &altNames)
{
    const QString base = QStringLiteral("%1-server").arg(++m_made);
    const KeyPair server { file(base + QStringLiteral(".pem")), file(base + QStringLiteral(".key")) };
    const QString request = file(base + QStringLiteral(".csr"));
    const QString extensions = file(base + QStringLiteral(".ext"));
    QFile ext(extensions);
    if (!ext.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(extensions));
    ext.write("basicConstraints=critical,CA:FALSE\n"
              "keyUsage=critical,digitalSignature\n"
              "extendedKeyUsage=serverAuth\n"
              "subjectAltName="
              + altNames.join(u',').toUtf8() + '\n');
    // The file is closed, and so written out, before openssl reads it in the signing call below.
    ext.close();
    openssl({ QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"), QStringLiteral("ec"),
              QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
              QStringLiteral("-keyout"), server.key, QStringLiteral("-out"), request, QStringLiteral("-subj"),
              QStringLiteral("/CN=") + name });
    // A serial of its own: two certificates of one CA with the same serial are refused as forged.
    const QString serial = QStringLiteral("0x%1").arg(QRandomGenerator::global()->generate64() >> 1, 0, 16);
    // The CA's key signs the request made above. The serial and the extension file are given here,
    // so the request carries only the key and the CN.
    openssl({ QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), request, QStringLiteral("-CA"),
              ca.certificate, QStringLiteral("-CAkey"), ca.key, QStringLiteral("-set_serial"), serial,
              QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-extfile"), extensions,
              QStringLiteral("-out"), server.certificate });
    return server;
}

} // namespace testenv
