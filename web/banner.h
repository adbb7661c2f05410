// TBanner: the picture across the top of the window: the service's banner.jpg, else the program's own.
#pragma once

#include <QCoroTask>
#include <QLabel>

class THttpClient;

// img1. load() asks the service's web server for /zhongduan/banner.jpg and shows it; when that
// fails (no server, no picture, not a JPEG) the loading window says so for a moment and the
// program folder's banner.jpg is shown instead (nothing, quietly, when that one is unreadable).
class TBanner final : public QLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TBanner)

public:
    TBanner(THttpClient &http, QWidget *parent);

    // The loading window shows "正在加载中..." meanwhile and "加载完成" at the end.
    QCoro::Task<> load(QString serviceUrl, QString programFolder);

private:
    THttpClient &m_http;
};
