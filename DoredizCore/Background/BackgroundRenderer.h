#pragma once

#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "DoredizCore/Background/HalfBuffer.h"
#include "DoredizCore/Imaging/PixelBuffer.h"
#include "platform/system/WorkerPool.h"

namespace dorediz::core {

namespace background {
struct AxisFilter;
struct Kernels;
}  // namespace background

// Output columns [begin, end) of a frame, clamped to it.
struct BackgroundColumns {
    int begin = 0;
    int end = std::numeric_limits<int>::max();
};

// Draws the background effect on the CPU: `pack` turns a camera frame and the previous mask
// into the segmentation model's four-plane input, `composite` draws the output frame (the
// person sharp, the room blurred soft, lens-like or frosted, or a picture behind the person;
// without a mask the whole frame blurred). Every blur works on a downscaled copy of the
// frame whose size the geometry chooses. Work is split into row bands on a worker pool.
//
// One renderer belongs to one background stage and is used on its frame thread only; the
// downscaled working set and the last Gaussian kernel are kept between frames.
class BackgroundRenderer {
  public:
    // The numbers every step reads (64 bytes).
    struct Geometry {
        float box[4] = {0, 0, 0, 0};  // letterbox x, y, width, height in the 512 × 288 input
        float frame[2] = {0, 0};      // frame width and height, pixels
        float small[2] = {0, 0};      // size of the downscaled blur images
        std::int32_t taps = 1;        // taps per side when pack averages frame pixels (1…4)
        std::int32_t smallTaps = 1;   // taps per side when shrinking (1…4)
        std::int32_t mode = 0;        // 0 whole frame, 1 room behind the person, 2 picture
        std::int32_t pad = 0;
        float sigma = 0;         // Gaussian deviation, small-image pixels
        float radius = 0;        // lens disc radius, small-image pixels
        std::int32_t style = 0;  // 0 soft, 1 lens, 2 frosted
        std::int32_t pad2 = 0;
    };
    static_assert(sizeof(Geometry) == 64);

    class RendererError : public std::exception {
      public:
        enum class Case { noFunction, noDevice, noTexture, commandFailed };
        RendererError(Case kind, std::string detail);
        Case kind() const { return case_; }
        const char* what() const noexcept override { return message_.c_str(); }

      private:
        Case case_;
        std::string message_;
    };

    // Least height of the downscaled blur image for frames of at least that height.
    static constexpr int blurHeight = 270;
    // Samples of the lens disc at most; smaller discs take fewer (about 1.5 per pixel).
    static constexpr int lensTapCount = 96;
    // Wider discs are drawn on a reduced copy where their radius is this many pixels.
    static constexpr float lensWorkRadius = 2.5f;
    static int lensTaps(float radius);

    // The frame scaled to fit the model's 512 × 288 input, centred: x, y, width, height.
    struct Box {
        int x = 0, y = 0, width = 0, height = 0;
        bool operator==(const Box&) const = default;
    };
    static Box letterbox(int width, int height);
    // Geometry for a frame and a strength (clamped to 0…1); mode and style are left 0.
    static Geometry geometry(int width, int height, double strength);

    // Which build of the per-pixel kernels runs: the fastest the processor supports, or the
    // baseline one every x86-64 runs (the two agree to rounding).
    enum class Kernels { best, baseline };

    explicit BackgroundRenderer(platform::WorkerPool& workers = platform::WorkerPool::shared(),
                                Kernels kernels = Kernels::best);
    ~BackgroundRenderer();
    BackgroundRenderer(const BackgroundRenderer&) = delete;
    BackgroundRenderer& operator=(const BackgroundRenderer&) = delete;

    // Fills the model input (512 × 1152: red, green, blue, hint planes) from the frame and
    // the previous mask (512 × 288). Throws RendererError noTexture for buffers of the wrong
    // size or a geometry that does not match the frame.
    void pack(const PixelBuffer& frame, const HalfBuffer& mask, HalfBuffer& input,
              const Geometry& geometry);

    using Columns = BackgroundColumns;

    // Draws every pixel of `output` (the frame's size; alpha 255), or with `columns` at least
    // those columns of every row: the others may be left as they were. `mask` is read in
    // modes 1 and 2, `picture` (the frame's size) in mode 2 only. Throws RendererError
    // noTexture for a missing or mis-sized buffer or an unusable geometry.
    void composite(const PixelBuffer& frame, const HalfBuffer* mask, const PixelBuffer* picture,
                   PixelBuffer& output, const Geometry& geometry, Columns columns = {});

    // How often the working set and the Gaussian kernel were (re)made; they are kept while
    // the small size and the deviation stay.
    int smallSetsMade() const { return smallSetsMade_; }
    int gaussiansMade() const { return gaussiansMade_; }

    // The downscaled images of the last composite (RGBA floats, premultiplied), for tests;
    // after a composite of some columns, only the parts those read.
    struct SmallImage {
        int width = 0;
        int height = 0;
        std::vector<float> pixels;  // width × height × 4: blue, green, red, alpha
    };
    const SmallImage* smallImage(const char* name) const;

  private:
    struct SmallSet;
    struct Gaussian;
    struct PackPlan;
    struct CompositePlan;
    SmallSet& smallSet(int width, int height);
    const Gaussian& gaussianBlur(float sigma, int rows);
    const PackPlan& packPlan(const Geometry& g);
    const CompositePlan& compositePlan(const Geometry& g);
    // Each step below takes the plain image and, in mode 1, the room alone in one go.
    struct Pass;
    struct LensPlanes;
    // With `planes`, the blurred rows are also laid out for a lens disc of their size.
    void blur(const Pass* passes, int count, const Gaussian& kernel,
              const LensPlanes* planes = nullptr);
    void lens(const Pass* passes, int count, float radius);
    LensPlanes lensPlanes(int width, int height, float radius, int count);
    void padRow(const LensPlanes& planes, int image, const float* row, int y, bool opaque);
    // `padded`: the sources are laid out already.
    void lensDisc(const Pass* passes, int count, float radius, const LensPlanes* padded = nullptr);
    void resample(const Pass* passes, int count, const background::AxisFilter& cols,
                  const background::AxisFilter& rows, const LensPlanes* planes = nullptr);
    void edgeRow(int row);
    // Runs body(band, firstRow, endRow) over row bands on the workers, `perThread` bands for
    // each worker (more balance the load, fewer share less).
    template <typename Body>
    void forBands(int rows, const Body& body, std::size_t perThread = 4);
    // Makes every band's scratch hold at least `floats` floats; call before forBands.
    void reserveScratch(std::size_t floats);
    float* scratch(std::size_t band) { return scratch_[band].data(); }

    platform::WorkerPool& workers_;
    const background::Kernels& kernels_;
    std::unique_ptr<SmallSet> small_;
    std::unique_ptr<Gaussian> gaussian_;
    std::unique_ptr<PackPlan> packPlan_;
    std::unique_ptr<CompositePlan> compositePlan_;
    std::vector<std::vector<float>> scratch_;  // one per row band
    std::vector<float> maskValues_;            // the mask as floats, 512 × 288
    std::vector<float> edgeValues_;            // the edge grid at pixel corners, 513 × 289
    int smallSetsMade_ = 0;
    int gaussiansMade_ = 0;
};

}  // namespace dorediz::core
