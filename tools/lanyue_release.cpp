// lanyue-release: the operator's command that makes the update key pair, packs and signs a release,
// writes the updater's information file and signs the files published for the client.
#include "update/signed_file.h"
#include "update/update_package.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace update;

namespace {

const char *const kUsage = R"(usage:
  lanyue-release keygen SECRET_KEY_FILE
      makes a key pair; writes the secret key (readable by its owner only, never commit it) and
      prints the public key for the build setting LANYUE_UPDATE_PUBLIC_KEY
  lanyue-release pubkey SECRET_KEY_FILE
      prints the public key of a secret key
  lanyue-release pack PAYLOAD_FILE FOLDER
      packs every file of FOLDER (the new program files, laid out as in the program folder) into
      a payload; a file's executable bit is kept
  lanyue-release sign SECRET_KEY_FILE PAYLOAD_FILE VERSION ADDRESS NOTES_FILE INFO_FILE
      signs the payload as VERSION and writes the information file; ADDRESS is where the payload
      is published, absolute or relative to the information file; NOTES_FILE holds the release
      notes as UTF-8 plain text ("-" for none)
  lanyue-release sign-file SECRET_KEY_FILE FILE
      signs FILE as it is to be published (loader.html, which the client's configuration sync
      takes over plain http only when signed) and writes the signature beside it as FILE.sig,
      one line of 128 hex digits; sign again after every change of FILE
)";

// Prints the message to standard error and ends the process with status 1; because it never
// returns, callers carry on as if the operation had succeeded.
[[noreturn]] void fail(const QString &text)
{
    std::fprintf(stderr, "lanyue-release: %s\n", text.toLocal8Bit().constData());
    std::exit(1);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1: %2").arg(path, f.errorString()));
    return f.readAll();
}

// QSaveFile replaces the target only after every byte is written and commit succeeds; an existing
// file stays untouched on failure.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        fail(QStringLiteral("cannot write %1: %2").arg(path, f.errorString()));
}

QByteArray readSeed(const QString &path)
{
    const QByteArray hex = readFile(path).trimmed();
    const QByteArray seed = QByteArray::fromHex(hex);
    // After trimming, the text must be exactly 64 hex digits. The round trip through fromHex and
    // toHex refuses stray non-hex characters, which fromHex would skip, while toLower still
    // accepts uppercase digits.
    if (hex.size() != 64 || seed.size() != 32 || seed.toHex() != hex.toLower())
        fail(QStringLiteral("%1 is no secret key made by keygen").arg(path));
    return seed;
}

int keygen(const QString &secretPath)
{
    // This check gives a clear message; NewOnly still refuses a file that appears between the
    // check and the open.
    if (QFileInfo::exists(secretPath))
        fail(QStringLiteral("%1 exists; a secret key is never overwritten").arg(secretPath));
    const QByteArray seed = generateSecretSeed();
    QFile f(secretPath);
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        fail(QStringLiteral("cannot create %1: %2").arg(secretPath, f.errorString()));
    // Permissions are narrowed before the seed is written; the hex seed plus a newline is the form
    // readSeed reads back.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    const QByteArray text = seed.toHex() + '\n';
    if (f.write(text) != text.size() || !f.flush())
        fail(QStringLiteral("cannot write %1: %2").arg(secretPath, f.errorString()));
    std::printf("%s\n", publicKeyForSeed(seed).toHex().constData());
    return 0;
}

int pack(const QString &payloadPath, const QString &folder)
{
    const QDir root(folder);
    if (!root.exists())
        fail(QStringLiteral("%1 is no folder").arg(folder));
    QList<TarMember> members;
    // Recurses and includes hidden and system files; names are stored relative to folder, and only
    // the owner's execute bit is recorded.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo fi(it.next());
        if (fi.isSymLink())
            fail(QStringLiteral("%1 is a link; a payload holds files only").arg(fi.filePath()));
        const QString name = root.relativeFilePath(fi.filePath());
        members.append(TarMember { name, readFile(fi.filePath()), fi.permissions().testFlag(QFile::ExeOwner) });
    }
    if (members.isEmpty())
        fail(QStringLiteral("%1 holds no files").arg(folder));
    // Sorting by name gives the same member order for the same folder, whatever order the file
    // system lists it in.
    std::sort(members.begin(), members.end(), [](const TarMember &a, const TarMember &b) { return a.name < b.name; });
    writeFile(payloadPath, makeTar(members));
    return 0;
}

// a holds, in order: the secret key file, payload, version, address, notes file and information
// file.
int sign(const QStringList &a)
{
    const QByteArray seed = readSeed(a.at(0));
    QFile payload(a.at(1));
    if (!payload.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1: %2").arg(a.at(1), payload.errorString()));
    // listTar throws AppError on a payload it refuses; main catches it and exits through fail.
    listTar(payload); // refuse what the updater would refuse, before it is published
    UpdateInfo info;
    info.version = a.at(2);
    if (!isValidVersion(info.version))
        fail(QStringLiteral("%1 is no version (numbers separated by dots)").arg(info.version));
    info.size = payload.size();
    if (info.size > kMaxPayloadSize)
        fail(QStringLiteral("the payload is larger than the updater accepts"));
    info.sha256 = sha256(payload);
    // The signature is made over the payload together with the version string.
    info.signature = signPayload(payload, info.version, seed);
    if (a.at(4) != QLatin1String("-"))
        info.notes = QString::fromUtf8(readFile(a.at(4)));
    writeFile(a.at(5), writeUpdateInfo(info, a.at(3)));
    return 0;
}

int signFileBeside(const QString &secretPath, const QString &path)
{
    const QByteArray seed = readSeed(secretPath);
    const QByteArray bytes = readFile(path);
    // The signature goes to FILE followed by kSignatureFileSuffix.
    writeFile(path + QLatin1String(kSignatureFileSuffix), signatureFileText(signFile(bytes, seed)));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString command = args.value(0);
    try {
        // Each command is accepted only with its exact argument count; any other command line
        // falls through to the usage text and status 2.
        if (command == QLatin1String("keygen") && args.size() == 2)
            return keygen(args.at(1));
        if (command == QLatin1String("pubkey") && args.size() == 2) {
            std::printf("%s\n", publicKeyForSeed(readSeed(args.at(1))).toHex().constData());
            return 0;
        }
        if (command == QLatin1String("pack") && args.size() == 3)
            return pack(args.at(1), args.at(2));
        if (command == QLatin1String("sign") && args.size() == 7)
            return sign(args.mid(1));
        if (command == QLatin1String("sign-file") && args.size() == 3)
            return signFileBeside(args.at(1), args.at(2));
    } catch (const AppError &e) {
        fail(e.text());
    }
    std::fputs(kUsage, stderr);
    return 2;
}
