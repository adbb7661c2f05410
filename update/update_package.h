// The update package: version numbers, the information file, the signature and the payload archive.
// Shared by the updater and the operator's lanyue-release command; no widgets, no network.
#pragma once

#include "data/app_error.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace update {

// Versions are dot-separated whole numbers compared number by number ("1.10" is newer than
// "1.9"); a missing number counts as 0, so "1.0" equals "1".
bool isValidVersion(const QString &version);
// <0, 0, >0 as a is older than, the same as, newer than b; both must be valid.
int compareVersions(const QString &a, const QString &b);

inline constexpr qint64 kMaxPayloadSize = qint64(1) << 30; // 1 GiB
inline constexpr qint64 kMaxInfoFileSize = 256 * 1024;
inline constexpr int kPublicKeyBytes = 32;
inline constexpr int kSignatureBytes = 64;
inline constexpr int kSha256Bytes = 32;

// The information file: a JSON object
//   { "version": "1.1", "url": "lanyue-1.1.tar", "size": 123, "sha256": "<64 hex>",
//     "signature": "<128 hex>", "notes": "release notes, plain text" }
// "url" may be relative to the information file's own address. "signature" may be missing (an
// unsigned release, which the updater refuses); every other field is required.
struct UpdateInfo
{
    QString version;
    QUrl url;
    qint64 size = 0;
    QByteArray sha256; // raw bytes
    QByteArray signature; // raw bytes, empty when unsigned
    QString notes;
};

// Reads an information file fetched from infoAddress; std::nullopt (with the reason in *why) when it
// is no valid information file.
std::optional<UpdateInfo> parseUpdateInfo(const QByteArray &json, const QUrl &infoAddress, QString *why = nullptr);
// Writes one; address is written as given (relative or absolute).
QByteArray writeUpdateInfo(const UpdateInfo &info, const QString &address);

// Ed25519 (the prehashed form, so a payload is signed and checked as a stream) over
// "lanyue-update/1\n" + version + "\n" + size + "\n" + the payload bytes: the signature binds the
// payload to the version it is offered as, so an older payload cannot be passed off as newer.
QByteArray generateSecretSeed(); // 32 random bytes
QByteArray publicKeyForSeed(const QByteArray &seed);
QByteArray signPayload(QIODevice &payload, const QString &version, const QByteArray &seed);
bool verifyPayload(QIODevice &payload, const QString &version, qint64 size, const QByteArray &signature,
                   const QByteArray &publicKey);
QByteArray sha256(QIODevice &payload);
// The key compiled into the program (LANYUE_UPDATE_PUBLIC_KEY); empty when none was configured.
QByteArray builtInPublicKey();

// The payload: a ustar archive holding the program's new files (regular files only, in folders
// below the program folder). Names are refused when absolute, with "..", ".", hidden (leading dot)
// or empty components, backslashes, colons or control characters, or when two names collide
// (letter case ignored, as on Windows).
struct TarEntry
{
    QString name; // relative path with '/' separators
    qint64 offset = 0; // of the data in the archive
    qint64 size = 0;
    bool executable = false;
};
// Lists and checks every entry; throws AppError on anything it would not install.
QList<TarEntry> listTar(QIODevice &archive);
bool isSafeMemberName(const QString &name);

struct TarMember
{
    QString name;
    QByteArray data;
    bool executable = false;
};
// Builds an archive; throws AppError for a name listTar would refuse.
QByteArray makeTar(const QList<TarMember> &members);

} // namespace update
