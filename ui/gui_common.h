// Small pieces shared by the windows: the program's fonts, colours and a GBK byte limit for edits.
#pragma once

#include <QColor>
#include <QFont>
#include <QValidator>

namespace ui {

// The application title, which the program's message boxes carry.
inline QString appTitle()
{
    return QStringLiteral("澜岳投顾");
}

// 宋体 / 黑体 at a pixel height, falling back to an installed CJK font.
QFont songTi(int pixelSize);
QFont heiTi(int pixelSize);
// Dark slate of the labels, RGB(43,53,77).
inline QColor labelColor()
{
    return QColor(43, 53, 77);
}

// A tool tip that shows text as it is. Qt takes a tool tip for markup when it looks like markup,
// so such a text goes escaped inside markup of our own; any other text stays as it is (a screen
// reader reads a tool tip as it is given).
QString plainToolTip(const QString &text);

// Lets the web engine give its pages to assistive technologies (a screen reader) whenever Qt's
// accessibility is active, and only then: on Linux the engine leaves pages unread unless asked.
// Call before the first web page is made; a value the environment already gives stays.
void followAccessibilityInWebPages();

} // namespace ui

// Accepts text whose GBK encoding fits into maxBytes (a Chinese character counts two), while
// typing and pasting alike.
class GbkLengthValidator final : public QValidator
{
public:
    GbkLengthValidator(int maxBytes, QObject *parent)
        : QValidator(parent)
        , m_maxBytes(maxBytes)
    { }
    State validate(QString &input, int &pos) const override;

private:
    int m_maxBytes;
};
