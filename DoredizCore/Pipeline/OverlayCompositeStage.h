#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "DoredizCore/Channels/OverlayFrameChannel.h"
#include "DoredizCore/Channels/OverlayFrameReader.h"
#include "DoredizCore/Imaging/PixelBuffer.h"
#include "DoredizCore/Imaging/Resampler.h"
#include "DoredizCore/Pipeline/OutputBufferPool.h"
#include "DoredizCore/Pipeline/OverlayCanvasFit.h"
#include "platform/system/Clock.h"
#include "platform/system/WorkerPool.h"

namespace dorediz::core {

class CanvasMirror;

// Puts the newest overlay page frame from the frame channel on top of camera frames, and
// tells its owner which overlay writer it sees and whether that writer has shown anything.
// One stage per pipeline; one composite() at a time (each owner calls it from one queue).
//
// Two paths:
//  - at frame size (the canvas is exactly as tall as the camera frame): a private copy of the
//    canvas, patched from the channel's damage rectangles and divided into 64 × 64 tiles, of
//    which only the occupied ones are blended (premultiplied OVER). An empty page costs a
//    header read and returns nothing.
//  - fitted (any other size, or the preview's canvas resolution): the canvas scaled to the
//    output's height and centred (OverlayCanvasFit), Lanczos-3 when shrinking and bilinear
//    when enlarging, composited over a copy of the camera frame into a pooled buffer.
// compositeInPlace() (the app's preview, on frames it has already scaled to the size it
// shows) blends into the frame itself: at frame size as above, else the fitted canvas over
// its occupied 64 × 64 tiles only, found once per canvas frame and size.
//
// Colours are blended as stored (premultiplied sRGB bytes); there is no colour management.
class OverlayCompositeStage {
  public:
    struct Observation {
        std::uint32_t writerPid = 0;
        bool visiblePixels = false;
        friend bool operator==(const Observation&, const Observation&) = default;
    };

    // The overlay frame currently live in the channel.
    struct CanvasKey {
        std::uint32_t seq = 0;
        std::uint32_t writerPid = 0;
        friend bool operator==(const CanvasKey&, const CanvasKey&) = default;
    };

    using ObservationHandler = std::function<void(const Observation&)>;

    // What the stage has done since it was made: lets tests and tools see that an empty page
    // costs no blending and that a moved card is patched, not copied whole.
    struct WorkCounters {
        std::uint64_t frameSizeComposites = 0;  // buffers blended on the frame-size path
        std::uint64_t fittedComposites = 0;     // buffers made on the fitted path
        std::uint64_t blendedPixels = 0;        // pixels put through the blend, both paths
        std::uint64_t damagePatches = 0;        // mirror updates from a damage rectangle
        std::uint64_t wholeFrameCompares = 0;   // mirror updates by comparing the whole frame
        std::uint64_t runRebuilds = 0;          // updates that changed which tiles are occupied
        std::uint64_t mirrorBytesCopied = 0;    // canvas bytes copied into the mirror
        std::uint64_t canvasCopies = 0;         // canvas copies made for the fitted path
        std::uint64_t fittedCanvases = 0;       // scaled canvases made for the fitted path
        std::uint64_t fittedInPlace = 0;        // frames blended in place with a fitted canvas
        std::uint64_t fittedRunScans = 0;       // fitted canvases searched for occupied tiles
    };

    // Reads the channel at `url` (mapped lazily). `clock` gives the wall time the writer's
    // heartbeat is judged by; `workers` share large blends and the fitted path's scaling.
    explicit OverlayCompositeStage(std::filesystem::path url,
                                   const platform::Clock& clock = platform::Clock::system(),
                                   platform::WorkerPool& workers = platform::WorkerPool::shared());
    ~OverlayCompositeStage();
    OverlayCompositeStage(const OverlayCompositeStage&) = delete;
    OverlayCompositeStage& operator=(const OverlayCompositeStage&) = delete;

    // Called on the compositing thread, with the stage's lock held: it must not call back
    // into the stage. Each writer gives at most two observations: when first seen (not
    // visible), and when a frame of it first has visible pixels.
    void setOnOverlayObserved(ObservationHandler handler);

    // The live frame's identity, none when there is no live frame or it is being written.
    std::optional<CanvasKey> canvasKey();

    // Composites the newest overlay frame onto `camera`.
    //  - none: there is nothing to draw (no live writer, an empty page); send `camera` as it
    //    is. `camera` is never touched then.
    //  - at frame size with `inPlace`, `camera` itself blended; without it a pooled copy.
    //  - on the fitted path always a new pooled buffer; `camera` is never written.
    // `preferringCanvasResolution` (the app's preview) takes the fitted path and, when the
    // camera is shorter than the canvas, scales the camera up to the canvas's height first.
    // Throws CaptureError: invalidDimensions for a missing camera buffer,
    // pixelBufferPoolFailed or pixelBufferAllocationFailed when no buffer can be had.
    PixelBufferRef composite(const PixelBufferRef& camera, bool preferringCanvasResolution,
                             bool inPlace);

    // Blends the newest overlay frame, fitted to `frame`'s size, into `frame` itself (a
    // buffer of the caller's own, never a camera's). False when there is nothing to draw;
    // `frame` is then untouched. Throws as composite().
    bool compositeInPlace(const PixelBufferRef& frame);

    WorkCounters workCounters() const;
    const std::filesystem::path& url() const { return reader_.url(); }

  private:
    enum class Outcome { blended, nothing, fallBack };
    struct Canvas {
        PixelBufferRef image;
        OverlayFrameGeometry geometry;
    };
    struct FittedKey {
        std::uint32_t seq = 0;
        std::uint32_t writerPid = 0;
        int width = 0;
        int height = 0;
        friend bool operator==(const FittedKey&, const FittedKey&) = default;
    };

    PixelBufferRef blendAtFrameSize(const PixelBufferRef& camera, bool inPlace, Outcome& outcome);
    PixelBufferRef compositeFitted(const PixelBufferRef& camera, bool preferringCanvasResolution);
    std::optional<Canvas> currentCanvas();
    PixelBufferRef fittedCanvas(const Canvas& canvas, int width, int height);
    void clearCachesLocked();
    void observeLocked(const OverlayFrameGeometry& geometry, const std::uint8_t* pixels);

    OverlayFrameReader reader_;
    const platform::Clock& clock_;
    platform::WorkerPool& workers_;
    Resampler resampler_;

    mutable std::mutex lock_;  // guards everything below; taken after the reader's lock
    PixelBufferRef cachedImage_;
    std::optional<OverlayFrameGeometry> cachedGeometry_;
    std::uint32_t cachedSeq_ = 0;
    std::uint32_t cachedWriterPid_ = 0;
    PixelBufferRef fittedImage_;
    std::optional<FittedKey> fittedKey_;
    std::vector<OverlayPixelRect> fittedRuns_;  // the occupied tiles of the canvas under fittedRunsKey_
    std::optional<FittedKey> fittedRunsKey_;
    OutputBufferPool pool_{3};
    OutputBufferPool fittedPool_{3};
    OutputBufferPool canvasPool_{3};
    ObservationHandler onOverlayObserved_;
    std::uint32_t observedWriterPid_ = 0;
    bool observedVisible_ = false;
    std::uint32_t observedSeq_ = 0;
    std::unique_ptr<CanvasMirror> mirror_;
    OutputBufferPool copyPool_{3};
    WorkCounters counters_;
};

}  // namespace dorediz::core
