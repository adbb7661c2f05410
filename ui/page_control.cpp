// TPageControl: the tab bar reports the one tab size as both its hint and its minimum, and tells
// assistive technologies which tabs are hidden.
#include "ui/page_control.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QTabBar>

namespace {

// Named for the accessibility factory below, which knows the control's tab bar by its class.
class TPageTabBar final : public QTabBar
{
    Q_OBJECT

public:
    TPageTabBar(QSize size, QWidget *parent)
        : QTabBar(parent)
        , m_size(size)
    { }

protected:
    QSize tabSizeHint(int) const override { return m_size; }
    QSize minimumTabSizeHint(int) const override { return m_size; }

private:
    QSize m_size;
};

// One tab as an assistive technology sees it; pressing it chooses the tab as a click does.
class TabAccessible final : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    TabAccessible(QTabBar *bar, int index)
        : m_bar(bar)
        , m_index(index)
    { }

    bool isValid() const override { return m_bar && m_index < m_bar->count(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_bar ? m_bar->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_bar); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessible::Role role() const override { return QAccessible::PageTab; }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        // The captions' blanks only place the text on the tab; a name is read without them.
        if (t == QAccessible::Name)
            return m_bar->tabText(m_index).trimmed();
        if (t == QAccessible::Description)
            return m_bar->tabToolTip(m_index);
        return {};
    }
    void setText(QAccessible::Text, const QString &) override { }

    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect r = m_bar->tabRect(m_index);
        return QRect(m_bar->mapToGlobal(r.topLeft()), r.size());
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid())
            return s;
        s.selectable = true;
        s.focusable = true;
        s.selected = m_bar->currentIndex() == m_index;
        s.focused = s.selected && m_bar->hasFocus();
        s.disabled = !m_bar->isTabEnabled(m_index);
        s.invisible = !m_bar->isVisible() || !m_bar->isTabVisible(m_index);
        s.offscreen = s.invisible;
        return s;
    }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }

    QStringList actionNames() const override { return { pressAction() }; }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }
    void doAction(const QString &name) override
    {
        if (name == pressAction() && isValid() && m_bar->isTabVisible(m_index) && m_bar->isTabEnabled(m_index))
            m_bar->setCurrentIndex(m_index);
    }

    int index() const { return m_index; }

private:
    QPointer<QTabBar> m_bar;
    int m_index;
};

// The tab bar with every tab as its child at the tab's index, as the bar's own focus and selection
// events name them; a hidden tab is there invisible and disabled, so no reader announces it.
class TabBarAccessible final : public QAccessibleWidget
{
public:
    explicit TabBarAccessible(QWidget *bar)
        : QAccessibleWidget(bar, QAccessible::PageTabList)
    { }

    ~TabBarAccessible() override
    {
        for (const QAccessible::Id id : std::as_const(m_tabs))
            QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return bar()->count(); }

    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= bar()->count())
            return nullptr;
        if (const QAccessible::Id id = m_tabs.value(index))
            return QAccessible::accessibleInterface(id);
        auto *tab = new TabAccessible(bar(), index);
        m_tabs.insert(index, QAccessible::registerAccessibleInterface(tab));
        return tab;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child || child->role() != QAccessible::PageTab || child->parent() != this)
            return -1;
        return static_cast<const TabAccessible *>(child)->index();
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        for (int i = 0; i < bar()->count(); ++i)
            if (bar()->isTabVisible(i) && child(i)->rect().contains(x, y))
                return child(i);
        return nullptr;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && bar()->accessibleName().isEmpty())
            return bar()->tabText(bar()->currentIndex()).trimmed();
        return QAccessibleWidget::text(t);
    }

private:
    QTabBar *bar() const { return static_cast<QTabBar *>(object()); }

    mutable QHash<int, QAccessible::Id> m_tabs; // by tab index, made when first asked for
};

QAccessibleInterface *pageTabBarFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("TPageTabBar") && object && object->isWidgetType())
        return new TabBarAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

TPageControl::TPageControl(QSize tabSize, QWidget *parent)
    : QTabWidget(parent)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(pageTabBarFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setTabBar(new TPageTabBar(tabSize, this));
}

void TPageControl::setTabShown(int index, bool shown)
{
    if (index < 0 || index >= count())
        return;
    if (shown) {
        setTabVisible(index, true);
        setTabEnabled(index, true);
    } else {
        setTabEnabled(index, false);
        setTabVisible(index, false);
    }
    if (QAccessible::isActive()) {
        QAccessibleEvent changed(tabBar(), shown ? QAccessible::ObjectShow : QAccessible::ObjectHide);
        changed.setChild(index);
        QAccessible::updateAccessibility(&changed);
    }
}

#include "ui/page_control.moc"
