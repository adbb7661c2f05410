// TShelfView: the shelf spnlShenyan with its seven report panels. A view: it shows the reports it
// is given and says in signals which panel's report the customer asked for.
#pragma once

#include "reports/report_store.h"

#include <QFrame>
#include <QList>

#include <array>

class QLabel;
class QPixmap;
class QPushButton;

class TShelfView final : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TShelfView)

public:
    static constexpr int kPanels = 7;

    // Builds spnlShenyan (542 x 344, filling sheet) with its seven panels in their design state:
    // placeholder pictures, titles "未发布" disabled, buttons disabled. Panel 0 is the large one.
    explicit TShelfView(QWidget *sheet);

    // Shows reports on the panels, newest first, each with picture; the panels beyond them go
    // back to "暂未发布" with their buttons disabled.
    void showReports(const QList<TReport> &reports, const QPixmap &picture);
    // While a panel's read or download is under way, that button cannot be pressed again.
    enum class Action { Read, Download };
    void setPanelBusy(int panel, Action action, bool busy);

Q_SIGNALS:
    // "阅读" ("在线阅读" on the large panel) and "下载" ("本期下载") of panel 0 to 6.
    void readRequested(int panel);
    void downloadRequested(int panel);

private:
    struct Panel
    {
        QLabel *imge, *lble; // picture and title
        QPushButton *btnRead, *btnDownload; // "btne" N "1" and "btne" N "2"
        bool filled = false; // shows a report
        bool readBusy = false, downloadBusy = false;
    };
    void showReport(Panel &panel, const QPixmap &picture, const TReport *report);
    static void updateButtons(Panel &panel);

    std::array<Panel, kPanels> m_panels {};
};
