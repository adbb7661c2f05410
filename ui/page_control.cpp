// TPageControl: the tab bar reports the one tab size as both its hint and its minimum.
#include "page_control.h"

#include <QTabBar>

namespace {

class FixedTabBar final : public QTabBar
{
public:
    FixedTabBar(QSize size, QWidget *parent)
        : QTabBar(parent)
        , m_size(size)
    { }

protected:
    QSize tabSizeHint(int) const override { return m_size; }
    QSize minimumTabSizeHint(int) const override { return m_size; }

private:
    QSize m_size;
};

} // namespace

TPageControl::TPageControl(QSize tabSize, QWidget *parent)
    : QTabWidget(parent)
{
    setTabBar(new FixedTabBar(tabSize, this));
}
