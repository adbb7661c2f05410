// One running client per user and program folder: a second start hands "show yourself" to the first.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

class SingleInstance final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SingleInstance)

public:
    // programFolder names the installation; together with the user it names the socket.
    explicit SingleInstance(const QString &programFolder, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when another client already runs for this user and folder and has been asked to show
    // itself: this start should end. Otherwise this process becomes the running one and listens.
    bool handOffToRunning();

    // The name of the local socket, for tests.
    QString serverName() const { return m_name; }
    bool isListening() const { return m_server.isListening(); }

    static QString serverNameFor(const QString &programFolder);

signals:
    // A later start asked the running client to show its window.
    void showRequested();

private:
    void acceptConnections();

    QString m_name;
    QLocalServer m_server;
};
