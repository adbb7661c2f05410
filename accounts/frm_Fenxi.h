// TfrmFenxi: the account details dialog in which a customer changes the own name and password.
#pragma once

#include "platform/flow_scope.h"

#include <QCoroTask>
#include <QDialog>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class TdmMain;
struct TCurrentUser;

class TfrmFenxi final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmFenxi)

public:
    // Each showing starts from customer's code, name and password; dm and customer outlive the
    // dialog. Tests find the controls by their objectName.
    TfrmFenxi(TdmMain &dm, const TCurrentUser &customer, QWidget *parent = nullptr);

    void FormShow();
    QCoro::Task<> btnOKClick();
    void btnCalcelClick();

Q_SIGNALS:
    // The customer's row now holds these (trimmed) values.
    void saved(const QString &name, const QString &password);

protected:
    void showEvent(QShowEvent *event) override;

private:
    TdmMain &m_dm;
    const TCurrentUser &m_customer;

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

    TFlowScope m_flows; // last: its flows end before the other members go
};
