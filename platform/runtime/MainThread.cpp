#include "platform/runtime/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <cstdio>
#include <cstdlib>

namespace dorediz::platform {

bool MainThread::isCurrent() {
    auto* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

void MainThread::post(std::function<void()> fn) {
    auto* app = QCoreApplication::instance();
    if (app == nullptr) {
        return;
    }
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void MainThread::assertCurrent(const char* where) {
    if (!isCurrent()) {
        std::fprintf(stderr, "dorediz: %s must run on the main thread\n", where);
        std::abort();
    }
}

}  // namespace dorediz::platform
