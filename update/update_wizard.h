// The update wizard: offers a newer version, shows the download and offers a restart.
#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;

// A view only: the updater (TUpdater) does the work and moves the wizard through its pages.
// Closing it before the last page (Esc, the close button, "取消") asks to abandon the update.
class TUpdateWizard final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TUpdateWizard)

public:
    // notes are shown as plain text; the address of the file is never shown.
    TUpdateWizard(const QString &currentVersion, const QString &newVersion, const QString &notes,
                  QWidget *parent = nullptr);

    enum Page { Offer, Download, Done };
    Page page() const;

    void showDownload();
    void setProgress(qint64 received, qint64 total);
    void showVerifying();
    void showDone();
    // Closes without asking to abandon anything (after a refusal or a finished update).
    void closeQuietly();

Q_SIGNALS:
    void installRequested();
    void cancelRequested();
    void restartRequested();

protected:
    void reject() override;

private:
    QStackedWidget *m_pages;
    QPlainTextEdit *m_notes;
    QProgressBar *m_progress;
    QLabel *m_status;
    QLabel *m_amount;
    QPushButton *m_stop;
    bool m_quiet = false;
};
