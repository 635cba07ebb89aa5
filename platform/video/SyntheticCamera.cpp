/*
 * Produces BGRA frames from a clock's timers in place of a real webcam. A camera and its streams
 * share one State, so faults set on the camera reach streams that are already open. A running
 * stream is a chain of timers: each tick checks the shared flags, paints into a reused buffer,
 * hands it to the consumer and sets the next timer. Locks are taken in a fixed order, a stream's
 * delivery lock first and the State mutex inside it, and the mutex is released before a handler
 * runs.
 */
#include "platform/video/SyntheticCamera.h"

#include <libyuv/scale_argb.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>

namespace dorediz::platform {

namespace {

// Each word is 0xAARRGGBB, which a little-endian machine stores as B, G, R, A, the byte order of
// the frames handed out.
constexpr std::uint32_t bars[8] = {0xffc0c0c0, 0xffc0c000, 0xff00c0c0, 0xff00c000,
                                   0xffc000c0, 0xffc00000, 0xff0000c0, 0xff101010};

// The ranges are half-open, so x1 and y1 are not painted. Nothing is clipped here: callers must
// pass a rectangle inside the buffer, with x0 no greater than x1.
void fillRect(std::uint8_t* pixels, std::size_t stride, int x0, int y0, int x1, int y1,
              std::uint32_t argb) {
    for (int y = y0; y < y1; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(pixels + stride * std::size_t(y));
        std::fill(row + x0, row + x1, argb);
    }
}

// Colour bars over the top three quarters, a grey ramp below.
std::vector<std::uint8_t> patternBase(int width, int height) {
    std::vector<std::uint8_t> pixels(std::size_t(width) * 4 * std::size_t(height));
    const std::size_t stride = std::size_t(width) * 4;
    const int barsBottom = height * 3 / 4;
    for (int i = 0; i < 8; ++i) {
        // Multiplying before dividing makes each bar end exactly where the next begins, also when
        // the width is no multiple of 8: at width 100 the edges are 0, 12, 25, 37, 50, 62, 75, 87
        // and 100.
        fillRect(pixels.data(), stride, width * i / 8, 0, width * (i + 1) / 8, barsBottom, bars[i]);
    }
    for (int x = 0; x < width; ++x) {
        // Runs from 0 at the left edge to 255 at the right; at width 640, x = 320 gives 127. The
        // max() keeps a one-pixel width from dividing by zero.
        const std::uint32_t level = std::uint32_t(255 * x / std::max(1, width - 1));
        const std::uint32_t grey = 0xff000000 | (level << 16) | (level << 8) | level;
        for (int y = barsBottom; y < height; ++y) {
            reinterpret_cast<std::uint32_t*>(pixels.data() + stride * std::size_t(y))[x] = grey;
        }
    }
    return pixels;
}

// A figure before a wall, for a camera without a photo of its own.
SyntheticCamera::Photo standInPhoto() {
    SyntheticCamera::Photo photo;
    photo.width = 640;
    photo.height = 360;
    photo.bytesPerRow = 640 * 4;
    photo.pixels.resize(photo.bytesPerRow * 360);
    for (int y = 0; y < 360; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(photo.pixels.data() + photo.bytesPerRow * y);
        for (int x = 0; x < 640; ++x) {
            // The terms peak at 149, 154 and 179, so no channel spills over into its neighbour.
            const std::uint32_t wall = 0xff000000 | (std::uint32_t(90 + y / 6) << 16) |
                                       (std::uint32_t(110 + y / 8) << 8) |
                                       std::uint32_t(140 + x / 16);
            // Two ellipses, where a squared distance up to 1 is inside. The head is centred on
            // (320, 130) with radii 55 and 70, so it ends at y = 200; the shoulders are centred on
            // the bottom edge and start at y = 230, leaving wall between them.
            const double hx = (x - 320) / 55.0, hy = (y - 130) / 70.0;
            const double bx = (x - 320) / 150.0, by = (y - 360) / 130.0;
            if (hx * hx + hy * hy <= 1.0) {
                row[x] = 0xffe0b090;  // face
            } else if (bx * bx + by * by <= 1.0) {
                row[x] = 0xff304870;  // shoulders
            } else {
                row[x] = wall;
            }
        }
    }
    return photo;
}

// Scrambles the bits without any state, so a given frame number gets the same jitter in every run.
// Zero would stay zero; the caller passes index + 1.
std::uint64_t mix(std::uint64_t value) {
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdULL;
    value ^= value >> 33;
    value *= 0xc4ceb9fe1a85ec53ULL;
    return value ^ (value >> 33);
}

class SyntheticStream;

}  // namespace

// Owned jointly by the camera and its streams, so a stream goes on working after the camera object
// is gone. The mutex guards the flags, the counters, the picture cache and the late filling of
// options.photo; the other options are read without it. The clock is held by reference and must
// outlive all of them.
struct SyntheticCamera::State {
    State(Options o, Clock& c) : options(std::move(o)), clock(c) {}

