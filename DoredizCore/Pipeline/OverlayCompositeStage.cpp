/*
 * Blends the newest overlay canvas over camera frames. A BGRA frame as high as the canvas takes
 * the short way: blendAtFrameSize() updates a CanvasMirror and blends its occupied runs. Other
 * frames go through currentCanvas(), which copies the canvas, and fittedCanvas(), which scales it
 * to the frame; both results are cached by seq and writer. Reader callbacks take lock_ while the
 * reader is busy, so the reader must not be called with lock_ held. Methods with names ending in
 * Locked expect the caller to hold it.
 */
#include "DoredizCore/Pipeline/OverlayCompositeStage.h"

#include <pixman.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "DoredizCore/Imaging/CaptureError.h"
#include "DoredizCore/Pipeline/CanvasMirror.h"
#include "DoredizCore/Pipeline/OverlayVisibility.h"

namespace dorediz::core {

namespace {

// Below this many pixels a blend runs on the calling thread alone.
constexpr std::uint64_t pixelsPerBand = 64 * 1024;

// A pixman view of BGRA bytes (a8r8g8b8 is B, G, R, A in memory on little-endian machines).
class PixmanImage {
  public:
    // Wraps the pixels without copying them, so they must outlive this object. The const_cast is
    // there because pixman takes a mutable pointer for any image; as the source of a blend it is
    // only read.
    PixmanImage(const std::uint8_t* pixels, std::int64_t width, std::int64_t height,
                std::int64_t bytesPerRow)
        : image_(pixman_image_create_bits(
              PIXMAN_a8r8g8b8, static_cast<int>(width), static_cast<int>(height),
              reinterpret_cast<std::uint32_t*>(const_cast<std::uint8_t*>(pixels)),
              static_cast<int>(bytesPerRow))) {
        // The destructor does not run when this throws, so it never sees a null image.
        if (!image_) {
            throw CaptureError::pixelBufferAllocationFailed(ENOMEM);
        }
    }
    explicit PixmanImage(PixelBuffer& buffer)
        : PixmanImage(buffer.data(), buffer.width(), buffer.height(),
                      static_cast<std::int64_t>(buffer.bytesPerRow())) {}
    ~PixmanImage() { pixman_image_unref(image_); }
    PixmanImage(const PixmanImage&) = delete;
    PixmanImage& operator=(const PixmanImage&) = delete;

    pixman_image_t* get() const { return image_; }

