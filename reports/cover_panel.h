// TCoverPanel: the cover of the public weekly report with its two buttons, kept in step with zhanbao.png.
#pragma once

#include "platform/file_content_watch.h"

#include <QFrame>

#include <optional>

class QLabel;
class QPushButton;
class QTimer;
class TdmMain;

// spnl3 with the cover picture img2 and the buttons btn2 "在线阅读" and btn3 "本期下载". Every 2 s
// (tmr1) it shows the program folder's zhanbao.png again when its bytes changed; between changes
// a tick costs one stat. What the buttons do is the shelf's: the panel only asks.
class TCoverPanel final : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TCoverPanel)

public:
    TCoverPanel(TdmMain &dm, QWidget *parent);

    // One tick of tmr1 (also for tests): the file read again when it changed.
    void tmr1Timer();

public Q_SLOTS:
    // While a request looks its report up it cannot be made again.
    void setReadBusy(bool busy);
    void setDownloadBusy(bool busy);

Q_SIGNALS:
    void readRequested();
    void downloadRequested();

private:
    TdmMain &m_dm;
    QLabel *img2;
    QPushButton *btn2;
    QPushButton *btn3;
    QTimer *tmr1;
    std::optional<TFileContentWatch> m_cover; // zhanbao.png, as last shown in img2
};