    Options options;
    Clock& clock;
    mutable std::mutex mutex;
    bool denied = false;
    bool busy = false;
    bool stalled = false;
    bool plugged = true;
    bool mirrored = false;
    Clock::Duration jitter{0};
    std::uint64_t delivered = 0;
    // Streams that were started and have neither been stopped nor noticed an unplug.
    std::size_t active = 0;
    std::uint64_t generation = 0;  // unplug count: streams of an older generation are dead
    // Keyed by width and height. The pixels are const because streams go on reading them after the
    // mutex is released.
    std::map<std::pair<int, int>, std::shared_ptr<const std::vector<std::uint8_t>>> pictures;

    // The unchanging part of a frame of this size.
    std::shared_ptr<const std::vector<std::uint8_t>> picture(int width, int height) {
        std::lock_guard lock(mutex);
        // A consumer that is resized asks for many sizes: only the last few are kept.
        if (pictures.size() >= 4 && !pictures.count({width, height})) {
            // With four sizes cached, a fifth empties the whole map. A stream still using an old
            // picture holds its own reference, so its pixels stay valid.
            pictures.clear();
        }
        auto& slot = pictures[{width, height}];
        if (!slot) {
            if (options.picture == Picture::pattern) {
                slot = std::make_shared<std::vector<std::uint8_t>>(patternBase(width, height));
            } else {
                if (!options.photo) {
                    // Made on first need and then kept in the options, so later sizes are scaled
                    // from the same photo.
                    options.photo = standInPhoto();
                }
                const Photo& photo = *options.photo;
                auto scaled = std::make_shared<std::vector<std::uint8_t>>(std::size_t(width) * 4 *
                                                                          std::size_t(height));
                // The photo is stretched to fill the frame; its aspect ratio is not kept.
                libyuv::ARGBScale(photo.pixels.data(), int(photo.bytesPerRow), photo.width,
                                  photo.height, scaled->data(), width * 4, width, height,
                                  libyuv::kFilterBilinear);
                slot = std::move(scaled);
            }
        }
        return slot;
    }
};

namespace {

// The per-stream part the clock's timers hold on to.
struct StreamCore {
    std::shared_ptr<SyntheticCamera::State> camera;
    // Recursive so that a handler can call stop() on its own stream while tick() holds the lock on
    // the same thread.
    std::recursive_mutex delivery;  // held while a frame is delivered; stop() waits on it
    bool running = false;
    bool ended = false;
    // The camera's unplug count when this stream was opened.
    std::uint64_t generation = 0;
    int width = 0;  // the format's
    int height = 0;
    int paintedWidth = 0;  // what the consumer shows at most; 0 for the format's size
    int paintedHeight = 0;
    FrameDuration interval{1, 30};
    Clock::TimePoint startedAt;
    // Ticks since start(), including those whose frame was held back.
    std::uint64_t index = 0;
    Clock::TimerId timer = 0;
    // Delivered frames point into this buffer, and the next tick paints over it.
    std::vector<std::uint8_t> frame;
    std::shared_ptr<const std::vector<std::uint8_t>> painted;  // the picture `frame` was made from
    std::optional<std::array<int, 4>> square;                   // x0, y0, x1, y1 of the last square
    CaptureStream::FrameHandler onFrame;
    CaptureStream::EndHandler onEnd;

    // Due times are counted from startedAt rather than from the previous tick, so lateness never
    // adds up: at 1/25 s the tick set with index 2 is due 120 ms after the start. Callers hold the
    // delivery lock.
    void schedule(const std::shared_ptr<StreamCore>& self) {
        Clock::Duration offset = interval.duration() * std::int64_t(index + 1);
        {
            std::lock_guard lock(camera->mutex);
            if (camera->jitter.count() > 0) {
                // Jitter only delays, by 0 up to and including the maximum; the + 1 makes that
                // maximum reachable.
                offset += Clock::Duration(
                    std::int64_t(mix(index + 1) % std::uint64_t(camera->jitter.count() + 1)));
            }
        }
        // The callback's shared pointer keeps this core alive for as long as the clock holds the
        // timer.
        timer = camera->clock.schedule(startedAt + offset, [self] { self->tick(self); });
    }