  private:
    pixman_image_t* image_;
};

// One rectangle to blend: source columns from sourceX, target columns from x, the same rows.
struct BlendSpan {
    int sourceX, x, y, width, height;
};

// Blends the spans of `source` over `target`; large areas in row bands on the workers (each
// band with pixman images of its own). Returns the pixels blended.
std::uint64_t blendSpans(const std::uint8_t* source, std::int64_t sourceWidth,
                         std::int64_t sourceHeight, std::int64_t sourceBytesPerRow,
                         PixelBuffer& target, const std::vector<BlendSpan>& spans,
                         platform::WorkerPool& workers) {
    std::uint64_t area = 0;
    // Starts inverted: without a span that has any area, bottom stays at or above top and the
    // function leaves before a band count is worked out from the rows.
    int top = static_cast<int>(target.height());
    int bottom = 0;
    for (const BlendSpan& span : spans) {
        area += static_cast<std::uint64_t>(span.width) * static_cast<std::uint64_t>(span.height);
        if (span.width > 0 && span.height > 0) {
            top = std::min(top, span.y);
            bottom = std::max(bottom, span.y + span.height);
        }
    }
    top = std::max(top, 0);
    bottom = std::min(bottom, static_cast<int>(target.height()));
    if (bottom <= top) {
        return area;
    }
    // Bands split the rows the spans cover, not the frame: a card in the middle of the frame
    // would otherwise fall into one or two bands and wait for the worker that has them. More
    // bands than threads, so a worker that wakes late holds the job up by a small band only.
    const std::size_t bands = std::clamp<std::size_t>(
        static_cast<std::size_t>(area / pixelsPerBand), 1,
        std::min<std::size_t>(workers.threadCount() * 2, static_cast<std::size_t>(bottom - top)));
    // One 1920 × 1080 span has 2,073,600 pixels, enough for 31 bands; 8 threads limit that to 16.
    // Band 0 then gets rows 0 to 66 and band 1 rows 67 to 134. The end of a band uses the same
    // formula as the start of the next, so rows are neither skipped nor blended twice, and bands
    // write to separate rows without a lock.
    auto blendBand = [&](std::size_t band) {
        const std::int64_t rows = bottom - top;
        const int first = top + static_cast<int>(rows * static_cast<std::int64_t>(band) /
                                                 static_cast<std::int64_t>(bands));
        const int last = top + static_cast<int>(rows * static_cast<std::int64_t>(band + 1) /
                                                static_cast<std::int64_t>(bands));
        const PixmanImage from(source, sourceWidth, sourceHeight, sourceBytesPerRow);
        const PixmanImage onto(target);
        for (const BlendSpan& span : spans) {
            const int y0 = std::max(span.y, first);
            const int y1 = std::min(span.y + span.height, last);
            if (y0 < y1) {
                // OVER takes the source as premultiplied: source + target × (1 − alpha). There is
                // no mask, and y0 serves both images because source and target rows coincide.
                pixman_image_composite32(PIXMAN_OP_OVER, from.get(), nullptr, onto.get(),
                                         span.sourceX, y0, 0, 0, span.x, y0, span.width, y1 - y0);
            }
        }
    };
    if (bands == 1) {
        blendBand(0);
    } else {
        workers.parallelFor(bands, blendBand);
    }
    return area;
}

// The 64 × 64 tiles of columns [x0, x1) of `image` that hold any non-transparent pixel,
// merged into horizontal stretches.
std::vector<OverlayPixelRect> occupiedRuns(const PixelBuffer& image, int x0, int x1) {
    // Tiles are counted from x0, not from column 0: for columns 240 to 1679 the first tile starts
    // at 240 and the last is 32 wide.
    constexpr int tile = 64;
    std::vector<OverlayPixelRect> runs;
    const int height = image.height();
    for (int ty = 0; ty < height; ty += tile) {
        const int rows = std::min(tile, height - ty);
        // Start of the open run, −1 when none is open. A run that reaches the last tile is closed
        // after the loop, at x1.
        std::int64_t start = -1;
        for (int tx = x0; tx < x1; tx += tile) {
            const int columns = std::min(tile, x1 - tx);
            bool occupied = false;
            for (int y = ty; y < ty + rows && !occupied; ++y) {
                const auto* row = reinterpret_cast<const std::uint32_t*>(image.row(y)) + tx;
                // Tests the whole pixel and not just alpha, since OVER would still add the colour
                // of a pixel with alpha 0.
                occupied = std::any_of(row, row + columns, [](std::uint32_t pixel) { return pixel != 0; });
            }
            if (occupied && start < 0) {
                start = tx;
            } else if (!occupied && start >= 0) {
                runs.push_back({start, ty, tx - start, rows});
                start = -1;
            }
        }
        if (start >= 0) {
            runs.push_back({start, ty, x1 - start, rows});
        }
    }
    return runs;
}

}  // namespace

OverlayCompositeStage::OverlayCompositeStage(std::filesystem::path url,
                                             const platform::Clock& clock,
                                             platform::WorkerPool& workers)
    : reader_(std::move(url)), clock_(clock), workers_(workers), resampler_(workers) {}

OverlayCompositeStage::~OverlayCompositeStage() = default;

// The handler is later called from observeLocked(), with lock_ held and inside a reader callback,
// so it must return quickly and must not wait for another thread that needs this stage.
void OverlayCompositeStage::setOnOverlayObserved(ObservationHandler handler) {
    std::lock_guard lock(lock_);
    onOverlayObserved_ = std::move(handler);
}

OverlayCompositeStage::WorkCounters OverlayCompositeStage::workCounters() const {
    std::lock_guard lock(lock_);
    return counters_;
}

// Looks at the geometry alone and copies no pixels, so it is a cheap way to learn whether the
// canvas changed. A torn read gives no key, just like an absent canvas.
std::optional<OverlayCompositeStage::CanvasKey> OverlayCompositeStage::canvasKey() {
    auto read = reader_.withLatestPixels(
        clock_.now(), [](const OverlayFrameGeometry& geometry, const std::uint8_t*) {
            return CanvasKey{geometry.seq, geometry.writerPid};
        });
    if (!read.isRead()) {
        return std::nullopt;
    }
    return read.value();
}

// Null means that nothing was drawn. `inPlace` matters only on the short way; compositeFitted()
// writes to a buffer of its own, so the caller must use the returned one. On that path even a
// fully transparent canvas gives an output buffer.
PixelBufferRef OverlayCompositeStage::composite(const PixelBufferRef& camera,
                                                bool preferringCanvasResolution, bool inPlace) {
    if (!camera) {
        throw CaptureError::invalidDimensions(0, 0);
    }
    // Wanting canvas resolution rules out the short way, as the output may then be larger than the
    // camera frame.
    if (!preferringCanvasResolution && camera->pixelFormat() == pixelFormatBGRA) {
        Outcome outcome = Outcome::fallBack;
        PixelBufferRef blended = blendAtFrameSize(camera, inPlace, outcome);
        if (outcome == Outcome::blended) {
            return blended;
        }
        // Unlike fallBack, this is a final answer: there is no overlay or it is blank, and the
        // fitted path would only repeat the work.
        if (outcome == Outcome::nothing) {
            return nullptr;
        }
    }
    return compositeFitted(camera, preferringCanvasResolution);
}

// False means that the frame was left as it was. When the short way falls back it has not written
// to the frame yet, so the fitted path below cannot blend the overlay a second time.
bool OverlayCompositeStage::compositeInPlace(const PixelBufferRef& frame) {
    if (!frame) {
        throw CaptureError::invalidDimensions(0, 0);
    }
    if (frame->pixelFormat() == pixelFormatBGRA) {
        Outcome outcome = Outcome::fallBack;
        blendAtFrameSize(frame, /*inPlace=*/true, outcome);
        if (outcome != Outcome::fallBack) {
            return outcome == Outcome::blended;
        }
    }
    const std::optional<Canvas> canvas = currentCanvas();
    if (!canvas) {
        return false;
    }
    const int width = frame->width();
    const int height = frame->height();
    const int canvasWidth = canvas->image->width();
    const int canvasHeight = canvas->image->height();
    const bool exact = canvasWidth == width && canvasHeight == height;
    const PixelBufferRef overlay = exact ? canvas->image : fittedCanvas(*canvas, width, height);
    // The target size is part of the key because the same canvas has other runs at another size.
    const FittedKey key{canvas->geometry.seq, canvas->geometry.writerPid, width, height};
    std::optional<std::vector<OverlayPixelRect>> cached;
    {
        std::lock_guard lock(lock_);
        // Copied out under the lock, since another call may replace fittedRuns_ while this one is
        // blending.
        if (fittedRunsKey_ == key) {
            cached = fittedRuns_;
        }
    }
    if (!cached) {
        // Outside the canvas's columns the fitted canvas is transparent.
        const OverlayCanvasFit::Placement fit =
            OverlayCanvasFit::placement(canvasWidth, canvasHeight, width, height);
        // Floor and ceil keep edge columns that the canvas covers in part. A 1080 × 1080 canvas on
        // a 1920 × 1080 frame has originX 420 and leaves columns 420 to 1499 to scan.
        const int x0 = exact ? 0 : std::clamp(static_cast<int>(std::floor(fit.originX)), 0, width);
        const int x1 =
            exact ? width : std::clamp(static_cast<int>(std::ceil(fit.originX + fit.width)), x0, width);
        cached = occupiedRuns(*overlay, x0, x1);
        // The scan ran without the lock; only storing the result needs it. Two threads may scan
        // the same canvas at once, and the later one then stores its list over the other.
        std::lock_guard lock(lock_);
        fittedRuns_ = *cached;
        fittedRunsKey_ = key;
        ++counters_.fittedRunScans;
    }
    const std::vector<OverlayPixelRect>& runs = *cached;
    if (runs.empty()) {
        return false;
    }
    std::vector<BlendSpan> spans;
    spans.reserve(runs.size());
    for (const OverlayPixelRect& run : runs) {
        // Source and target columns are equal because the overlay already has the frame's size.
        spans.push_back({static_cast<int>(run.x), static_cast<int>(run.x), static_cast<int>(run.y),
                         static_cast<int>(run.width), static_cast<int>(run.height)});
    }
    const std::uint64_t blended =
        blendSpans(overlay->data(), overlay->width(), overlay->height(),
                   static_cast<std::int64_t>(overlay->bytesPerRow()), *frame, spans, workers_);
    std::lock_guard lock(lock_);
    counters_.blendedPixels += blended;
    ++counters_.fittedInPlace;
    return true;
}

// Reports each change of writer once as not visible, then once as visible when a sample shows
// something. A canvas that goes blank later is not reported. Without a handler the state stays as
// it is, so a handler set later still gets the first report.
void OverlayCompositeStage::observeLocked(const OverlayFrameGeometry& geometry,
                                          const std::uint8_t* pixels) {
    if (!onOverlayObserved_) {
        return;
    }
    if (geometry.writerPid != observedWriterPid_) {
        observedWriterPid_ = geometry.writerPid;
        observedVisible_ = false;
        // Forgets the old writer's seq, so a new writer's frame is sampled even if it bears the
        // same number.
        observedSeq_ = 0;
        onOverlayObserved_(Observation{geometry.writerPid, false});
    }
    // Samples a frame at most once while nothing has been visible, and stops sampling after the
    // first hit.
    if (!observedVisible_ && geometry.seq != observedSeq_) {
        observedSeq_ = geometry.seq;
        if (overlayHasVisibleSample(geometry, pixels)) {
            observedVisible_ = true;
            onOverlayObserved_(Observation{geometry.writerPid, true});
        }
    }
}

PixelBufferRef OverlayCompositeStage::blendAtFrameSize(const PixelBufferRef& camera, bool inPlace,
                                                       Outcome& outcome) {
    const int width = camera->width();
    const int height = camera->height();

    // The mirror closure: runs under the reader's lock and takes the stage's.
    auto read = reader_.withLatestPixels(
        clock_.now(), [&](const OverlayFrameGeometry& geometry, const std::uint8_t* pixels) {
            // Only the height has to match: the fit scales by height, so equal heights mean scale
            // 1, and a different width is handled below by shifting and cutting.
            if (geometry.height != height) {
                return false;
            }
            std::lock_guard lock(lock_);
            if (!mirror_ || mirror_->width() != geometry.width || mirror_->height() != height) {
                // A mirror has a fixed size. Dropping the old one first avoids holding two
                // canvases at once and leaves no mirror of the wrong size if the new one cannot be
                // allocated.
                mirror_.reset();
                mirror_ = std::make_unique<CanvasMirror>(geometry.width, geometry.height);
            }
            // A confirmed frame that is still the newest costs no pixel work. An unconfirmed
            // mirror has seq 0, so it is normally updated again.
            if (geometry.seq != mirror_->seq() || geometry.writerPid != mirror_->writerPid()) {
                observeLocked(geometry, pixels);
                const CanvasMirror::UpdateResult update = mirror_->update(pixels, geometry);
                ++(update.patched ? counters_.damagePatches : counters_.wholeFrameCompares);
                counters_.runRebuilds += update.runsRebuilt ? 1 : 0;
                counters_.mirrorBytesCopied += update.bytesCopied;
            }
            return true;
        });

    // The outcome of the read is known only here, after the callback has given the lock back.
    // Another thread may have replaced or dropped the mirror in between, which is why it is
    // checked again below.
    std::lock_guard lock(lock_);
    outcome = Outcome::fallBack;
    // Without a canvas the mirror goes too, so its old picture cannot be shown by a later torn
    // read.
    if (read.isNone()) {
        mirror_.reset();
        outcome = Outcome::nothing;
        return nullptr;
    }
    // confirm() is skipped here, so the next update compares the whole frame and repairs whatever
    // the torn read copied in.
    if (read.isTorn()) {
        // Keep showing what the mirror holds; without a confirmed writer try the other path.
        if (!mirror_ || mirror_->writerPid() == 0) {
            return nullptr;
        }
    } else {
        // A false value comes from the callback's height test.
        if (!read.value() || !mirror_) {
            return nullptr;
        }
        mirror_->confirm();
    }
    // After a torn read the mirror may still belong to a canvas of another height.
    if (mirror_->height() != height) {
        return nullptr;
    }
    if (mirror_->runs().empty()) {
        outcome = Outcome::nothing;
        return nullptr;
    }

    // Made after the last early exit, so a blank or unsuitable canvas costs no copy of the camera
    // frame.
    PixelBufferRef target = camera;
    if (!inPlace) {
        target = copyPool_.makeBuffer(width, height);
        target->copyPixels(*camera);
    }
    // Negative when the canvas is wider than the frame: 1920 on 1440 gives −240. A run at x 192
    // with width 128 then covers −48 to 80, is cut to 0 to 80, and reads from source column 0 +
    // 240.
    const std::int64_t dx = static_cast<std::int64_t>(std::floor((width - mirror_->width()) * 0.5));
    std::vector<BlendSpan> spans;
    spans.reserve(mirror_->runs().size());
    for (const OverlayPixelRect& run : mirror_->runs()) {
        const std::int64_t x0 = std::max<std::int64_t>(dx + run.x, 0);
        const std::int64_t x1 = std::min<std::int64_t>(width, dx + run.x + run.width);
        if (x0 < x1) {
            spans.push_back({static_cast<int>(x0 - dx), static_cast<int>(x0),
                             static_cast<int>(run.y), static_cast<int>(x1 - x0),
                             static_cast<int>(run.height)});
        }
    }
    // The lock is held through the blend because another thread's update would otherwise write to
    // the mirror's pixels while they are read. Calls on this path therefore blend one after
    // another.
    counters_.blendedPixels += blendSpans(mirror_->pixels(), mirror_->width(), mirror_->height(),
                                          mirror_->bytesPerRow(), *target, spans, workers_);
    ++counters_.frameSizeComposites;
    outcome = Outcome::blended;
    return target;
}

// The fitted image and its runs are derived from the cached canvas, so they go together with it.
void OverlayCompositeStage::clearCachesLocked() {
    cachedImage_.reset();
    cachedGeometry_.reset();
    cachedSeq_ = 0;
    cachedWriterPid_ = 0;
    fittedImage_.reset();
    fittedKey_.reset();
    fittedRuns_.clear();
    fittedRunsKey_.reset();
}

std::optional<OverlayCompositeStage::Canvas> OverlayCompositeStage::currentCanvas() {
    auto read = reader_.withLatestPixels(
        clock_.now(),
        [&](const OverlayFrameGeometry& geometry, const std::uint8_t* pixels) -> Canvas {
            std::lock_guard lock(lock_);
            // The same frame from the same writer: hand out the cached image without touching the
            // pixels.
            if (cachedImage_ && cachedSeq_ == geometry.seq &&
                cachedWriterPid_ == geometry.writerPid) {
                return {cachedImage_, geometry};
            }
            observeLocked(geometry, pixels);
            // A new canvas gets a buffer from the pool instead of overwriting cachedImage_, which
            // another call may be blending without the lock.
            PixelBufferRef image = canvasPool_.makeBuffer(static_cast<int>(geometry.width),
                                                          static_cast<int>(geometry.height));
            const auto rowBytes = static_cast<std::size_t>(geometry.width) * 4;
            if (static_cast<std::int64_t>(image->bytesPerRow()) == geometry.bytesPerRow) {
                std::memcpy(image->data(), pixels, rowBytes * image->height());
            } else {
                for (int y = 0; y < image->height(); ++y) {
                    std::memcpy(image->row(y), pixels + y * geometry.bytesPerRow, rowBytes);
                }
            }
            ++counters_.canvasCopies;
            return {std::move(image), geometry};
        });

    std::lock_guard lock(lock_);
    if (read.isNone()) {
        clearCachesLocked();
        return std::nullopt;
    }
    // Falls back to the last canvas that was read whole. The copy made during the torn read does
    // not reach the cache, which is filled only below.
    if (read.isTorn()) {
        if (cachedImage_ && cachedGeometry_) {
            return Canvas{cachedImage_, *cachedGeometry_};
        }
        return std::nullopt;
    }
    Canvas& canvas = read.value();
    cachedImage_ = canvas.image;
    cachedGeometry_ = canvas.geometry;
    cachedSeq_ = canvas.geometry.seq;
    cachedWriterPid_ = canvas.geometry.writerPid;
    // `canvas` is a reference, so without the move its contents would be copied.
    return std::move(canvas);
}

// Looks in the cache and stores to it under the lock but scales outside it, so a slow resample
// does not hold up other calls. It keeps one result: frames that alternate between two sizes have
// it rendered anew each time.
PixelBufferRef OverlayCompositeStage::fittedCanvas(const Canvas& canvas, int width, int height) {
    const FittedKey key{canvas.geometry.seq, canvas.geometry.writerPid, width, height};
    {
        std::lock_guard lock(lock_);
        if (fittedImage_ && fittedKey_ == key) {
            return fittedImage_;
        }
    }
    const PixelBuffer& image = *canvas.image;
    const OverlayCanvasFit::Placement fit =
        OverlayCanvasFit::placement(image.width(), image.height(), width, height);
    PixelBufferRef fitted = fittedPool_.makeBuffer(width, height);

    // The canvas covers columns x0 … x1 − 1; the rest of the fitted canvas is transparent.
    const int x0 = std::clamp(static_cast<int>(std::floor(fit.originX)), 0, width);
    const int x1 = std::clamp(static_cast<int>(std::ceil(fit.originX + fit.width)), x0, width);
    // The side bars lie outside the area given to the resampler, so they are cleared here. A 1440
    // × 1080 canvas on a 960 × 540 frame has scale 0.5, width 720 and originX 120: columns 0 to
    // 119 and 840 to 959 become transparent.
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = fitted->row(y);
        std::memset(row, 0, static_cast<std::size_t>(x0) * 4);
        std::memset(row + static_cast<std::size_t>(x1) * 4, 0,
                    static_cast<std::size_t>(width - x1) * 4);
    }
    const ResampleMapping mapping{fit.scale, fit.scale, fit.originX, 0};
    const PixelRect area{x0, 0, x1 - x0, height};
    const ResampleFilter filter =
        fit.scale < 1 ? ResampleFilter::lanczos3 : ResampleFilter::bilinear;
    // When the chosen filter is refused, bilinear gets a try before the call fails. If no canvas
    // column falls on the frame, nothing is resampled and the result is all transparent.
    if (x1 > x0 && !resampler_.resample(image, *fitted, mapping, area, filter) &&
        !resampler_.resample(image, *fitted, mapping, area, ResampleFilter::bilinear)) {
        throw CaptureError::invalidDimensions(width, height);
    }

