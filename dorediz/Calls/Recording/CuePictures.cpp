/*
 * Copies the overlay channel's latest frame and passes it to a call record as a PNG. take() queues
 * the work; on the serial queue the frame is copied, encoded, then given to the record with its
 * state name and uptime. Requests run one after another in the order made, which is what lets
 * flush() wait with an empty block.
 */
#include "dorediz/Calls/Recording/CuePictures.h"

#include <cstring>
#include <vector>

#include "DoredizAgent/Calls/CallRecord.h"
#include "dorediz/Listening/AudioLog.h"

namespace dorediz::calls {

namespace {

struct Copy {
    std::string pixels;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t bytesPerRow = 0;
};

}  // namespace

CuePictures::CuePictures(std::filesystem::path channel, platform::Clock& clock)
    : clock_(clock), reader_(std::move(channel)), queue_(queueLabel, platform::QueuePriority::utility, clock) {}

CuePictures::~CuePictures() {
    queue_.shutdown();
}

void CuePictures::take(const std::string& state, std::shared_ptr<agent::CallRecord> record) {
    // The block shares ownership of the record, so a picture asked for just before the record
    // closes still has somewhere to go.
    queue_.async([this, state, record = std::move(record)] {
        // Read before copying and encoding, so the time noted is not late by their cost.
        const double uptime = agent::CallRecord::uptime(clock_);
        // The rows are copied under the reader's lock; encoding happens after it is let go.
        auto read = reader_.withLatestPixels(clock_.now(), [](const core::OverlayFrameGeometry& geometry,
                                                              const std::uint8_t* pixels) {
            Copy copy;
            copy.width = geometry.width;
            copy.height = geometry.height;
            copy.bytesPerRow = geometry.bytesPerRow;
            // Whole rows are copied, padding included, so bytesPerRow stays right for the encoder.
            copy.pixels.assign(reinterpret_cast<const char*>(pixels),
                               static_cast<std::size_t>(geometry.height * geometry.bytesPerRow));
            return copy;
        });
        if (read.isRead()) {
            const Copy& copy = read.value();
            if (std::optional<std::string> png =
                    agent::CallRecord::png(copy.pixels, copy.width, copy.height, copy.bytesPerRow)) {
                record->shown(std::move(*png), state, uptime);
                return;
            }
        }
        listening::audioLog("Recording: no picture of " + state);
    });
}

void CuePictures::flush() {
    queue_.sync([] {});
}

}  // namespace dorediz::calls
