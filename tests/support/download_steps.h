// The windows of a download from the report shelf, as the customer goes through them: the save
// dialog, then "开始下载" in the download window.
#pragma once

#include "reports/frm_FTP.h"
#include "tests/support/modal.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace testenv {

struct Proposal
{
    QString name;
    QStringList filters;
};

// Reads the save dialog's proposal, then saves to path or (path empty) cancels.
inline ModalWindows::Step saveDialog(Proposal &seen, const QString &path)
{
    return [&seen, path](QDialog &w) {
        auto *dialog = qobject_cast<QFileDialog *>(&w);
        QVERIFY(dialog);
        QCOMPARE(dialog->objectName(), QStringLiteral("dlgDown"));
        auto *nameEdit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(nameEdit);
        seen.name = nameEdit->text();
        seen.filters = dialog->nameFilters();
        if (path.isEmpty()) {
            dialog->reject();
        } else {
            const QFileInfo target(path);
            dialog->setDirectory(target.absolutePath());
            nameEdit->setText(target.fileName()); // as the customer types it
            QMetaObject::invokeMethod(dialog, "accept");
        }
    };
}

inline ModalWindows::Step pressStart()
{
    return [](QDialog &w) {
        auto *frm = qobject_cast<TfrmFTP *>(&w);
        QVERIFY(frm);
        auto *btnStart = frm->findChild<QPushButton *>(QStringLiteral("btnStart"));
        QVERIFY(btnStart);
        QTest::mouseClick(btnStart, Qt::LeftButton);
    };
}

} // namespace testenv
