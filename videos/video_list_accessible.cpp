// The accessible list of videos: the list, its groups named by their headers, and the videos
// named by their captions, which an assistive technology can press to play.
#include "videos/video_list_accessible.h"

#include "videos/video_list.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QScrollBar>

namespace {

// Declared ahead because an item's parent and a group's children are reached through the list's
// interface, so ItemAccessible::parent and GroupAccessible::child are defined after
// ListAccessible.
class ListAccessible;

// Clips a viewport rectangle to the visible viewport and maps it to screen coordinates; for
// example, a 400x300 viewport and the item rect (350,280,104,100) give the 50x20 part at (350,280)
// mapped to the screen, and an item scrolled fully out gives an empty rect.
QRect globalRect(const TGroupedListView *view, QRect inViewport)
{
    const QRect seen = inViewport & view->viewport()->rect();
    if (seen.isEmpty())
        return {};
    return QRect(view->viewport()->mapToGlobal(seen.topLeft()), seen.size());
}

// A child made by the list: a video (row) or a group (position in the view's groups).
class PartAccessible : public QAccessibleInterface
{
public:
    // The guarded pointer becomes null when the view is destroyed, so every query that checks
    // m_view then answers as invalid or empty.
    PartAccessible(TGroupedListView *view, int index)
        : m_view(view)
        , m_index(index)
    { }

    // Items and groups have no QObject of their own; they exist only as interfaces registered and
    // cached by ListAccessible.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    void setText(QAccessible::Text, const QString &) override { }
    // Linear search of the children by their screen rects; for an item childCount is 0, so it
    // finds nothing.
    QAccessibleInterface *childAt(int x, int y) const override
    {
        for (int n = 0; n < childCount(); ++n) {
            QAccessibleInterface *c = child(n);
            if (c && c->rect().contains(x, y))
                return c;
        }
        return nullptr;
    }
    int index() const { return m_index; }

protected:
    QPointer<TGroupedListView> m_view;
    int m_index;
};

// A video by model row, which also offers the press and set-focus actions.
class ItemAccessible final : public PartAccessible, public QAccessibleActionInterface
{
public:
    using PartAccessible::PartAccessible;

    // An item counts only while the view and its model exist, the row is below the row count under
    // rootIndex, and the view gives it a non-empty rect, that is, while it is shown.
    bool isValid() const override
    {
        return m_view && m_view->model() && m_index < m_view->model()->rowCount(m_view->rootIndex())
            && !m_view->itemRect(m_index).isEmpty();
    }
    QAccessibleInterface *parent() const override;
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessible::Role role() const override { return QAccessible::ListItem; }

    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name || !isValid())
            return {};
        // The name is the caption of column 0 of the row under rootIndex.
        return m_view->model()->index(m_index, 0, m_view->rootIndex()).data(Qt::DisplayRole).toString();
    }

    QRect rect() const override { return isValid() ? globalRect(m_view, m_view->itemRect(m_index)) : QRect(); }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        const QModelIndex index = m_view->model()->index(m_index, 0, m_view->rootIndex());
        s.selectable = true;
        s.focusable = true;
        s.selected = m_view->selectionModel() && m_view->selectionModel()->isSelected(index);
        // Active follows the view's current index, and focused additionally needs the view to hold
        // the keyboard focus.
        s.active = m_view->currentIndex() == index;
        s.focused = s.active && m_view->hasFocus();
        // Offscreen when the clipped rect is empty, for instance when the item is scrolled out of
        // the viewport.
        s.offscreen = rect().isEmpty();
        s.invisible = !m_view->isVisible();
        return s;
    }

    // Only the action interface is offered; any other interface type gets null.
    void *interface_cast(QAccessible::InterfaceType t) override
    {
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }
    QStringList actionNames() const override { return { pressAction(), setFocusAction() }; }
    QStringList keyBindingsForAction(const QString &name) const override
    {
        // Only the press action has a key binding, Return, which is how the view itself activates
        // its current item.
        return name == pressAction() ? QStringList { QStringLiteral("Return") } : QStringList();
    }
    void doAction(const QString &name) override
    {
        if (!isValid())
            return;
        if (name == setFocusAction()) {
            m_view->setFocus(Qt::OtherFocusReason);
            m_view->selectRow(m_index);
        } else if (name == pressAction()) {
            // Playing opens a modal window: it starts after this call has been answered.
            QPointer<TGroupedListView> view = m_view;
            // The queued lambda copies the row and a guarded pointer instead of using this,
            // because contentChanged can delete this interface before the call runs; a view
            // destroyed by then makes it do nothing.
            const int row = m_index;
            QMetaObject::invokeMethod(
                view,
                [view, row] {
                    if (view)
                        view->activateRow(row);
                },
                Qt::QueuedConnection);
        }
    }
};

