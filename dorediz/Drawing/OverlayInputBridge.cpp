#include "dorediz/Drawing/OverlayInputBridge.h"

#include <exception>

#include "DoredizCore/Channels/OverlayInputChannel.h"
#include "platform/runtime/MainThread.h"
#include "platform/system/Log.h"

namespace dorediz::model {

OverlayInputBridge& OverlayInputBridge::shared() {
    static OverlayInputBridge bridge(core::OverlayInputChannel::defaultURL());
    return bridge;
}

core::OverlayInputWriter* OverlayInputBridge::writer() {
    return shared().open();
}

OverlayInputBridge::OverlayInputBridge(std::filesystem::path url, LogLine log)
    : url_(std::move(url)), log_(std::move(log)) {
    if (!log_) {
        log_ = [](const std::string& line) {
            static const platform::Log log("app.dorediz", "drawing");
            log.error("{}", line);
        };
    }
}

core::OverlayInputWriter* OverlayInputBridge::open() {
    platform::MainThread::assertCurrent("OverlayInputBridge");
    if (writer_ || failed_) {
        return writer_.get();
    }
    try {
        writer_ = std::make_unique<core::OverlayInputWriter>(url_);
    } catch (const std::exception& error) {
        failed_ = true;
        log_(std::string("OverlayInputBridge: input channel unavailable (") + error.what() + ")");
    }
    return writer_.get();
}

void OverlayInputBridge::publish(const core::OverlayInputEvent& event) {
    if (core::OverlayInputWriter* ring = open()) {
        ring->publish(event);
    }
}

}  // namespace dorediz::model