    void tick(const std::shared_ptr<StreamCore>& self) {
        std::lock_guard hold(delivery);
        // A timer may fire while stop() holds the delivery lock; it then gets in here after the
        // stream has stopped and must do nothing.
        if (!running) {
            return;
        }
        bool stalled, gone, mirrored;
        {
            std::lock_guard lock(camera->mutex);
            stalled = camera->stalled;
            // Comparing generations keeps an old stream dead after a replug: opened at 0, it finds
            // 1 after unplug() even though the camera is plugged in again.
            gone = !camera->plugged || camera->generation != generation;
            mirrored = camera->mirrored;
        }
        if (gone) {
            // Cleared before onEnd runs, so that a stop() from the handler or the destructor
            // returns early and does not lower the active count a second time.
            running = false;
            ended = true;
            {
                std::lock_guard lock(camera->mutex);
                --camera->active;
            }
            if (onEnd) {
                onEnd(VideoError::fromErrno(ENODEV, "synthetic camera unplugged"));
            }
            return;
        }
        // Advances even when stalled, so the schedule keeps moving and the frame number in the
        // picture shows the gap. The first frame carries number 1.
        ++index;
        if (!stalled) {
            // The painted size can only shrink the frame: 4000 asked of a 1280-wide format still
            // gives 1280.
            const int w = paintedWidth > 0 ? std::min(paintedWidth, width) : width;
            const int h = paintedHeight > 0 ? std::min(paintedHeight, height) : height;
            paint(w, h);
            VideoFrame out;
            out.data = frame.data();
            out.size = frame.size();
            out.bytesPerRow = std::size_t(w) * 4;
            out.pixelFormat = pixelFormatBGRA32;
            out.width = w;
            out.height = h;
            // The time of delivery, jitter included, not the nominal due time.
            out.timestamp = camera->clock.uptime();
            // Only a label for the consumer; the pixels are painted the same way either way.
            out.mirrored = mirrored;
            {
                std::lock_guard lock(camera->mutex);
                // Counted before the handler runs, so a handler that reads framesDelivered() finds
                // its own frame included.
                ++camera->delivered;
            }
            onFrame(out);
        }
        // The handler may have called stop(), and then no further timer may be set.
        if (running) {
            schedule(self);
        }
    }

    // Only what moved is painted again: the frame is the consumer's to copy before the next
    // tick, so it keeps the last picture, and a whole-frame copy at 30 fps would cost more
    // than everything else the picture goes through.
    void paint(int width, int height) {
        const auto base = camera->picture(width, height);
        const bool pattern = camera->options.picture == SyntheticCamera::Picture::pattern;
        // Comparing pointers catches a new size as well as a picture rebuilt after the cache was
        // cleared. Since `painted` holds a reference, a new picture cannot turn up at the old
        // address.
        if (painted != base) {
            frame.assign(base->begin(), base->end());
            painted = base;
            // Its coordinates belong to the previous picture and would restore the wrong pixels.
            square.reset();
        }
        if (!pattern) {
            return;
        }
        const std::size_t stride = std::size_t(width) * 4;
        // Puts the background back where the square was last time. The number blocks need no such
        // step, as each tick paints all of them anew.
        if (square) {
            const auto [x0, y0, x1, y1] = *square;
            for (int row = y0; row < y1; ++row) {
                const std::size_t at = stride * std::size_t(row) + std::size_t(x0) * 4;
                std::memcpy(frame.data() + at, base->data() + at, std::size_t(x1 - x0) * 4);
            }
        }
        // A square that crosses the bars in 90 frames, and the frame number in 32 blocks.
        const int side = std::max(2, height / 8);
        const int travel = std::max(1, width - side);
        // Dividing by 89 lets the last of the 90 steps touch the right edge. At 640×360 the side
        // is 45 and the travel 595, so step 45 gives x = 300 and step 89 gives x = 595.
        const int x = std::min(int((index % 90) * std::uint64_t(travel) / 89), width - side);
        const int y = height * 3 / 8 - side / 2;
        // Clamped because in a narrow, tall frame the square can be wider than the picture, which
        // makes x negative.
        square = {std::max(0, x), std::max(0, y), std::min(width, x + side), std::min(height, y + side)};
        fillRect(frame.data(), stride, (*square)[0], (*square)[1], (*square)[2], (*square)[3], 0xffffffff);
        const int block = std::max(1, width / 32);
        const int top = std::max(0, height - std::max(2, height / 20));
        // The highest bit is leftmost: number 5 lights blocks 29 and 31. A picture under 32 pixels
        // wide has room for the high bits only.
        for (int bit = 0; bit < 32 && (bit + 1) * block <= width; ++bit) {
            const bool one = (index >> (31 - bit)) & 1;
            fillRect(frame.data(), stride, bit * block, top, (bit + 1) * block, height,
                     one ? 0xffffffff : 0xff000000);
        }
    }
};

class SyntheticStream final : public CaptureStream {
  public:
    // Starts with the first listed size, or 640×360 if there is none, and the rate nearest to 30
    // that the camera allows. Rates become a fraction in millionths: 15 fps is 1000000/15000000 s.
    explicit SyntheticStream(std::shared_ptr<SyntheticCamera::State> camera)
        : core_(std::make_shared<StreamCore>()) {
        core_->camera = std::move(camera);
        const auto& sizes = core_->camera->options.sizes;
        core_->width = sizes.empty() ? 640 : sizes.front().width;
        core_->height = sizes.empty() ? 360 : sizes.front().height;
        const double fps =
            std::clamp(30.0, core_->camera->options.minFPS, core_->camera->options.maxFPS);
        core_->interval = FrameDuration{1'000'000, std::int32_t(std::lround(fps * 1'000'000))};
        std::lock_guard lock(core_->camera->mutex);
        core_->generation = core_->camera->generation;
    }
    // Waits for a delivery running on another thread, so no handler is called once the stream is
    // gone.
    ~SyntheticStream() override { stop(); }

