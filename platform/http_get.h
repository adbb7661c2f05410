// A GET for a flow that waits: the whole body of a fetch, awaited in a coroutine.
#pragma once

#include "platform/http_client.h"

#include <QCoroTask>

// Runs address through client.fetch with the fetch's rules and limits and gives its result with
// the body. The flow goes on once the last byte or the failure is there; nothing waits meanwhile.
QCoro::Task<THttpClient::Result> httpGet(THttpClient &client, QString address, THttpLimits limits = {});
