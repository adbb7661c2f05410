// TfrmFTP: the download window that copies one report file from the service's FTP server.
#pragma once

#include "data/settings.h"
#include "platform/flow_scope.h"
#include "platform/ftp_session.h"

#include <QCoroTask>
#include <QDialog>
#include <QElapsedTimer>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

// The service's CA certificates (PEM) in the program folder, when the service installs them.
inline constexpr auto kServiceCaFile = "service-ca.pem";

class TfrmFTP final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmFTP)

public:
    // Every download takes the FTP server from settings' values as they are when it starts.
    explicit TfrmFTP(const TClientSettings &settings, QWidget *parent = nullptr);
    ~TfrmFTP() override;

    // The file the next press of 开始下载 copies: remotePath on the server (shown in edtFile) to
    // localPath, the file the customer chose.
    void setTransfer(const QString &remotePath, const QString &localPath);

    // Copies remotePath to localPath; false when the server cannot be reached, gives no size or
    // size 0, the transfer is interrupted or stopped, or the local file cannot be written. With
    // kServiceCaFile in the program folder also when the server does not speak TLS or its
    // certificate is not one that CA signed for the host of loader.ini.
    // Throws AppError, before anything is attempted, when the port is not a whole number.
    // The window goes on while it runs.
    QCoro::Task<bool> DownloadFile(QString remotePath, QString localPath);

    // Handlers.
    QCoro::Task<> btnStartClick();
    void btnStopClick();
    void TransferSize(qint64 size); // the size the server reported, before the transfer
    void TransferBegin();
    void TransferProgress(qint64 bytes, qint64 elapsedMs);
    void TransferEnd();

    // The label texts, with the system's decimal separator.
    static QString SpeedText(double kilobytesPerSecond); // 速度12.35 KB/s
    static QString DownloadedText(qint64 bytes, qint64 size); // 已下载1.50/12.25MB
    static QString PercentText(qint64 bytes, qint64 size); // 百分比12.24%

    bool isTransferring() const { return m_transferring; }
    TFtpSession &session() { return m_session; }

    qint64 RemoteFileSize = 0; // shared by all transfers of the run
    double TransferSpeed = 0;

Q_SIGNALS:
    // A transfer DownloadFile started has ended (ok: the file is complete in its place).
    void transferFinished(bool ok);

protected:
    void reject() override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // The labels' captions without figures and an empty bar: what the window shows until a
    // transfer reports, so that a download never shows the previous one's figures.
    void ClearFigures();

    QLabel *lblSpeed;
    QLabel *lblTime;
    QLabel *lblSize;
    QProgressBar *pgrsFile;
    QLabel *lblFile;
    QLineEdit *edtFile;
    QPushButton *btnStart;
    QPushButton *btnStop;
    const TClientSettings &m_settings;
    TFtpSession m_session;
    QString m_remotePath;
    QString m_localPath;
    bool m_transferring = false;
    int m_barShift = 0; // the bar counts in int: sizes over 2 GB are scaled down by 2^shift

    TFlowScope m_flows; // last: its flows end before the other members go
};
