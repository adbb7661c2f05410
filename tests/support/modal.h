// Driving modal windows in widget tests: the program's message boxes through their seam, and
// any other modal window once it appears.
#pragma once

#include "message_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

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

// Polls for the next modal widget of type T (and, when given, other than `except`) and runs
// action on it once. The returned timer stops itself after acting or after timeoutMs.
template<typename T>
QTimer *onNextModal(std::function<void(T *)> action, int timeoutMs = 10000, QWidget *except = nullptr)
{
    auto *timer = new QTimer;
    timer->setInterval(20);
    auto elapsed = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [=] {
        *elapsed += 20;
        auto *w = qobject_cast<T *>(QApplication::activeModalWidget());
        if (w && w != except && w->isVisible()) {
            timer->stop();
            timer->deleteLater();
            action(w);
        } else if (*elapsed > timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
    return timer;
}

// Records the text of the next message box and closes it (unless it closes by itself first).
inline void closeNextMessageBox(QString *text, int afterMs = 0)
{
    onNextModal<QMessageBox>([=](QMessageBox *box) {
        if (text)
            *text = box->text();
        QPointer<QMessageBox> guard(box);
        QTimer::singleShot(afterMs, [guard] {
            if (guard)
                guard->done(QMessageBox::Ok);
        });
    });
}

} // namespace testenv