// A group by its position in the view's groups(); it stays valid only while that position is among
// shownGroups(), the groups that currently have items.
class GroupAccessible final : public PartAccessible
{
public:
    using PartAccessible::PartAccessible;

    bool isValid() const override { return m_view && m_view->shownGroups().contains(m_index); }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_view); }
    QAccessibleInterface *child(int n) const override;
    int childCount() const override { return isValid() ? int(m_view->rowsOfGroup(m_index).size()) : 0; }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // Accepts only items whose parent is this group; the pointer comparison works because the
        // list caches interfaces and returns the same group object for a position.
        if (!child || child->role() != QAccessible::ListItem || child->parent() != this)
            return -1;
        return int(m_view->rowsOfGroup(m_index).indexOf(static_cast<const ItemAccessible *>(child)->index()));
    }
    QAccessible::Role role() const override { return QAccessible::Grouping; }

    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name || !isValid())
            return {};
        return m_view->groups().at(m_index).header;
    }

    QRect rect() const override
    {
        if (!isValid())
            return {};
        // The group's area is its header joined with each of its item rects, then clipped to the
        // viewport.
        QRect all = m_view->groupHeaderRect(m_index);
        for (const int row : m_view->rowsOfGroup(m_index))
            all |= m_view->itemRect(row);
        return globalRect(m_view, all);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.offscreen = rect().isEmpty();
        s.invisible = !m_view->isVisible();
        return s;
    }
};

// The view: groups as children with the group view, else the videos themselves.
class ListAccessible final : public QAccessibleWidget
{
public:
    // The view is the context of both connections so they end with the view; the destructor also
    // disconnects them because the lambdas capture this, which may be deleted first.
    explicit ListAccessible(TGroupedListView *view)
        : QAccessibleWidget(view, QAccessible::List)
    {
        m_changed = QObject::connect(view, &TGroupedListView::itemsChanged, view, [this] { contentChanged(); });
        m_focused
            = QObject::connect(view, &TGroupedListView::focusedItemChanged, view, [this](int row) { focusMoved(row); });
    }
    ~ListAccessible() override
    {
        QObject::disconnect(m_changed);
        QObject::disconnect(m_focused);
        // Deletes every item and group interface this list handed out, so none outlives the list
        // that caches it.
        withdraw();
    }

    TGroupedListView *view() const { return static_cast<TGroupedListView *>(object()); }

    int childCount() const override
    {
        return int(view()->isGroupViewEnabled() ? view()->shownGroups().size() : view()->shownRows().size());
    }

