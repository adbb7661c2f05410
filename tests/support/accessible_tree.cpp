// The accessible tree read by pyatspi.
#include "tests/support/accessible_tree.h"

#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

namespace testenv {

// Depth-first and pre-order: a match comes before the matches inside it. The node itself is never
// tested, only its descendants. With onlyShowing, a child without "showing" is skipped with its
// whole subtree. The pointers point into children and stay valid only while the tree is left
// unchanged.
QList<const AccessibleNode *> AccessibleNode::find(const std::function<bool(const AccessibleNode &)> &match,
                                                   bool onlyShowing) const
{
    QList<const AccessibleNode *> found;
    for (const AccessibleNode &c : children) {
        if (onlyShowing && !c.has("showing"))
            continue;
        if (match(c))
            found << &c;
        found << c.find(match, onlyShowing);
    }
    return found;
}

QList<const AccessibleNode *> AccessibleNode::byRole(const QString &role, bool onlyShowing) const
{
    return find([&role](const AccessibleNode &n) { return n.role == role; }, onlyShowing);
}

// The first match in find's pre-order, so an outer node wins over a nested one with the same name;
// null when there is none.
const AccessibleNode *AccessibleNode::byName(const QString &name, bool onlyShowing) const
{
    const QList<const AccessibleNode *> found
        = find([&name](const AccessibleNode &n) { return n.name == name; }, onlyShowing);
    return found.isEmpty() ? nullptr : found.first();
}

// Three entries per node, empty ones included: the node's own texts first, then its children's in
// order.
QStringList AccessibleNode::allTexts() const
{
    QStringList texts { name, description, text };
    for (const AccessibleNode &c : children)
        texts << c.allTexts();
    return texts;
}

// Missing keys give empty strings and empty lists. A child that is not an object becomes an empty
// node, since toObject() then gives an empty object.
AccessibleNode AccessibleNode::fromJson(const QJsonObject &o)
{
    AccessibleNode n;
    n.role = o.value(QLatin1String("role")).toString();
    n.name = o.value(QLatin1String("name")).toString();
    n.description = o.value(QLatin1String("description")).toString();
    n.text = o.value(QLatin1String("text")).toString();
    for (const QJsonValue &s : o.value(QLatin1String("states")).toArray())
        n.states << s.toString();
    for (const QJsonValue &a : o.value(QLatin1String("actions")).toArray())
        n.actions << a.toString();
    for (const QJsonValue &c : o.value(QLatin1String("children")).toArray())
        n.children << fromJson(c.toObject());
    return n;
}

// Runs tests/atspi_tree.py against this process's pid on the given accessibility bus. Every
// failure reports itself through QTest::qFail and returns none, so the caller must check the
// result.
std::optional<AccessibleNode> readAccessibleTree(const QString &accessibilityBus)
{
    QProcess reader;
    reader.setProgram(QStringLiteral("/usr/bin/python3"));
    reader.setArguments({ sourceDir() + QStringLiteral("/tests/atspi_tree.py"),
                          QString::number(QCoreApplication::applicationPid()), QStringLiteral("60") });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("AT_SPI_BUS_ADDRESS"), accessibilityBus);
    reader.setProcessEnvironment(env);
    QSignalSpy done(&reader, &QProcess::finished);
    reader.start();
    // The reader asks this process over D-Bus: the event loop has to run while it reads.
    if (!done.wait(120000) && done.isEmpty()) {
        // Waiting after kill keeps reader from being destroyed while its process still runs.
        reader.kill();
        reader.waitForFinished();
        QTest::qFail("the accessible tree was not read within two minutes", __FILE__, __LINE__);
        return std::nullopt;
    }
    // A crash or a nonzero exit code fails the test with whatever the script wrote to stderr.
    if (reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0) {
        QTest::qFail(
            qPrintable(QStringLiteral("atspi_tree.py failed: ") + QString::fromUtf8(reader.readAllStandardError())),
            __FILE__, __LINE__);
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(reader.readAllStandardOutput(), &error);
    // Output that parses as an array, or not at all, also fails here; for an array the parse error
    // text is empty.
    if (!doc.isObject()) {
        QTest::qFail(qPrintable(QStringLiteral("atspi_tree.py printed no tree: ") + error.errorString()), __FILE__,
                     __LINE__);
        return std::nullopt;
    }
    return AccessibleNode::fromJson(doc.object());
}

} // namespace testenv
