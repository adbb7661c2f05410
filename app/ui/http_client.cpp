// THttpClient: QNetworkAccessManager waited on with a local event loop.
#include "http_client.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

THttpClient::THttpClient(QObject *parent)
    : QObject(parent)
    , m_manager(new QNetworkAccessManager(this))
{
    // The jar belongs to the manager, so every request made through this client shares the same
    // cookies.
    m_manager->setCookieJar(new QNetworkCookieJar(m_manager));
}

QNetworkRequest THttpClient::request(const QString &address) const
{
    QNetworkRequest req { QUrl(address) };
    req.setRawHeader("Accept", "text/html, */*");
    req.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Mozilla/3.0 (compatible; Indy Library)"));
    // Redirects are followed, but never from https down to http.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // The time-out is read each time a request is built, so setTransferTimeoutMs only affects
    // requests made after the call.
    req.setTransferTimeout(m_timeoutMs);
    return req;
}

THttpClient::Result THttpClient::get(const QString &address, const std::function<bool(const QByteArray &)> &onChunk)
{
    Result r;
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        r.error = QStringLiteral("地址无效: %1").arg(address);
        return r;
    }
    QNetworkReply *reply = m_manager->get(request(address));
    bool aborted = false;
    if (onChunk) {
        // The handler captures this call's locals by reference, which is why it is disconnected
        // before get returns.
        connect(reply, &QNetworkReply::readyRead, reply, [&] {
            if (aborted)
                return;
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // Pieces of an error page are dropped here, and the status check after the loop turns
            // them into a failure.
            if (status >= 300)
                return; // an error page is not the body the caller asked for
            if (!onChunk(reply->readAll())) {
                aborted = true;
                reply->abort();
            }
        });
    }
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // If the reply has already finished, its finished signal has already fired, and waiting for it
    // would never return.
    if (!reply->isFinished())
        loop.exec();
    if (!reply->isFinished()) {
        // The loop was ended from outside (the program is quitting): the body is incomplete.
        reply->disconnect();
        reply->abort();
        reply->deleteLater();
        r.error = QStringLiteral("已取消");
        return r;
    }

    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An abort by onChunk also shows up as a network error, so the flag is what reports it as a
    // cancel.
    if (reply->error() != QNetworkReply::NoError || aborted) {
        r.error = aborted ? QStringLiteral("已取消") : reply->errorString();
    } else if (r.status < 200 || r.status >= 300) {
        r.error = QStringLiteral("HTTP %1").arg(r.status);
    } else {
        if (onChunk) {
            const QByteArray rest = reply->readAll();
            // Anything still unread after the last readyRead goes through onChunk; if nothing is
            // left, the body is already complete and the call succeeds.
            r.ok = rest.isEmpty() || onChunk(rest);
            if (!r.ok)
                r.error = QStringLiteral("已取消");
        } else {
            r.body = reply->readAll();
            r.ok = true;
        }
    }
    reply->disconnect(); // the chunk handler refers to this call's locals
    reply->deleteLater();
    return r;
}
