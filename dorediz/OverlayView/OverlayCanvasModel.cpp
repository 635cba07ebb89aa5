#include "dorediz/OverlayView/OverlayCanvasModel.h"

#include "platform/runtime/MainThread.h"

namespace dorediz::overlayview {

OverlayCanvasModel::OverlayCanvasModel(Environment environment)
    : frameSize(std::nullopt),
      poller_(std::make_unique<CanvasPoller>(std::move(environment.url),
                                             environment.clock ? *environment.clock : platform::Clock::system())),
      anchor_(std::make_shared<OverlayCanvasModel*>(this)) {
    std::weak_ptr<OverlayCanvasModel*> weak = anchor_;
    display_.onVisibilityChange = [weak](bool) {
        if (auto model = weak.lock()) {
            (*model)->reconcile();
        }
    };
}

OverlayCanvasModel::~OverlayCanvasModel() {
    anchor_.reset();
    display_.onVisibilityChange = nullptr;
    poller_->stop();
}

void OverlayCanvasModel::setActive(bool active) {
    platform::MainThread::assertCurrent("OverlayCanvasModel.setActive");
    if (active == active_) {
        return;
    }
    active_ = active;
    if (!active) {
        display_.clear();
        clearFrameSize();
    }
    reconcile();
}

void OverlayCanvasModel::reconcile() {
    if (active_) {
        const bool visible = display_.anyVisible();
        if (visible == polling_) {
            return;
        }
        polling_ = visible;
        if (visible) {
            const std::uint64_t token = ++generation_;
            std::weak_ptr<OverlayCanvasModel*> weak = anchor_;
            poller_->start([weak, token](CanvasPoller::Result result) {
                platform::MainThread::post([weak, token, result = std::move(result)]() mutable {
                    if (auto model = weak.lock()) {
                        (*model)->apply(std::move(result), token);
                    }
                });
            });
            return;
        }
    } else {
        if (!polling_) {
            return;
        }
        polling_ = false;
    }
    stopPolling();
}

void OverlayCanvasModel::stopPolling() {
    ++generation_;
    poller_->stop();
    display_.clear();
}

void OverlayCanvasModel::apply(CanvasPoller::Result result, std::uint64_t token) {
    // Whatever happens to this result, the poller may read again.
    poller_->delivered();
    if (token != generation_ || !active_) {
        return;
    }
    if (result.kind == CanvasPoller::Result::Kind::gone) {
        display_.clear();
        clearFrameSize();
        return;
    }
    const QSizeF size(result.frame.width(), result.frame.height());
    display_.show(std::move(result.frame));
    if (frameSize() != size) {
        frameSize.set(size);
    }
}

void OverlayCanvasModel::clearFrameSize() {
    if (frameSize()) {
        frameSize.set(std::nullopt);
    }
}

}  // namespace dorediz::overlayview
