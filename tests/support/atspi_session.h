// A desktop of the test's own on D-Bus with AT-SPI's accessibility bus and a screen reader switched
// on, and the application's accessible tree read through it as a screen reader reads it.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <optional>

namespace testenv {

// A private session bus whose one service is AT-SPI's bus launcher, with ScreenReaderEnabled set
// as a screen reader sets it when it starts. Make it before the QApplication (Qt looks for the
// accessibility bus once, as it starts) and end it after. The launcher runs without DISPLAY, so it
// leaves the shared X server alone, and keeps its bus in a runtime folder of its own.
class AtspiSession
{
public:
    AtspiSession();
    ~AtspiSession();
    AtspiSession(const AtspiSession &) = delete;
    AtspiSession &operator=(const AtspiSession &) = delete;

    bool ok() const { return !m_address.isEmpty() && m_problem.isEmpty(); }
    QString problem() const { return m_problem; }

private:
    QTemporaryDir m_dir;
    QString m_address;
    QString m_problem;
    long long m_daemonPid = 0;
    long long m_launcherPid = 0;
};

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

// The accessible tree of this process read by tests/atspi_tree.py over AT-SPI, while this process's
// event loop keeps answering its questions. Fails the current test when it cannot be read.
std::optional<AccessibleNode> readAccessibleTree();

} // namespace testenv
