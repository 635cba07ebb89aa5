#include "platform/runtime/NetworkReply.h"

#include <QMetaObject>
#include <QPointer>

#include <coroutine>
#include <memory>
#include <utility>

#include "platform/runtime/MainThread.h"

namespace dorediz::platform {

namespace {

// Resumes the waiting coroutine, from the event loop, once the reply has finished or has been
// destroyed under the wait (its access manager went first): a reply that never finishes must
// not leave the wait suspended for ever.
class ReplyEnd {
  public:
    explicit ReplyEnd(QNetworkReply* reply) : reply_(reply) {}
    bool await_ready() const noexcept { return !reply_ || !reply_->isRunning(); }
    void await_suspend(std::coroutine_handle<> h) {
        auto resumed = std::make_shared<bool>(false);
        auto resume = [h, resumed] {
            if (!std::exchange(*resumed, true)) {
                MainThread::post([h] { h.resume(); });
            }
        };
        // Both connections go with the reply; the flag keeps the later signal from resuming twice.
        QObject::connect(reply_.data(), &QNetworkReply::finished, reply_.data(), resume);
        QObject::connect(reply_.data(), &QObject::destroyed, resume);
    }
    // False when the reply is gone.
    bool await_resume() const noexcept { return !reply_.isNull(); }

  private:
    QPointer<QNetworkReply> reply_;
};

}  // namespace

Task<QNetworkReply*> awaitReply(QNetworkReply* reply, CancelToken token) {
    QPointer<QNetworkReply> guard(reply);
    if (token.isCancelled()) {
        reply->abort();
        throw CancelledError();
    }
    // The reply lives on the main thread; abort() must run there. Posting with the reply as
    // context drops the call when the reply is already gone.
    CancelRegistration registration = token.onCancel([guard] {
        if (QNetworkReply* r = guard.data()) {
            QMetaObject::invokeMethod(
                r,
                [guard] {
                    if (guard && guard->isRunning()) {
                        guard->abort();
                    }
                },
                Qt::QueuedConnection);
        }
    });
    // Named: g++ 12 mis-builds awaiter temporaries inside expressions.
    ReplyEnd end(reply);
    const bool kept = co_await end;
    registration.reset();
    if (!kept) {
        throw CancelledError();
    }
    if (token.isCancelled()) {
        throw CancelledError();
    }
    co_return reply;
}

}  // namespace dorediz::platform
