// The value encoding of loader.ini: GBK bytes XOR ConfigKey, written as upper-case hex.
#pragma once

#include <QByteArray>
#include <QString>

// The 8-byte key, a build setting shared by the program and the operator tools.
QByteArray ConfigKey();

// Pure; every string starts at key position 0, so equal texts encode equally.
QString EncodeSetting(const QString &plain);
// Throws AppError on a pair that is not two hex digits, and on bytes that are not GBK text (a
// character cut off at the end, an invalid sequence) or hold a NUL; a trailing odd character
// is ignored.
QString DecodeSetting(const QString &encoded);
