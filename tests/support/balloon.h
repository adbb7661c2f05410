// The tray's balloon as Qt draws it (its widget class is private): found among the windows, read
// through its labels.
#pragma once

#include <QApplication>
#include <QLabel>
#include <QStringList>
#include <QWidget>

namespace testenv {

// The balloon on the screen, or nullptr.
inline QWidget *balloon()
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->isVisible() && top->inherits("QBalloonTip"))
            return top;
    }
    return nullptr;
}

// Its title and message, a line each.
inline QString balloonText(QWidget *tip)
{
    QStringList texts;
    for (const QLabel *label : tip->findChildren<QLabel *>())
        texts << label->text();
    return texts.join(u'\n');
}

} // namespace testenv
