// TfrmFenxi: the account details dialog in which a customer changes the own name and password.
#pragma once

#include <QDialog>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class TdmMain;

class TfrmFenxi final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmFenxi)

public:
    explicit TfrmFenxi(TdmMain &dm, QWidget *parent = nullptr);

    // Set by the opener before each showing.
    QString CustomerId;
    QString CustomerCode;
    QString CustomerName;
    QString CustomerPwd;
    // Whether the last showing saved; CustomerName and CustomerPwd then hold the saved values.
    bool Saved = false;

    QFrame *spnl2;
    QLabel *lbl2;
    QLabel *lbl3;
    QLabel *lbl4;
    QLabel *lbl7;
    QLineEdit *edtName;
    QLineEdit *edtCode;
    QLineEdit *edtPwd;
    QCheckBox *chkShowPwd; // reveals the password on purpose; it is masked otherwise
    QFrame *spnl1;
    QPushButton *btnOK;
    QPushButton *btnCalcel;

    void FormShow();
    void btnOKClick();
    void btnCalcelClick();

protected:
    void showEvent(QShowEvent *event) override;

private:
    TdmMain &m_dm;
};
