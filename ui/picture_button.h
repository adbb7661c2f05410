// TPictureButton: a picture that works as a button, by mouse, keyboard and assistive technology.
#pragma once

#include <QLabel>

class TPictureButton final : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TPictureButton)

public:
    // Reached by Tab; a left click, Space, Return or Enter presses it. Assistive technologies see a
    // button named by accessibleName (set it to what pressing does) with the press action.
    explicit TPictureButton(QWidget *parent = nullptr);

Q_SIGNALS:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};
