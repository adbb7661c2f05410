// TPictureButton: keys and clicks that press the picture, its focus frame and its accessible button.
#include "ui/picture_button.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace {

class PictureButtonAccessible final : public QAccessibleWidget
{
public:
    explicit PictureButtonAccessible(QWidget *w)
        : QAccessibleWidget(w, QAccessible::Button)
    { }

    QStringList actionNames() const override { return { pressAction() }; }
    void doAction(const QString &name) override
    {
        if (name == pressAction() && widget()->isEnabled())
            Q_EMIT static_cast<TPictureButton *>(widget())->clicked();
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }
};

QAccessibleInterface *pictureButtonFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("TPictureButton") && object && object->isWidgetType())
        return new PictureButtonAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

TPictureButton::TPictureButton(QWidget *parent)
    : QLabel(parent)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(pictureButtonFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setFocusPolicy(Qt::StrongFocus);
}

void TPictureButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        event->accept();
        Q_EMIT clicked();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

void TPictureButton::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!event->isAutoRepeat()) {
            event->accept();
            Q_EMIT clicked();
        }
        return;
    default:
        QLabel::keyPressEvent(event);
    }
}

void TPictureButton::paintEvent(QPaintEvent *event)
{
    QLabel::paintEvent(event);
    if (!hasFocus())
        return;
    // The picture may lie partly outside its parent: the frame goes round the part that is seen.
    QRect seen = rect();
    if (parentWidget())
        seen &= parentWidget()->rect().translated(-pos());
    QPainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = seen.adjusted(1, 1, -1, -1);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}
