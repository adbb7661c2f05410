// TPictureButton: a picture that works as a button, by mouse, keyboard and assistive technology.
#pragma once

#include <QAbstractButton>
#include <QPixmap>

// A button drawn as its picture alone, stretched to its size, with the focus frame round the part
// that is seen. QAbstractButton gives it what a button does: pressed and released inside by the
// left button, Space from the keyboard, the press action for screen readers.
class TPictureButton final : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TPictureButton)

public:
    // Reached by Tab; a left click, Space, Return or Enter presses it. Set accessibleName to what
    // pressing does.
    explicit TPictureButton(QWidget *parent = nullptr);

    void setPixmap(const QPixmap &pixmap);
    const QPixmap &pixmap() const { return m_pixmap; }

    QSize sizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_pixmap;
};
