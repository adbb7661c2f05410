// Detached Ed25519 signatures of published files (libsodium) and their one-line signature file.
#include "update/signed_file.h"

#include "data/app_error.h"

#include <sodium.h>

namespace update {

namespace {

// Prefix placed before a file's bytes in every signed message; signFile and verifyFile must both
// use it, or no signature ever verifies.
constexpr char kContext[] = "lanyue-signed-file/1\n";

QByteArray signedMessage(const QByteArray &bytes)
{
    return QByteArray(kContext) + bytes;
}

bool isHexDigits(const QByteArray &text)
{
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

} // namespace

QByteArray signFile(const QByteArray &bytes, const QByteArray &seed)
{
    if (sodium_init() < 0)
        throw AppError(QStringLiteral("加密库无法初始化"));
    // A seed of any other length is refused, not cut or padded.
    if (seed.size() != crypto_sign_SEEDBYTES)
        throw AppError(QStringLiteral("私钥长度无效"));
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    // The key pair is rebuilt from the seed on each call; only its secret half is needed to sign.
    crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char *>(seed.constData()));
    const QByteArray message = signedMessage(bytes);
    QByteArray sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char *>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(message.constData()),
                         static_cast<unsigned long long>(message.size()), sk);
    // Wipes the secret key from the stack so it does not outlive the call.
    sodium_memzero(sk, sizeof sk);
    return sig;
}

bool verifyFile(const QByteArray &bytes, const QByteArray &signature, const QByteArray &publicKey)
{
    if (sodium_init() < 0)
        return false;
    // libsodium reads fixed-size buffers, so wrong lengths are refused before the call.
    if (signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    const QByteArray message = signedMessage(bytes);
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.constData()),
                                       reinterpret_cast<const unsigned char *>(message.constData()),
                                       static_cast<unsigned long long>(message.size()),
                                       reinterpret_cast<const unsigned char *>(publicKey.constData()))
        == 0;
}

QByteArray signatureFileText(const QByteArray &signature)
{
    // The 64 signature bytes become 128 lowercase hex digits and a line break, 129 bytes in all.
    return signature.toHex() + '\n';
}

QByteArray parseSignatureFile(const QByteArray &text)
{
    QByteArray hex = text;
    // Only one line break is taken off, "\r\n" before "\n" so no "\r" is left; a second break
    // stays and fails the length check.
    if (hex.endsWith("\r\n"))
        hex.chop(2);
    else if (hex.endsWith('\n'))
        hex.chop(1);
    // Exactly 128 digits must remain, all hex, because fromHex alone would not refuse other
    // characters.
    if (hex.size() != 2 * crypto_sign_BYTES || !isHexDigits(hex))
        return {};
    return QByteArray::fromHex(hex);
}

} // namespace update
