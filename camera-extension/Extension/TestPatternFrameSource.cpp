#include "camera-extension/Extension/TestPatternFrameSource.h"

#include <array>
#include <chrono>

#include "camera-extension/Extension/CameraStreamSource.h"
#include "camera-extension/Extension/ExtensionLog.h"

namespace dorediz::camera {

TestPatternFrameSource::TestPatternFrameSource(CameraStreamSource& stream, platform::Clock& clock)
    : stream_(stream),
      clock_(clock),
      queue_("com.revudizer.dorediz.extension.process", platform::QueuePriority::userInteractive,
             clock) {}

TestPatternFrameSource::~TestPatternFrameSource() {
    stop();
}

void TestPatternFrameSource::start() {
    queue_.async([this] { tick(); });
}

void TestPatternFrameSource::stop() {
    queue_.shutdown(platform::SerialQueue::Shutdown::drop);
}

void TestPatternFrameSource::paint(core::PixelBuffer& buffer, std::uint64_t frame) {
    static constexpr std::array<std::uint32_t, 8> colours{
        core::packBGRA(235, 235, 235), core::packBGRA(235, 235, 16), core::packBGRA(16, 235, 235),
        core::packBGRA(16, 235, 16),   core::packBGRA(235, 16, 235), core::packBGRA(235, 16, 16),
        core::packBGRA(16, 16, 235),   core::packBGRA(16, 16, 16)};
    const int width = buffer.width();
    const int bar = std::max(1, width / static_cast<int>(colours.size()));
    const int shift = static_cast<int>((frame * 4) % static_cast<std::uint64_t>(width));
    std::uint32_t* first = buffer.pixelRow(0);
    for (int x = 0; x < width; ++x) {
        first[x] = colours[static_cast<std::size_t>(((x + shift) / bar) % colours.size())];
    }
    for (int y = 1; y < buffer.height(); ++y) {
        std::copy(first, first + width, buffer.pixelRow(y));
    }
}

void TestPatternFrameSource::tick() {
    const OutputSelection selection = stream_.outputSelection();
    if (!buffer_ || buffer_->width() != selection.width || buffer_->height() != selection.height) {
        buffer_ = core::PixelBuffer::create(selection.width, selection.height);
    }
    if (buffer_) {
        paint(*buffer_, frame_++);
        const auto host =
            std::chrono::duration_cast<std::chrono::nanoseconds>(clock_.uptime().time_since_epoch())
                .count();
        if (auto error = stream_.send(*buffer_, host)) {
            ExtensionLog::camera().debug("Test pattern frame not sent: {}", error->description());
        }
    }
    const double seconds =
        selection.frameDuration.isPositive() ? selection.frameDuration.seconds() : 1.0 / 30.0;
    queue_.after(std::chrono::duration_cast<platform::Clock::Duration>(
                     std::chrono::duration<double>(seconds)),
                 [this] { tick(); });
}

}  // namespace dorediz::camera
