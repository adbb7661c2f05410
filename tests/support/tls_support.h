// Certificates for TLS tests, made with the openssl command in a temporary folder of their own.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testenv {

// A certificate and its private key, each a PEM file.
struct KeyPair
{
    QString certificate;
    QString key;
};

// Makes CAs and the server certificates they sign (P-256 keys, valid from now for 30 days). The
// files live as long as the object. Any failure of openssl ends the test run with its message.
class Certificates
{
public:
    Certificates();
    Certificates(const Certificates &) = delete;
    Certificates &operator=(const Certificates &) = delete;

    // A self-signed CA whose subject is CN=name.
    KeyPair makeCa(const QString &name);
    // A server certificate (CN=name) that ca signs for the given subjectAltName entries, as openssl
    // writes them: "IP:127.0.0.1", "DNS:db.example".
    KeyPair makeServer(const KeyPair &ca, const QString &name, const QStringList &altNames);

    // A file in the folder (for a bundle a test puts together itself).
    QString file(const QString &name) const { return m_dir.filePath(name); }

private:
    void openssl(const QStringList &arguments) const;

    QTemporaryDir m_dir;
    int m_made = 0; // files are named by the order they were made in
};

} // namespace testenv
