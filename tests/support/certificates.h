// Certificates made for one test with the openssl command: a CA of its own and the servers' certificates.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testcerts {

// A certificate authority that exists for one test, in a folder of its own removed at the end.
class Authority
{
public:
    explicit Authority(const QString &commonName = QStringLiteral("Test CA"));
    Authority(const Authority &) = delete;
    Authority &operator=(const Authority &) = delete;

    QString folder() const { return m_dir.path(); }
    QString certificate() const { return m_dir.filePath(QStringLiteral("ca.pem")); } // PEM

    // Issues a server certificate for names (IP addresses such as "127.0.0.1" or DNS names) as
    // folder()/base.pem with its key folder()/base.key. Ends the test run when openssl fails.
    struct Issued
    {
        QString certificate;
        QString key;
    };
    Issued issue(const QString &base, const QStringList &names) const;

private:
    QTemporaryDir m_dir;
};

} // namespace testcerts