    // Throws ENODEV or EBUSY when the camera is unusable, and EINVAL for a size that is not listed
    // or a pixel format other than BGRA; the old format then stays in place. An invalid duration
    // keeps the current interval.
    void setFormat(const VideoFormat& format, FrameDuration frameDuration) override {
        checkUsable();
        std::lock_guard hold(core_->delivery);
        const auto& options = core_->camera->options;
        const bool known = std::any_of(options.sizes.begin(), options.sizes.end(), [&](auto s) {
            return s.width == format.width && s.height == format.height;
        });
        if (!known || format.pixelFormat != pixelFormatBGRA32) {
            throw VideoError::fromErrno(EINVAL, "synthetic camera format");
        }
        core_->width = format.width;
        core_->height = format.height;
        if (frameDuration.valid()) {
            // The device keeps to its own range, as a driver does.
            const double rate =
                std::clamp(1.0 / frameDuration.seconds(), options.minFPS, options.maxFPS);
            // A rate within range keeps the caller's exact fraction, so 1001/30000 is not rounded.
            // One outside is replaced: 60 fps on a camera limited to 30 gives 1000000/30000000.
            core_->interval =
                std::abs(rate - 1.0 / frameDuration.seconds()) < 1e-9
                    ? frameDuration
                    : FrameDuration{1'000'000, std::int32_t(std::lround(rate * 1'000'000))};
        }
    }

    void setPaintedSize(int width, int height) override {
        std::lock_guard hold(core_->delivery);
        // One dimension below 1 is enough to return to the format's full size.
        const bool own = width < 1 || height < 1;
        core_->paintedWidth = own ? 0 : width;
        core_->paintedHeight = own ? 0 : height;
    }

    // Reports the negotiated size, even while smaller frames are being painted.
    ActiveVideoFormat activeFormat() const override {
        std::lock_guard hold(core_->delivery);
        return {pixelFormatBGRA32, core_->width, core_->height, core_->interval};
    }

    bool supportsMirroring() const override { return core_->camera->options.supportsMirroring; }

    void setMirrored(bool mirrored) override {
        if (!supportsMirroring()) {
            throw VideoError::fromErrno(EINVAL, "synthetic camera mirroring");
        }
        // The flag belongs to the camera, so it changes for all its open streams.
        std::lock_guard lock(core_->camera->mutex);
        core_->camera->mirrored = mirrored;
    }

