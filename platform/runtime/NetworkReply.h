#pragma once

#include <QNetworkReply>

#include "platform/runtime/CancelToken.h"
#include "platform/runtime/Task.h"

namespace dorediz::platform {

// Waits for `reply` to finish. Cancelling `token` aborts the reply at once and the wait throws
// CancelledError: callers judge cancellation by their token, never by the reply's error code
// (an aborted reply and a server that hung up look alike). The reply stays owned by the caller.
Task<QNetworkReply*> awaitReply(QNetworkReply* reply, CancelToken token = {});

}  // namespace dorediz::platform
