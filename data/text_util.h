// Small text helpers shared by the subsystems.
#pragma once

#include <QString>
#include <QStringView>

// Without leading and trailing characters up to U+0020 (blanks and control characters), as the
// service's own tools trim names, passwords and questions.
QStringView trimmedOfControls(QStringView text);
inline QString trimSpacesAndControls(const QString &text)
{
    return trimmedOfControls(text).toString();
}