    void start(FrameHandler onFrame, EndHandler onEnd) override {
        checkUsable();
        std::lock_guard hold(core_->delivery);
        // A second start() changes nothing, and the handlers passed to it are dropped.
        if (core_->running) {
            return;
        }
        core_->onFrame = std::move(onFrame);
        core_->onEnd = std::move(onEnd);
        core_->running = true;
        // Due times are index times interval after startedAt, so both must be reset together. The
        // first frame comes one interval later, not from within start().
        core_->index = 0;
        core_->startedAt = core_->camera->clock.uptime();
        {
            std::lock_guard lock(core_->camera->mutex);
            ++core_->camera->active;
        }
        core_->schedule(core_);
    }

    // May be called repeatedly. Called from another thread, it first waits for the frame being
    // delivered, and once it returns no handler is running.
    void stop() override {
        std::lock_guard hold(core_->delivery);
        if (!core_->running) {
            return;
        }
        core_->running = false;
        core_->camera->clock.cancel(core_->timer);
        std::lock_guard lock(core_->camera->mutex);
        --core_->camera->active;
    }

  private:
    // Busy is tested here and not in open(), so a busy camera can be opened but fails at
    // setFormat() or start(). Callers must not hold the State mutex, which is not recursive.
    void checkUsable() const {
        std::lock_guard lock(core_->camera->mutex);
        if (!core_->camera->plugged || core_->camera->generation != core_->generation) {
            throw VideoError::fromErrno(ENODEV, "synthetic camera");
        }
        if (core_->camera->busy) {
            throw VideoError::fromErrno(EBUSY, "synthetic camera");
        }
    }

