// A Galera cluster of three MariaDB nodes behind HAProxy, of a test's own (scripts/cluster).
#pragma once

#include "data/settings.h"
#include "tests/support/procedures.h"

#include <QHash>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

namespace testenv {

// Started by scripts/cluster with the run's CA (LANYUE_TLS_CA) and stopped at destruction, also
// when the test fails: three nodes, each Synced in one cluster, and HAProxy on 127.0.0.1 sending
// them the client's address with the PROXY protocol. The database "lanyue" holds the service
// schema. Nodes are numbered 1 to 3; their wsrep_node_name is "node1" ... "node3".
class GaleraCluster
{
public:
    static constexpr int kNodes = 3;

    GaleraCluster();
    ~GaleraCluster();
    GaleraCluster(const GaleraCluster &) = delete;
    GaleraCluster &operator=(const GaleraCluster &) = delete;

    quint16 proxyPort() const; // HAProxy, where clients connect
    quint16 nodePort(int node) const; // the node itself, over TCP
    QString socket(int node) const; // the node's unix socket, for its administrator (root)
    // The administrator "lanyue" from 127.0.0.1 (every privilege) through HAProxy, database lanyue.
    TDatabaseSettings settings() const;
    // root on a node over its socket, for the mariadb client.
    MariadbLogin root(int node) const { return MariadbLogin::rootSocket(socket(node)); }

    // Runs statements as root on node, in database lanyue, and gives the rows as the mariadb
    // client prints them in batch mode (tab between columns, a line a row, no header). Reads wait
    // until the node has applied every transaction the cluster committed before they were asked
    // (wsrep_sync_wait), and so do writes: a table created through another node is there. Fails the
    // run on an error.
    QString query(int node, const QString &statements) const;

    // One statement as root on node, or on the first node that runs, over a connection of its own
    // with values bound in order; reads wait as query's do. Fails the run on an error.
    void exec(const QString &sql, const QVariantList &values = {});
    QVariant scalar(int node, const QString &sql, const QVariantList &values = {}) const;

    // The node whose wsrep_node_name is name; 0 when none.
    static int nodeNamed(const QString &name);

    // Ends the node's mariadbd with SIGKILL, as a crash would, and returns once it is gone.
    void kill(int node);
    // Starts a node that was killed again and waits until it has rejoined: Synced in a cluster of
    // three, and up in HAProxy's checks.
    void restart(int node);
    // Every node killed before started again.
    void restartKilled();
    bool isRunning(int node) const;

    // Waits (polling its status) until node is Synced and sees a cluster of size nodes.
    bool waitForCluster(int node, int size, int timeoutMs = 60000) const;
    // The number of servers HAProxy's checks see up, read over its admin socket.
    int serversUp() const;

private:
    QString env(const QString &key) const;
    qint64 pid(int node) const;
    QVariant run(int node, const QString &sql, const QVariantList &values) const;

    QTemporaryDir m_state;
    QHash<QString, QString> m_env;
};

} // namespace testenv
