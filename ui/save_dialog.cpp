// The program's save dialog: Qt's own, with sizes and dates written in the program's language.
#include "ui/save_dialog.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QStyle>
#include <QTreeView>

#include <algorithm>

namespace {

// The dialog's file list as QFileSystemModel gives it (name, size, type, date modified), with the
// size and the date written again with QLocale(). Empty cells (a folder's size) stay empty.
class FileFiguresModel final : public QIdentityProxyModel
{
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex &index, int role) const override
    {
        QVariant shown = QIdentityProxyModel::data(index, role);
        const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
        if (role != Qt::DisplayRole || !files || shown.toString().isEmpty())
            return shown;
        const QModelIndex file = mapToSource(index);
        if (index.column() == 1 && !files->isDir(file))
            return QLocale().formattedDataSize(files->size(file));
        if (index.column() == 2 && files->isDir(file))
            return QStringLiteral("文件夹"); // Qt's own word here has no Chinese yet
        if (index.column() == 3)
            return QLocale().toString(files->lastModified(file), QLocale::ShortFormat);
        return shown;
    }
};

} // namespace

QFileDialog *ui::makeSaveDialog(QWidget *parent, const QString &title)
{
    auto *dialog = new QFileDialog(parent, title);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setProxyModel(new FileFiguresModel(dialog));
    // Qt sizes the size and date columns for English figures; ours may be wider. Widths the
    // customer chose before (kept by Qt) stay when they are wider still.
    if (auto *details = dialog->findChild<QTreeView *>(QStringLiteral("treeView"))) {
        const QFontMetrics metrics(details->font());
        // An item's text margins as the style lays them out, and a pixel for rounding.
        const int margins = 2 * (details->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, details) + 2);
        QHeaderView *header = details->header();
        const auto fit = [&](int column, const QString &widest) {
            header->resizeSection(column,
                                  std::max({ header->sectionSize(column), header->sectionSizeHint(column),
                                             metrics.horizontalAdvance(widest) + margins }));
        };
        fit(1, QLocale().formattedDataSize(Q_INT64_C(1023) * 1024 * 1024 * 1024 - 1));
        fit(3, QLocale().toString(QDateTime(QDate(2000, 12, 28), QTime(23, 59)), QLocale::ShortFormat));
    }
    return dialog;
}
