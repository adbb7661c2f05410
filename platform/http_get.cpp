// httpGet: a fetch whose pieces are gathered into the body, awaited on its finished signal.
#include "platform/http_get.h"

#include "platform/flow_scope.h"

#include <memory>

QCoro::Task<THttpClient::Result> httpGet(THttpClient &client, QString address, THttpLimits limits)
{
    // The fetch dies with the client: a flow whose client is gone never goes on.
    THttpFetch *fetch = client.fetch(address, &client, limits);
    const std::unique_ptr<THttpFetch, void (*)(THttpFetch *)> release(fetch, [](THttpFetch *f) { f->deleteLater(); });
    auto body = std::make_shared<QByteArray>();
    QObject::connect(fetch, &THttpFetch::received, fetch, [body](const QByteArray &piece) { body->append(piece); });
    // finished() comes from the event loop, never from inside fetch(): it cannot have passed yet.
    // A client destroyed meanwhile takes the fetch with it: the flow then ends (WaitCancelled).
    auto finished = flow::signal(fetch, &THttpFetch::finished);
    co_await finished;
    THttpClient::Result result = fetch->result();
    if (result.ok)
        result.body = *body;
    co_return result;
}
