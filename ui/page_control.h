// TPageControl: a tab widget whose tabs all have one fixed size, whatever the skin draws around them,
// and whose hidden tabs neither the keyboard nor an assistive technology reaches.
#pragma once

#include <QSize>
#include <QTabWidget>

class TPageControl final : public QTabWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TPageControl)

public:
    explicit TPageControl(QSize tabSize, QWidget *parent = nullptr);

    // Shows or hides the tab of a sheet; the sheet stays in the control. A hidden tab is also
    // disabled: Qt's Ctrl+Tab and arrow keys skip disabled tabs, not hidden ones. Assistive
    // technologies see it invisible and cannot press it.
    void setTabShown(int index, bool shown);
};
