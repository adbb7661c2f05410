// Detached signatures of the files the operator publishes for the client (loader.html): how they
// are made, written beside the file and checked. No widgets, no network.
#pragma once

#include <QByteArray>

namespace update {

// A signature file is FILE + ".sig": the 64-byte signature as 128 hex digits and a line break.
// Read back in either letter case, with "\n", "\r\n" or no line break at the end; anything else
// (another length, other characters, blanks, a second line) holds no signature.
inline constexpr char kSignatureFileSuffix[] = ".sig";

// Ed25519, the plain form (not prehashed), with the update key pair, over
// "lanyue-signed-file/1\n" + the file's bytes. The update's signatures are the prehashed form over
// a prefix of their own ("lanyue-update/1\n", update_package.h), so neither passes for the other.
QByteArray signFile(const QByteArray &bytes, const QByteArray &seed);
bool verifyFile(const QByteArray &bytes, const QByteArray &signature, const QByteArray &publicKey);

QByteArray signatureFileText(const QByteArray &signature);
// The signature a signature file holds; empty when it holds none.
QByteArray parseSignatureFile(const QByteArray &text);

} // namespace update
