// GBK (code page 936) at the edges: configuration files, the generated page, byte limits.
#pragma once

#include <QByteArray>
#include <QString>

namespace gbk {

QByteArray encode(const QString &text);
QString decode(const QByteArray &bytes);
// As decode, but false for bytes that are not GBK text, including a character cut off at the end.
bool decodeStrict(const QByteArray &bytes, QString *text);
// Bytes the text takes in GBK; a Chinese character counts two.
qsizetype byteLength(const QString &text);
// The longest prefix of text that fits into maxBytes bytes of GBK, never splitting a character.
QString truncated(const QString &text, qsizetype maxBytes);

} // namespace gbk
