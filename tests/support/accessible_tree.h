// The application's accessible tree read over AT-SPI as a screen reader reads it (the desktop with
// the accessibility bus: PrivateSessionBus with ScreenReader, tests/support/desktop_session.h).
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace testenv {

// One object of the accessible tree as AT-SPI tells it: its role name ("push button", "page tab",
// "list item"...), name, description, states ("showing", "focused"...), action names, the text of
// an object with the text interface, and its children.
struct AccessibleNode
{
    QString role, name, description, text;
    QStringList states, actions;
    QList<AccessibleNode> children;

    bool has(const char *state) const { return states.contains(QLatin1String(state)); }
    // Objects below this one (not itself) for which match is true, in the tree's order; a subtree
    // that is not showing is left out when onlyShowing.
    QList<const AccessibleNode *> find(const std::function<bool(const AccessibleNode &)> &match,
                                       bool onlyShowing = true) const;
    QList<const AccessibleNode *> byRole(const QString &role, bool onlyShowing = true) const;
    const AccessibleNode *byName(const QString &name, bool onlyShowing = true) const; // the first
    // Every name and text below, for looking for what must never be told.
    QStringList allTexts() const;

    static AccessibleNode fromJson(const QJsonObject &o);
};

// The accessible tree of this process read by tests/atspi_tree.py over AT-SPI on accessibilityBus,
// while this process's event loop keeps answering its questions. Fails the current test when it
// cannot be read.
std::optional<AccessibleNode> readAccessibleTree(const QString &accessibilityBus);

} // namespace testenv
