#include "platform/runtime/NetworkReply.h"

#include <qcoro/qcoronetworkreply.h>

#include <QMetaObject>
#include <QPointer>

namespace dorediz::platform {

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
    if (reply->isRunning()) {
        co_await qCoro(reply).waitForFinished();
    }
    registration.reset();
    if (token.isCancelled()) {
        throw CancelledError();
    }
    co_return reply;
}

}  // namespace dorediz::platform
