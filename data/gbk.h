// GBK (code page 936) at the edges: configuration files, the generated page, byte limits.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace gbk {

QByteArray encode(const QString &text);
QString decode(const QByteArray &bytes);
// As decode, but false for bytes that are not GBK text, including a character cut off at the end.
bool decodeStrict(const QByteArray &bytes, QString *text);
// Bytes the text takes in GBK; a Chinese character counts two.
qsizetype byteLength(const QString &text);
// The characters of text that GBK cannot hold (an emoji, a rare ideograph beyond GBK), each once,
// in the order they first stand; empty when GBK holds all of it.
QStringList unencodable(const QString &text);
// The longest prefix of text that fits into maxBytes bytes of GBK, never splitting a character.
QString truncated(const QString &text, qsizetype maxBytes);

} // namespace gbk
