#include "DoredizCore/Watches/OverlayLiveProbe.h"

#include <utility>

#include "DoredizCore/Pipeline/OverlayVisibility.h"

namespace dorediz::core {

OverlayLiveProbe::OverlayLiveProbe(std::filesystem::path url) : reader_(std::move(url)) {}

OverlayLiveProbe::Reading OverlayLiveProbe::read(platform::Clock::WallTime now) {
    using Key = OverlayCompositeStage::CanvasKey;
    struct Answer {
        Key key;
        bool visible = false;
    };
    auto result = reader_.withLatestPixels(
        now, [&](const OverlayFrameGeometry& geometry, const std::uint8_t* pixels) {
            const Key key{geometry.seq, geometry.writerPid};
            if (cachedKey_ == key) {
                return Answer{key, cachedVisible_};
            }
            ++scans_;
            return Answer{key, overlayHasVisibleSample(geometry, pixels)};
        });
    if (result.isNone()) {
        cachedKey_.reset();
        return Reading::noFrame;
    }
    if (result.isTorn()) {
        if (!cachedKey_) {
            return Reading::noFrame;
        }
        return cachedVisible_ ? Reading::visible : Reading::transparent;
    }
    cachedKey_ = result.value().key;
    cachedVisible_ = result.value().visible;
    return cachedVisible_ ? Reading::visible : Reading::transparent;
}

}  // namespace dorediz::core
