// Driving modal windows in widget tests through the program's seams: its message boxes and its
// other modal windows (save dialog, download window, account dialogs, error box).
#pragma once

#include "ui/message_box.h"
#include "ui/modal_window.h"

#include <QAbstractButton>
#include <QDialog>
#include <QList>
#include <QMessageBox>
#include <QStringList>

#include <functional>

namespace testenv {

// While it lives, reads every box the program shows through showMessage and closes it with OK.
class MessageBoxes
{
public:
    MessageBoxes()
    {
        setMessageBoxHandlerForTests([this](QMessageBox &box) {
            texts << box.text();
            titles << box.windowTitle();
            icons << box.icon();
            box.button(QMessageBox::Ok)->click();
        });
    }
    ~MessageBoxes() { setMessageBoxHandlerForTests({}); }
    MessageBoxes(const MessageBoxes &) = delete;
    MessageBoxes &operator=(const MessageBoxes &) = delete;

    QStringList texts;
    QStringList titles;
    QList<QMessageBox::Icon> icons;
};

// While it lives, hands each window the program shows through ui::execModal to the next of its
// steps, in order, once the window is up. A window beyond the last step is rejected and its
// objectName kept in unexpected, so that a test never waits on a window nobody answers.
class ModalWindows
{
public:
    using Step = std::function<void(QDialog &)>;

    explicit ModalWindows(QList<Step> steps)
        : m_steps(std::move(steps))
    {
        ui::setModalHandlerForTests([this](QDialog &dialog) {
            shown << dialog.objectName();
            if (m_steps.isEmpty()) {
                unexpected << dialog.objectName();
                dialog.reject();
                return;
            }
            m_steps.takeFirst()(dialog);
        });
    }
    ~ModalWindows() { ui::setModalHandlerForTests({}); }
    ModalWindows(const ModalWindows &) = delete;
    ModalWindows &operator=(const ModalWindows &) = delete;

    // A step for a window of type T; another window fails the test and is rejected.
    template<typename T> static Step as(std::function<void(T *)> action)
    {
        return [action](QDialog &dialog) {
            T *window = qobject_cast<T *>(&dialog);
            if (!window) {
                qWarning("an unexpected modal window: %s", qPrintable(dialog.objectName()));
                dialog.reject();
                return;
            }
            action(window);
        };
    }

    // Every step has run.
    bool done() const { return m_steps.isEmpty(); }

    QStringList shown; // objectNames of the windows shown, in order
    QStringList unexpected;

private:
    QList<Step> m_steps;
};

} // namespace testenv