    QAccessibleInterface *child(int n) const override
    {
        // With the group view the children are the shown groups, otherwise the shown rows
        // directly.
        if (view()->isGroupViewEnabled()) {
            const QList<int> groups = view()->shownGroups();
            return n >= 0 && n < groups.size() ? group(groups.at(n)) : nullptr;
        }
        const QList<int> rows = view()->shownRows();
        return n >= 0 && n < rows.size() ? item(rows.at(n)) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child || child->parent() != this)
            return -1;
        const int index = static_cast<const PartAccessible *>(child)->index();
        if (child->role() == QAccessible::Grouping)
            return int(view()->shownGroups().indexOf(index));
        // In the group view an item's parent is a group, so the list returns -1 for it.
        if (child->role() == QAccessible::ListItem && !view()->isGroupViewEnabled())
            return int(view()->shownRows().indexOf(index));
        return -1;
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        for (int n = 0; n < childCount(); ++n) {
            QAccessibleInterface *c = child(n);
            if (c && c->rect().contains(x, y))
                return c;
        }
        return nullptr;
    }

    // The item of a row, whichever parent it has.
    QAccessibleInterface *item(int row) const
    {
        // Reuses the registered interface of a row so that repeated queries return the same
        // object; a row not yet cached gets a new interface, registered and stored.
        if (const QAccessible::Id id = m_items.value(row))
            return QAccessible::accessibleInterface(id);
        auto *made = new ItemAccessible(view(), row);
        m_items.insert(row, QAccessible::registerAccessibleInterface(made));
        return made;
    }
    QAccessibleInterface *group(int position) const
    {
        if (const QAccessible::Id id = m_groups.value(position))
            return QAccessible::accessibleInterface(id);
        auto *made = new GroupAccessible(view(), position);
        m_groups.insert(position, QAccessible::registerAccessibleInterface(made));
        return made;
    }
    // The group holding row, or the list itself without the group view.
    QAccessibleInterface *parentOf(int row)
    {
        // Returns the first shown group that lists the row; when none does, as without the group
        // view, the list itself is the parent.
        const QList<int> groups = view()->shownGroups();
        for (const int g : groups)
            if (view()->rowsOfGroup(g).contains(row))
                return group(g);
        return this;
    }

    void withdraw()
    {
        // Registered interfaces are deleted through their ids; clearing both caches makes the next
        // queries build fresh objects for the current rows and groups.
        for (const QAccessible::Id id : std::as_const(m_items))
            QAccessible::deleteAccessibleInterface(id);
        for (const QAccessible::Id id : std::as_const(m_groups))
            QAccessible::deleteAccessibleInterface(id);
        m_items.clear();
        m_groups.clear();
    }

private:
    // What assistive technologies were told is out of date: the objects handed out are withdrawn
    // and they are told to read the list anew.
    void contentChanged()
    {
        // Withdrawn even when no assistive technology is active, so cached objects never keep
        // indices from before the change.
        withdraw();
        if (!QAccessible::isActive())
            return;
        QAccessibleEvent reordered(this, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&reordered);
    }
    // The item itself takes the focus, so that a reader says its name.
    void focusMoved(int row)
    {
        // Nothing is reported without an active assistive technology, for no current item (-1), or
        // for an item that is not shown.
        if (!QAccessible::isActive() || row < 0 || view()->itemRect(row).isEmpty())
            return;
        // The event comes from the item's own interface, created on demand, not from the list.
        QAccessibleEvent focus(item(row), QAccessible::Focus);
        QAccessible::updateAccessibility(&focus);
    }

    QMetaObject::Connection m_changed, m_focused;
    mutable QHash<int, QAccessible::Id> m_items; // by row
    mutable QHash<int, QAccessible::Id> m_groups; // by group position
};

// Finds the list interface of the view and asks it for this row's group or the list.
QAccessibleInterface *ItemAccessible::parent() const
{
    if (!m_view)
        return nullptr;
    // The cast relies on videoListFactory having made a ListAccessible for every TGroupedListView.
    auto *list = static_cast<ListAccessible *>(QAccessible::queryAccessibleInterface(m_view));
    return list ? list->parentOf(m_index) : nullptr;
}

QAccessibleInterface *GroupAccessible::child(int n) const
{
    if (!isValid())
        return nullptr;
    const QList<int> rows = m_view->rowsOfGroup(m_index);
    if (n < 0 || n >= rows.size())
        return nullptr;
    auto *list = static_cast<ListAccessible *>(QAccessible::queryAccessibleInterface(m_view));
    // Goes through the list's cache so the child is the same object the list hands out for that
    // row.
    return list ? list->item(rows.at(n)) : nullptr;
}

QAccessibleInterface *videoListFactory(const QString &className, QObject *object)
{
    // Builds a list interface only for a widget whose class name is TGroupedListView; for any
    // other class it returns null so other factories can answer.
    if (className == QLatin1String("TGroupedListView") && object && object->isWidgetType())
        return new ListAccessible(static_cast<TGroupedListView *>(object));
    return nullptr;
}

} // namespace

void installVideoListAccessibility()
{
    // The function-local static is initialised once, so repeated calls install the factory only
    // the first time.
    static const bool installed = [] {
        QAccessible::installFactory(videoListFactory);
        return true;
    }();
    Q_UNUSED(installed);
}
