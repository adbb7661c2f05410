// TPageControl: a tab widget whose tabs all have one fixed size, whatever the skin draws around them.
#pragma once

#include <QSize>
#include <QTabWidget>

class TPageControl final : public QTabWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TPageControl)

public:
    explicit TPageControl(QSize tabSize, QWidget *parent = nullptr);
};
