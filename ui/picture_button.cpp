// TPictureButton: the picture, its focus frame, and Return and Enter besides Space.
#include "ui/picture_button.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

TPictureButton::TPictureButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
}

void TPictureButton::setPixmap(const QPixmap &pixmap)
{
    m_pixmap = pixmap;
    updateGeometry();
    update();
}

QSize TPictureButton::sizeHint() const
{
    return m_pixmap.isNull() ? QSize(16, 16) : m_pixmap.deviceIndependentSize().toSize();
}

void TPictureButton::keyPressEvent(QKeyEvent *event)
{
    // A push button answers Space; a picture standing for a link answers Return and Enter too.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
        event->accept();
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void TPictureButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (!m_pixmap.isNull())
        painter.drawPixmap(rect(), m_pixmap);
    if (!hasFocus())
        return;
    // The picture may lie partly outside its parent: the frame goes round the part that is seen.
    QRect seen = rect();
    if (parentWidget())
        seen &= parentWidget()->rect().translated(-pos());
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = seen.adjusted(1, 1, -1, -1);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}
