// The automatic updater updV: checks the information file, and runs the wizard that downloads,
// verifies and installs a newer version.
#pragma once

#include "update/update_package.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QTemporaryFile;
class QWidget;
class THttpClient;
class THttpFetch;
class TUpdateWizard;

// At start-up, before anything reads a file of the program folder: undoes an install that was
// interrupted (a crash, a power cut) and tells the customer once. programFolder: empty for the
// folder of the program file.
void undoInterruptedUpdate(const QString &programFolder = {});

class TUpdater final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TUpdater)

public:
    struct Options
    {
        QString version; // empty: the program's version (LANYUE_VERSION)
        QByteArray publicKey; // 32 bytes; empty: the key compiled into the program
        QString downloadFolder; // empty: the system's temporary folder
        QString programFile; // started by a restart; empty: the running executable
    };

    // programFolder: where updates are installed (with a trailing separator). dialogParent: the
    // owner of the wizard and of its messages (used while it is visible).
    TUpdater(THttpClient &http, const QString &programFolder, QWidget *dialogParent, Options options = {},
             QObject *parent = nullptr);
    ~TUpdater() override;

    QString version() const { return m_version; }
    // The operator's release key that updates (and other published files) are checked with;
    // empty when the program has none.
    QByteArray publicKey() const { return m_publicKey; }
    void setInfoFileUrl(const QString &address) { m_infoFileUrl = address; }
    QString infoFileUrl() const { return m_infoFileUrl; }

    // Starts the check and returns at once; the outcome arrives as one of the signals below or as
    // the wizard. Refused quietly (the wizard comes to the front) while a check or the wizard runs.
    // Once a version is installed and waits for a restart, the wizard offers the restart again
    // instead: nothing may be installed over the files of the version that runs.
    void checkForUpdate();
    // The version installed in this run, waiting for a restart; empty when none.
    QString installedVersion() const { return m_installedVersion; }
    bool isBusy() const;
    TUpdateWizard *wizard() const;

Q_SIGNALS:
    void noInfoFile(); // the information file could not be fetched or is no information file
    void noUpdateAvailable(); // the offered version is not newer than ours
    void aborted(); // the customer abandoned the update in the wizard
    void installed(const QString &version);

private:
    void infoFinished();
    void offer(const update::UpdateInfo &info);
    void startDownload();
    void downloadFinished();
    void abandon();
    void verifyAndInstall();
    // Tells why the update was refused, deletes the download and closes the wizard.
    void refuse(const QString &reason);
    void dropDownload();
    void restart();
    void offerRestart();

    THttpClient &m_http;
    QString m_programFolder;
    QPointer<QWidget> m_dialogParent;
    QString m_version;
    QByteArray m_publicKey;
    QString m_downloadFolder;
    QString m_programFile;
    QString m_infoFileUrl;

    QPointer<THttpFetch> m_infoFetch;
    QByteArray m_infoBytes;
    update::UpdateInfo m_offered;
    QPointer<TUpdateWizard> m_wizard;
    QPointer<THttpFetch> m_download;
    std::unique_ptr<QTemporaryFile> m_file;
    QString m_installedVersion;
    bool m_tooLarge = false;
    bool m_writeFailed = false;
};