    std::shared_ptr<StreamCore> core_;
};

// The whole text must be a number: an empty text, "30x" and "+5" give nothing, as does a value too
// large for int. "-5" does parse and is left to the callers' range checks.
std::optional<int> parseInt(std::string_view text) {
    int value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

SyntheticCamera::SyntheticCamera(Options options, Clock& clock)
    : state_(std::make_shared<State>(std::move(options), clock)) {}

SyntheticCamera::~SyntheticCamera() = default;

std::shared_ptr<SyntheticCamera> SyntheticCamera::create(Options options, Clock& clock) {
    // Keeps the range ordered and above zero, which the clamping and the reciprocals in the
    // streams rely on; a minimum of 30 with a maximum of 10 becomes 30 to 30.
    options.minFPS = std::max(0.1, options.minFPS);
    options.maxFPS = std::max(options.minFPS, options.maxFPS);
    return std::shared_ptr<SyntheticCamera>(new SyntheticCamera(std::move(options), clock));
}

// Tests the prefix only, so fromSpec() can still return null for a text accepted here.
bool SyntheticCamera::isSpec(std::string_view text) {
    return text.rfind("synthetic:", 0) == 0;
}

// Reads texts such as "synthetic:pattern?size=640x480&size=1280x720&fps=25". Anything it does not
// understand makes the whole spec fail with null.
std::shared_ptr<SyntheticCamera> SyntheticCamera::fromSpec(std::string_view spec, Clock& clock) {
    if (!isSpec(spec)) {
        return nullptr;
    }
    std::string_view rest = spec.substr(std::string_view("synthetic:").size());
    const std::size_t question = rest.find('?');
    const std::string_view kind = rest.substr(0, question);
    Options options;
    if (kind == "pattern") {
        options.picture = Picture::pattern;
        options.name = "Synthetic Camera";
    } else if (kind == "photo") {
        options.picture = Picture::photo;
        options.name = "Synthetic Photo Camera";
    } else {
        return nullptr;
    }
    // The settings are left out, so "synthetic:pattern?fps=15" and "synthetic:pattern" have the
    // same ID.
    options.uniqueID =
        std::string(spec.substr(0, std::string_view("synthetic:").size() + kind.size()));
    bool sizesGiven = false;
    std::string_view settings = question == std::string_view::npos ? "" : rest.substr(question + 1);
    // Takes one item per round. A trailing '&' is harmless because nothing remains after it, but
    // an empty item before or between others has no '=' and fails the spec.
    while (!settings.empty()) {
        const std::size_t amp = settings.find('&');
        const std::string_view item = settings.substr(0, amp);
        settings = amp == std::string_view::npos ? "" : settings.substr(amp + 1);
        const std::size_t eq = item.find('=');
        if (eq == std::string_view::npos) {
            return nullptr;
        }
        const std::string_view key = item.substr(0, eq), value = item.substr(eq + 1);
        if (key == "fps") {
            const auto fps = parseInt(value);
            if (!fps || *fps < 1 || *fps > 240) {
                return nullptr;
            }
            // Sets only the upper limit; if the key is repeated, the last value wins.
            options.maxFPS = *fps;
        } else if (key == "size") {
            const std::size_t x = value.find('x');
            const auto w = parseInt(value.substr(0, x));
            const auto h =
                x == std::string_view::npos ? std::nullopt : parseInt(value.substr(x + 1));
            if (!w || !h || *w < 2 || *h < 2 || *w > 7680 || *h > 4320) {
                return nullptr;
            }
            // The first size given replaces the default list and later ones add to it. Order
            // matters, since new streams start with the front entry.
            if (!sizesGiven) {
                options.sizes.clear();
                sizesGiven = true;
            }
            options.sizes.push_back({*w, *h});
        } else if (key == "name" && !value.empty()) {
            options.name = std::string(value);
        } else {
            // Reached for an unknown key and also for an empty name.
            return nullptr;
        }
    }
    return create(std::move(options), clock);
}

VideoDeviceInfo SyntheticCamera::info() const {
    VideoDeviceInfo info;
    info.uniqueID = state_->options.uniqueID;
    info.name = state_->options.name;
    info.path = state_->options.uniqueID;
    info.driver = "synthetic";
    info.busInfo = "synthetic";
    info.position = state_->options.position;
    return info;
}

std::vector<VideoFormat> SyntheticCamera::formats() const {
    const Options& options = state_->options;
    std::vector<VideoFormat> formats;
    for (const Size& size : options.sizes) {
        VideoFormat format;
        format.pixelFormat = pixelFormatBGRA32;
        format.width = size.width;
        format.height = size.height;
        // The highest rate is the shortest duration, so maxFPS supplies the first bound.
        format.rateRanges.push_back(FrameRateRange::between(
            FrameDuration{1'000'000, std::int32_t(std::lround(options.maxFPS * 1'000'000))},
            FrameDuration{1'000'000, std::int32_t(std::lround(options.minFPS * 1'000'000))}));
        formats.push_back(std::move(format));
    }
    return formats;
}

// The mutex is released before the stream is built, because its constructor locks the same mutex.
// Denial is tested only here, so streams already open are not affected by it.
std::unique_ptr<CaptureStream> SyntheticCamera::open() {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->plugged) {
            throw VideoError::fromErrno(ENODEV, "synthetic camera");
        }
        if (state_->denied) {
            throw VideoError::fromErrno(EACCES, "synthetic camera");
        }
    }
    return std::make_unique<SyntheticStream>(state_);
}

bool SyntheticCamera::present() const {
    std::lock_guard lock(state_->mutex);
    return state_->plugged;
}

void SyntheticCamera::setDenied(bool denied) {
    std::lock_guard lock(state_->mutex);
    state_->denied = denied;
}

void SyntheticCamera::setBusy(bool busy) {
    std::lock_guard lock(state_->mutex);
    state_->busy = busy;
}

// Timers keep running while stalled; only painting and delivery are skipped.
void SyntheticCamera::setStalled(bool stalled) {
    std::lock_guard lock(state_->mutex);
    state_->stalled = stalled;
}

// Repeated calls count as one unplug. Running streams are not ended from here: each finds out at
// its next tick and calls its end handler there.
void SyntheticCamera::unplug() {
    std::lock_guard lock(state_->mutex);
    if (state_->plugged) {
        state_->plugged = false;
        ++state_->generation;
    }
}

// The generation stays as it is, so streams from before the unplug remain unusable and a new
// open() is needed.
void SyntheticCamera::replug() {
    std::lock_guard lock(state_->mutex);
    state_->plugged = true;
}

void SyntheticCamera::setJitter(Clock::Duration maximum) {
    std::lock_guard lock(state_->mutex);
    state_->jitter = std::max(Clock::Duration::zero(), maximum);
}

// Sets the same flag as a stream's setMirrored(), but without testing supportsMirroring.
void SyntheticCamera::setMirrored(bool mirrored) {
    std::lock_guard lock(state_->mutex);
    state_->mirrored = mirrored;
}

// The total over all streams; a restart does not reset it.
std::uint64_t SyntheticCamera::framesDelivered() const {
    std::lock_guard lock(state_->mutex);
    return state_->delivered;
}

// After an unplug, a running stream still counts until its next tick or stop().
std::size_t SyntheticCamera::activeStreams() const {
    std::lock_guard lock(state_->mutex);
    return state_->active;
}

}  // namespace dorediz::platform
