// One running client per user and program folder: a second start hands "show yourself" to the first.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <optional>

class SingleInstance final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SingleInstance)

public:
    // programFolder names the installation. The socket and its lock live in a folder only this user
    // may enter: $XDG_RUNTIME_DIR, else lanyue-<user id> in the temporary folder, made with mode 0700
    // and checked (owner, mode, not a link) before it is used.
    explicit SingleInstance(const QString &programFolder, QObject *parent = nullptr);
    ~SingleInstance() override;

    // The launcher's token that lets a window come forward (XDG_ACTIVATION_TOKEN on Wayland,
    // DESKTOP_STARTUP_ID on X), or empty. Read it before the application object exists: Qt's X
    // connection takes DESKTOP_STARTUP_ID out of the environment.
    static QByteArray launcherToken();
    // "show", with the token when there is a usable one (printable, no blanks, at most
    // kMaxTokenLength characters), as one line.
    static QByteArray showRequest(const QByteArray &token);
    // The token of a show request line (empty for none); nullopt when the line is no show request.
    static std::optional<QByteArray> tokenOfRequest(const QByteArray &line);
    static constexpr int kMaxTokenLength = 200;

    // True when a client of this user already runs for this folder and has been asked to show
    // itself, handing it token: this start should end. Otherwise this process becomes the running one and listens,
    // or, when that cannot be done safely, runs unguarded and problem() says why.
    bool handOffToRunning(const QByteArray &token = {});

    // Empty, or why this start could not find out whether a client already runs (a private folder
    // that is not private, a socket of another user): the start goes on and the caller tells the
    // customer. Nothing of another user is ever answered or sent anything.
    QString problem() const { return m_problem; }

    // The socket's full path (empty when no private folder could be used), for tests.
    QString serverName() const { return m_name; }
    bool isListening() const { return m_server.isListening(); }
    // The program is quitting: a start from now on is no longer handed to this process, whose
    // window is going, but opens a client of its own.
    void stopAnswering();

signals:
    // A later start of the same user asked the running client to show its window, with the token of
    // its launcher (empty when it had none).
    void showRequested(const QByteArray &activationToken);

private:
    void acceptConnections();

    QString m_name;
    QString m_problem;
    QLocalServer m_server;
};