    std::lock_guard lock(lock_);
    fittedImage_ = fitted;
    fittedKey_ = key;
    ++counters_.fittedCanvases;
    return fitted;
}

// Draws on a buffer from pool_ and leaves the camera frame alone. Null is returned only when there
// is no canvas to draw.
PixelBufferRef OverlayCompositeStage::compositeFitted(const PixelBufferRef& camera,
                                                      bool preferringCanvasResolution) {
    const std::optional<Canvas> canvas = currentCanvas();
    if (!canvas) {
        return nullptr;
    }
    const int canvasWidth = canvas->image->width();
    const int canvasHeight = canvas->image->height();
    int width = camera->width();
    int height = camera->height();
    double cameraScale = 1;
    if (preferringCanvasResolution && height < canvasHeight) {
        // The preview shows the overlay at the canvas's full resolution.
        cameraScale = static_cast<double>(canvasHeight) / std::max(height, 1);
        // A 1280 × 720 camera under a 1920 × 1080 canvas gives cameraScale 1.5 and an output of
        // 1920 × 1080, which then needs no fitted canvas.
        width = static_cast<int>(std::lround(cameraScale * width));
        height = canvasHeight;
    }

    const bool exact = canvasWidth == width && canvasHeight == height;
    const PixelBufferRef overlay = exact ? canvas->image : fittedCanvas(*canvas, width, height);
    PixelBufferRef output = pool_.makeBuffer(width, height);
    // An exact test is enough: the scale is either the initial 1 or, since the camera is lower
    // than the canvas, a ratio above 1.
    if (cameraScale != 1) {
        if (!resampler_.resample(*camera, *output, {cameraScale, cameraScale, 0, 0},
                                 {0, 0, width, height})) {
            throw CaptureError::invalidDimensions(width, height);
        }
    } else {
        output->copyPixels(*camera);
    }

    // Outside the canvas's columns the fitted canvas is transparent: nothing to blend there.
    int x0 = 0;
    int x1 = width;
    if (!exact) {
        const OverlayCanvasFit::Placement fit =
            OverlayCanvasFit::placement(canvasWidth, canvasHeight, width, height);
        x0 = std::clamp(static_cast<int>(std::floor(fit.originX)), 0, width);
        x1 = std::clamp(static_cast<int>(std::ceil(fit.originX + fit.width)), x0, width);
    }
    // One span over all canvas columns, without the search for occupied tiles that
    // compositeInPlace() does. The blend needs no lock because it works on buffers this call
    // holds; only the counters below do.
    const std::uint64_t blended =
        x1 > x0 ? blendSpans(overlay->data(), overlay->width(), overlay->height(),
                             static_cast<std::int64_t>(overlay->bytesPerRow()), *output,
                             {BlendSpan{x0, x0, 0, x1 - x0, height}}, workers_)
                : 0;

    std::lock_guard lock(lock_);
    counters_.blendedPixels += blended;
    ++counters_.fittedComposites;
    return output;
}

}  // namespace dorediz::core
