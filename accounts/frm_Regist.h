// TfrmRegist: the rights notice offering to register, and opening the service's user page.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

class TfrmRegist final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmRegist)

public:
    explicit TfrmRegist(QWidget *parent = nullptr);

    // Shows the notice modally, centred over window; "立即注册" opens the user page.
    void ShowOver(QWidget *window);

    QLabel *lbl1;
    QPushButton *btnOK;
};

// The service's user (registration) page: a build setting host with the path "/yonghu/".
QString UserPageAddress();
// Opens the user page in the system's browser; needs no login and no database.
void OpenUserPage();
