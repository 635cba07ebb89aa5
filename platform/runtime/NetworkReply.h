#pragma once

#include <QNetworkReply>
#include <QPointer>

#include "platform/runtime/CancelToken.h"
#include "platform/runtime/Task.h"

namespace dorediz::platform {

// Waits for `reply` to finish. Cancelling `token` aborts the reply at once and the wait throws
// CancelledError: callers judge cancellation by their token, never by the reply's error code
// (an aborted reply and a server that hung up look alike). The reply stays owned by the caller.
// A reply destroyed during the wait (its access manager went first) ends it with
// CancelledError too.
Task<QNetworkReply*> awaitReply(QNetworkReply* reply, CancelToken token = {});

// A reply owned by the task that made it: deleted with the task, unless its access manager
// has deleted it already. Main thread only.
class OwnedReply {
  public:
    explicit OwnedReply(QNetworkReply* reply) : reply_(reply) {}
    ~OwnedReply() { delete reply_.data(); }
    OwnedReply(const OwnedReply&) = delete;
    OwnedReply& operator=(const OwnedReply&) = delete;

    // None once the access manager has deleted it.
    QNetworkReply* get() const { return reply_.data(); }
    QNetworkReply* operator->() const { return reply_.data(); }
    explicit operator bool() const { return !reply_.isNull(); }

  private:
    QPointer<QNetworkReply> reply_;
};

}  // namespace dorediz::platform
