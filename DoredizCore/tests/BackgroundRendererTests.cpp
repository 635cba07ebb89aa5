/*
 * Checks the renderer's geometry, its packing of the model input and its compositing on small
 * inputs whose right answer is known or can be worked out on the spot. Most composite tests set up
 * a Geometry for the frame, pick a mode and a style, render into a new buffer and compare the
 * pixels with the frame, the picture or a second render. The renderer keeps its working images
 * between draws, so tests that look at them by name first render and then ask. Comparisons are
 * exact where the arithmetic must not change a pixel, and allow one level where rounding may.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <utility>

#include "DoredizCore/Background/BackgroundModel.h"
#include "DoredizCore/Background/BackgroundRenderer.h"
#include "DoredizCore/tests/TestImages.h"
#include "platform/ml/Half.h"

namespace dorediz::core {
namespace {

using Geometry = BackgroundRenderer::Geometry;
using RendererError = BackgroundRenderer::RendererError;

// The value is rounded to half precision first, so the mask may hold a number slightly beside the
// one asked for.
HalfBufferRef constantMask(float value) {
    HalfBufferRef mask = HalfBuffer::create(BackgroundModel::width, BackgroundModel::height);
    std::vector<std::uint16_t> row(BackgroundModel::width, ml::floatToHalf(value));
    for (int y = 0; y < mask->height(); ++y) {
        std::copy(row.begin(), row.end(), mask->row(y));
    }
    return mask;
}

// The geometry must come from the same size as the frame. Mode and style are set afterwards,
// because geometry returns both as 0.
Geometry geometryFor(const PixelBuffer& frame, double strength, int mode, int style) {
    Geometry g = BackgroundRenderer::geometry(frame.width(), frame.height(), strength);
    g.mode = mode;
    g.style = style;
    return g;
}

// Exact comparison of the visible bytes in each row, alpha included. The size is taken from a
// alone, so b must be at least as large.
bool samePixels(const PixelBuffer& a, const PixelBuffer& b) {
    for (int y = 0; y < a.height(); ++y) {
        if (std::memcmp(a.row(y), b.row(y), static_cast<std::size_t>(a.width()) * 4) != 0) {
            return false;
        }
    }
    return true;
}

// Largest difference of any single byte, alpha included; 0 means identical. As above, the size
// comes from a.
int maxDifference(const PixelBuffer& a, const PixelBuffer& b) {
    int most = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width() * 4; ++x) {
            most = std::max(most, std::abs(int{a.row(y)[x]} - int{b.row(y)[x]}));
        }
    }
    return most;
}

// Draws into a new buffer on each call, so earlier results stay intact for comparison. Mask and
// picture may be null where the mode does not read them.
PixelBufferRef render(BackgroundRenderer& renderer, const PixelBuffer& frame,
                      const HalfBuffer* mask, const PixelBuffer* picture, const Geometry& g) {
    PixelBufferRef out = PixelBuffer::create(frame.width(), frame.height());
    renderer.composite(frame, mask, picture, *out, g);
    return out;
}

TEST(BackgroundRendererGeometry, StrengthsAndFrameSizes) {
    struct Case {
        int w, h;
        double strength;
        float smallW, smallH, sigma, radius;
        int taps, smallTaps;
    };
    // At 1080 rows, sigma measured in frame pixels is 1.5, 6 and 24 for strengths 0, 0.5 and 1;
    // the table holds it divided by the shrink factor, as in 6 / 3 = 2. The radius is 2.2 times
    // sigma. Other heights scale with it, so 100 rows at 0.5 give 6 × 100 / 1080 = 0.56 with no
    // shrinking. The tap counts are frame pixels per target pixel, rounded up: 1920 / 512 = 3.75
    // gives 4.
    const Case cases[] = {
        {1920, 1080, 0.0, 960, 540, 0.75f, 1.65f, 4, 2},
        {1920, 1080, 0.5, 640, 360, 2.0f, 4.4f, 4, 3},
        {1920, 1080, 1.0, 480, 270, 6.0f, 13.2f, 4, 4},
        {1280, 720, 1.0, 480, 270, 6.0f, 13.2f, 3, 3},
        {1920, 1080, 7.0, 480, 270, 6.0f, 13.2f, 4, 4},  // clamped to 1
        {200, 100, 0.5, 200, 100, 6.0f * 100 / 1080 / 1, 2.2f * 6 * 100 / 1080, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " @" << c.strength);
        const Geometry g = BackgroundRenderer::geometry(c.w, c.h, c.strength);
        EXPECT_EQ(g.small[0], c.smallW);
        EXPECT_EQ(g.small[1], c.smallH);
        EXPECT_NEAR(g.sigma, c.sigma, 1e-4);
        EXPECT_NEAR(g.radius, c.radius, 1e-4);
        EXPECT_EQ(g.taps, c.taps);
        EXPECT_EQ(g.smallTaps, c.smallTaps);
        // The other tests rely on these two starting at 0.
        EXPECT_EQ(g.mode, 0);
        EXPECT_EQ(g.style, 0);
    }
}

TEST(BackgroundRendererGeometry, Letterbox) {
    using Box = BackgroundRenderer::Box;
    EXPECT_EQ(BackgroundRenderer::letterbox(1920, 1080), (Box{0, 0, 512, 288}));
    // The height is the limit here: 288 / 480 = 0.6 makes the picture 384 wide, and the 128
    // columns left over are split into 64 on each side.
    EXPECT_EQ(BackgroundRenderer::letterbox(640, 480), (Box{64, 0, 384, 288}));
    // 288 / 1920 = 0.15 gives a width of 162 and a margin of (512 - 162) / 2 = 175.
    EXPECT_EQ(BackgroundRenderer::letterbox(1080, 1920), (Box{175, 0, 162, 288}));
    const Box tiny = BackgroundRenderer::letterbox(1, 1);
    EXPECT_GE(tiny.width, 1);
    EXPECT_GE(tiny.height, 1);
    // Scaled to 512 columns, this frame would be 0.05 rows high; it is kept at one row, as an
    // empty box would leave nothing to sample.
    const Box sliver = BackgroundRenderer::letterbox(10000, 1);
    EXPECT_EQ(sliver.width, 512);
    EXPECT_EQ(sliver.height, 1);
}

TEST(BackgroundRendererPack, FourByThreeMarginsRepeatEdgesAndHintIsClamped) {
    // Left column red, right column blue, green in between.
    PixelBufferRef frame = PixelBuffer::create(640, 480);
    // A model column covers 640 / 384 = 1.67 frame columns, so the outermost one falls wholly
    // inside the band of eight. That is why the margins can be expected to hold pure red and pure
    // blue.
    for (int y = 0; y < 480; ++y) {
        std::uint32_t* p = frame->pixelRow(y);
        for (int x = 0; x < 640; ++x) {
            p[x] = x < 8      ? packBGRA(255, 0, 0)
                   : x >= 632 ? packBGRA(0, 0, 255)
                              : packBGRA(0, 255, 0);
        }
    }
    // The previous mask: each column holds its own x / 512.
    HalfBufferRef mask = HalfBuffer::create(512, 288);
    for (int y = 0; y < 288; ++y) {
        for (int x = 0; x < 512; ++x) {
            // x / 512 fits a half float without rounding, so neighbouring columns stay distinct
            // and the hint shows exactly which column it was read from.
            mask->row(y)[x] = ml::floatToHalf(static_cast<float>(x) / 512);
        }
    }
    HalfBufferRef input = HalfBuffer::create(512, 1152);
    BackgroundRenderer renderer;
    renderer.pack(*frame, *mask, *input, BackgroundRenderer::geometry(640, 480, 0.5));
    // Planes 0 to 2 are red, green and blue, and plane 3 is the previous mask, each 288 rows high.
    auto at = [&](int plane, int x, int y) {
        return ml::halfToFloat(input->row(plane * 288 + y)[x]);
    };
    for (int y : {0, 100, 287}) {
        // The picture fills columns 64 to 447, so these three lie in the left margin, the last one
        // right beside the picture.
        for (int x : {0, 30, 63}) {
            EXPECT_FLOAT_EQ(at(0, x, y), 1.0f) << x;  // red
            EXPECT_FLOAT_EQ(at(1, x, y), 0.0f);
            // The margin takes its hint from column 64, the first one inside the box, and not from
            // its own column: at x = 0 that is 0.125 instead of 0.
            EXPECT_FLOAT_EQ(at(3, x, y), ml::halfToFloat(ml::floatToHalf(64.0f / 512)));
        }
        for (int x : {448, 480, 511}) {
            EXPECT_FLOAT_EQ(at(2, x, y), 1.0f) << x;  // blue
            EXPECT_FLOAT_EQ(at(3, x, y), ml::halfToFloat(ml::floatToHalf(447.0f / 512)));
        }
        EXPECT_NEAR(at(1, 256, y), 1.0f, 1e-3);
        EXPECT_FLOAT_EQ(at(3, 256, y), ml::halfToFloat(ml::floatToHalf(256.0f / 512)));
    }
}

TEST(BackgroundRendererPack, WrongBuffersAreRefused) {
    PixelBufferRef frame = PixelBuffer::create(320, 180);
    HalfBufferRef mask = HalfBuffer::create(512, 288);
    HalfBufferRef input = HalfBuffer::create(512, 1152);
    // The right width but a single plane high, where the input needs four.
    HalfBufferRef small = HalfBuffer::create(512, 288);
    BackgroundRenderer renderer;
    const Geometry g = BackgroundRenderer::geometry(320, 180, 0.5);
    EXPECT_THROW(renderer.pack(*frame, *mask, *small, g), RendererError);
    // A geometry made for another frame size is refused too, even though all the buffers are
    // right.
    EXPECT_THROW(renderer.pack(*frame, *mask, *input, BackgroundRenderer::geometry(640, 360, 0.5)),
                 RendererError);
    // The same buffers with the right geometry go through, so the refusals above come from the one
    // thing changed in each.
    EXPECT_NO_THROW(renderer.pack(*frame, *mask, *input, g));
}

// GoogleTest builds a new fixture for each test, so each one starts with a renderer that has drawn
// nothing yet.
class BackgroundRendererComposite : public testing::Test {
  protected:
    void SetUp() override {
        frame = testimages::noise(320, 180, true, 3);
        // The picture has to differ from the frame, or the tests that tell one from the other
        // would prove nothing.
        picture = testimages::noise(320, 180, true, 9);
    }
    PixelBufferRef frame;
    PixelBufferRef picture;
    BackgroundRenderer renderer;
};

TEST_F(BackgroundRendererComposite, EveryOutputPixelIsOpaqueInEveryModeAndStyle) {
    // 0.7 lies halfway between the edge limits 0.45 and 0.95, so modes 1 and 2 really mix
    // background and frame here.
    HalfBufferRef mask = constantMask(0.7f);
    for (int mode = 0; mode <= 2; ++mode) {
        for (int style = 0; style <= 2; ++style) {
            PixelBufferRef out = render(renderer, *frame, mask.get(), picture.get(),
                                        geometryFor(*frame, 0.5, mode, style));
            for (int y = 0; y < out->height(); ++y) {
                for (int x = 0; x < out->width(); ++x) {
                    // Alpha is the top byte of the packed pixel.
                    ASSERT_EQ(out->pixelRow(y)[x] >> 24, 255u) << mode << " " << style;
                }
            }
        }
    }
}

TEST_F(BackgroundRendererComposite, WholeFrameModeReadsNeitherMaskNorPicture) {
    // A mask of 1 would bring back the sharp frame if mode 0 took any notice of it, so a stray
    // read would show.
    HalfBufferRef mask = constantMask(1.0f);
    for (int style = 0; style <= 2; ++style) {
        const Geometry g = geometryFor(*frame, 1.0, 0, style);
        PixelBufferRef without = render(renderer, *frame, nullptr, nullptr, g);
        PixelBufferRef with = render(renderer, *frame, mask.get(), picture.get(), g);
        EXPECT_TRUE(samePixels(*without, *with)) << style;
        // Without this, a renderer that merely copied the frame would pass the comparison above.
        EXPECT_GT(maxDifference(*without, *frame), 20) << "the frame is blurred";
    }
}

TEST_F(BackgroundRendererComposite, EdgeThresholdsGiveExactlyBackgroundOrFrame) {
    // The reference for the room: with a mask of 0, mode 1 shows the blurred background
    // everywhere.
    const PixelBufferRef room =
        render(renderer, *frame, constantMask(0.0f).get(), nullptr, geometryFor(*frame, 0.5, 1, 0));
    struct Case {
        float mask;
        int mode;
        const PixelBuffer* expected;
    };
    // In half precision 0.95 is held as about 0.9502, just above the upper limit, so it counts as
    // entirely the person.
    const Case cases[] = {
        {0.45f, 2, picture.get()}, {0.0f, 2, picture.get()}, {0.95f, 2, frame.get()},
        {1.0f, 1, frame.get()},    {0.95f, 1, frame.get()},  {0.45f, 1, room.get()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << c.mask << " mode " << c.mode);
        // The half-float mask holds 0.45 slightly below it; the edge is whole either way.
        PixelBufferRef out = render(renderer, *frame, constantMask(c.mask).get(), picture.get(),
                                    geometryFor(*frame, 0.5, c.mode, 0));
        // The room was drawn with a weight of 1, whereas a mask of 0.45 leaves 0.55. Colours are
        // multiplied by that and divided by it again after the blur, which may move a value by one
        // level.
        if (c.expected == room.get()) {
            EXPECT_LE(maxDifference(*out, *room), 1);  // the room's own weight divides out
        } else {
            EXPECT_TRUE(samePixels(*out, *c.expected));
        }
    }
}

TEST_F(BackgroundRendererComposite, FrostTouchesTheRoomButNeverThePictureOrThePerson) {
    HalfBufferRef none = constantMask(0.0f);
    HalfBufferRef person = constantMask(1.0f);
    // Mode 2: the picture as it is, frosted style or not.
    EXPECT_TRUE(samePixels(
        *render(renderer, *frame, none.get(), picture.get(), geometryFor(*frame, 0.5, 2, 2)),
        *picture));
    // Mode 1 over the person: the frame as it is.
    EXPECT_TRUE(samePixels(
        *render(renderer, *frame, person.get(), nullptr, geometryFor(*frame, 0.5, 1, 2)), *frame));
    // Mode 0 and mode 1 over the room: the soft blur, frosted.
    for (int mode : {0, 1}) {
        // With a mask of 0 nothing of the person is drawn, so both modes show pure background and
        // the frosted render can be worked out from the soft one.
        PixelBufferRef soft =
            render(renderer, *frame, none.get(), nullptr, geometryFor(*frame, 0.5, mode, 0));
        PixelBufferRef frosted =
            render(renderer, *frame, none.get(), nullptr, geometryFor(*frame, 0.5, mode, 2));
        int most = 0;
        for (int y = 0; y < soft->height(); ++y) {
            for (int x = 0; x < soft->width(); ++x) {
                const std::uint8_t* s = soft->row(y) + 4 * x;
                const std::uint8_t* f = frosted->row(y) + 4 * x;
                const float grey = (0.114f * s[0] + 0.587f * s[1] + 0.299f * s[2]);
                for (int c = 0; c < 3; ++c) {
                    // The frost worked out by hand on bytes. A soft pixel of blue 200, green 100,
                    // red 50 has a grey of 96.45; its blue goes to 163.8 and then to 186.6. The
                    // input here is already rounded to a byte, hence the one level allowed below.
                    const float greyed = s[c] + (grey - s[c]) * 0.35f;
                    const float expected = greyed + (255.0f - greyed) * 0.25f;
                    most =
                        std::max(most, static_cast<int>(std::lround(std::fabs(expected - f[c]))));
                }
            }
        }
        EXPECT_LE(most, 1) << mode;
    }
}

TEST_F(BackgroundRendererComposite, RoomBlurKeepsThePersonsColoursOut) {
    // Left half white person, right half black room; the mask says so.
    PixelBufferRef split = PixelBuffer::create(320, 180);
    for (int y = 0; y < 180; ++y) {
        for (int x = 0; x < 320; ++x) {
            split->pixelRow(y)[x] = x < 160 ? packBGRA(255, 255, 255) : packBGRA(0, 0, 0);
        }
    }
    HalfBufferRef mask = HalfBuffer::create(512, 288);
    for (int y = 0; y < 288; ++y) {
        for (int x = 0; x < 512; ++x) {
            // The frame is 16:9 and fills the mask, so mask column 256 falls on frame column 160,
            // exactly where white meets black.
            mask->row(y)[x] = ml::floatToHalf(x < 256 ? 1.0f : 0.0f);
        }
    }
    // Style 2 is left out because frost alone lifts black to about 64, above the limit of 30.
    for (int style = 0; style <= 1; ++style) {
        PixelBufferRef out =
            render(renderer, *split, mask.get(), nullptr, geometryFor(*split, 1.0, 1, style));
        // Just right of the edge the room stays dark: the white person does not bleed in.
        EXPECT_LT(out->row(90)[4 * 162], 30) << style;
        // The counterpart: blurring the whole frame does carry the white across, which shows that
        // the blur is wide enough for the check above to mean something.
        PixelBufferRef whole =
            render(renderer, *split, nullptr, nullptr, geometryFor(*split, 1.0, 0, style));
        EXPECT_GT(whole->row(90)[4 * 162], 60) << style;
    }
}

TEST_F(BackgroundRendererComposite, RoomIsThePlainImageScaledByWhatTheMaskLeaves) {
    // A mask rising across the frame; small widths that are and are not a multiple of four.
    HalfBufferRef mask = HalfBuffer::create(512, 288);
    for (int y = 0; y < 288; ++y) {
        for (int x = 0; x < 512; ++x) {
            mask->row(y)[x] = ml::floatToHalf(static_cast<float>(x + y) / 800.0f);
        }
    }
    for (const auto& [width, height] : {std::pair{320, 180}, {326, 183}, {998, 561}}) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        PixelBufferRef source = testimages::noise(width, height, true, 5);
        // A new renderer for each size, so the images read below can only come from this draw.
        BackgroundRenderer fresh;
        render(fresh, *source, mask.get(), nullptr, geometryFor(*source, 0.5, 1, 0));
        // Both images hold four floats per pixel and are asked for after the render that fills
        // them.
        const auto* plain = fresh.smallImage("plain");
        const auto* room = fresh.smallImage("room");
        ASSERT_TRUE(plain && room);
        ASSERT_EQ(plain->pixels.size(), room->pixels.size());
        float least = 1, most = 0;
        for (std::size_t i = 0; i < plain->pixels.size(); i += 4) {
            // The plain image is opaque, so the room's alpha is what the mask leaves and its
            // colours are the plain ones times that, exactly.
            ASSERT_EQ(plain->pixels[i + 3], 1.0f) << i / 4;
            const float keep = room->pixels[i + 3];
            for (int c = 0; c < 3; ++c) {
                // Equality without tolerance: the room has to be made from the very floats of the
                // plain image, not from a second sampling of the frame.
                ASSERT_EQ(room->pixels[i + c], plain->pixels[i + c] * keep) << i / 4;
            }
            least = std::min(least, keep);
            most = std::max(most, keep);
        }
        EXPECT_GE(least, 0.0f);
        EXPECT_LE(most, 1.0f);
        // The loop would also pass with one constant weight; this spread shows that the mask was
        // really read across the frame.
        EXPECT_GT(most - least, 0.5f);
    }
}

TEST_F(BackgroundRendererComposite, ColumnsDrawnAloneAreThoseOfTheWholeFrame) {
    HalfBufferRef mask = HalfBuffer::create(512, 288);
    for (int y = 0; y < 288; ++y) {
        for (int x = 0; x < 512; ++x) {
            // A solid person in columns 201 to 329 and ramps from 0 to 1 elsewhere, so the columns
            // drawn include pure background, pure frame and every mix between.
            mask->row(y)[x] = ml::floatToHalf(x > 200 && x < 330 ? 1.0f : (x % 97) / 96.0f);
        }
    }
    // Its alpha byte is 0x12, while drawn pixels have 255, so no drawn pixel can be taken for an
    // untouched one.
    constexpr std::uint32_t untouched = 0x12345678;
    // A small frame blurred at its own size, and one blurred on a downscaled copy.
    const PixelBufferRef large = testimages::noise(1280, 720, true, 8);
    const PixelBufferRef largePicture = testimages::noise(1280, 720, true, 2);
    // These include a single column, an empty range, an end far past the frame and a start before
    // it. The last two begin beyond column 320 and so apply to the large frame alone.
    const std::pair<int, int> ranges[] = {
        {0, 320}, {37, 151},   {160, 161},  {90, 90}, {301, std::numeric_limits<int>::max()},
        {-20, 9}, {417, 1022}, {1100, 1280}};
    for (const auto kernels :
         {BackgroundRenderer::Kernels::best, BackgroundRenderer::Kernels::baseline}) {
        BackgroundRenderer whole(platform::WorkerPool::shared(), kernels);
        // A separate renderer for the partial draws, so they cannot profit from images left behind
        // by the full one.
        BackgroundRenderer part(platform::WorkerPool::shared(), kernels);
        for (int mode = 0; mode <= 2; ++mode) {
            for (int style = 0; style <= 2; ++style) {
                for (const bool big : {false, true}) {
                    const PixelBuffer& source = big ? *large : *frame;
                    const PixelBuffer& behind = big ? *largePicture : *picture;
                    const int width = source.width(), height = source.height();
                    const Geometry g = geometryFor(source, 0.5, mode, style);
                    PixelBufferRef expected = render(whole, source, mask.get(), &behind, g);
                    for (const auto& [begin, end] : ranges) {
                        if (begin >= width) {
                            continue;
                        }
                        SCOPED_TRACE(testing::Message()
                                     << "kernels " << static_cast<int>(kernels) << " mode " << mode
                                     << " style " << style << " columns " << begin << "…" << end);
                        PixelBufferRef out = PixelBuffer::create(width, height);
                        out->fill(untouched);
                        part.composite(source, mask.get(), &behind, *out, g, {begin, end});
                        // The range is cut to the frame the way the renderer is expected to: {-20,
                        // 9} draws columns 0 to 8.
                        const int first = std::max(begin, 0), last = std::min(end, width);
                        for (int y = 0; y < height; ++y) {
                            for (int x = 0; x < width; ++x) {
                                // For columns 37 to 150, those three lines up to column 29 and
                                // from 159 on must be untouched. The seven or eight columns on
                                // each side are left unchecked, since a kernel may write into
                                // them.
                                if (x >= first && x < last) {
                                    ASSERT_EQ(out->pixelRow(y)[x], expected->pixelRow(y)[x])
                                        << x << ", " << y;
                                } else if (x + 8 <= first || x >= last + 8) {
                                    // Kernels draw eight pixels at a time at most past the columns.
                                    ASSERT_EQ(out->pixelRow(y)[x], untouched) << x << ", " << y;
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}

TEST_F(BackgroundRendererComposite, LensRadiusZeroGivesThePreBlurBack) {
    Geometry g = geometryFor(*frame, 0.5, 0, 1);
    // With no radius all taps fall on the pixel's own centre, and a weighted mean of equal samples
    // is that sample. The disc must then return the pre-blur held in plainScratch, apart from
    // rounding in the sum and the division.
    g.radius = 0;
    render(renderer, *frame, nullptr, nullptr, g);
    const auto* scratch = renderer.smallImage("plainScratch");
    const auto* blurred = renderer.smallImage("plainBlur");
    ASSERT_TRUE(scratch && blurred);
    ASSERT_EQ(scratch->pixels.size(), blurred->pixels.size());
    for (std::size_t i = 0; i < scratch->pixels.size(); ++i) {
        ASSERT_NEAR(scratch->pixels[i], blurred->pixels[i], 1e-5) << i;
    }
}

TEST_F(BackgroundRendererComposite, WorkingSetAndKernelAreKeptWhileSizeAndSigmaStay) {
    const Geometry g = geometryFor(*frame, 0.5, 0, 0);
    render(renderer, *frame, nullptr, nullptr, g);
    render(renderer, *frame, nullptr, nullptr, g);
    // The second render had the same size and sigma, so it had to reuse both the images and the
    // kernel of the first.
    EXPECT_EQ(renderer.smallSetsMade(), 1);
    EXPECT_EQ(renderer.gaussiansMade(), 1);
    // Another strength means another sigma, and so a second kernel. The image sets are not counted
    // again, because the small size may change with the strength too.
    render(renderer, *frame, nullptr, nullptr, geometryFor(*frame, 1.0, 0, 0));
    EXPECT_EQ(renderer.gaussiansMade(), 2);
}

TEST_F(BackgroundRendererComposite, BlurredImagesAgreeBetweenKernelSets) {
    // The fastest kernels may blur inside the composite's bands; the blurred images asked for
    // afterwards are still those of the baseline's separate blur.
    BackgroundRenderer baseline(platform::WorkerPool::shared(),
                                BackgroundRenderer::Kernels::baseline);
    const HalfBufferRef mask = constantMask(0.3f);
    struct Case {
        int mode, style;
        double strength;
    };
    for (const Case c : {Case{0, 0, 0.5}, Case{1, 0, 0.5}, Case{1, 2, 1.0}, Case{1, 0, 0.0}}) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << c.mode << " style " << c.style << " strength " << c.strength);
        const Geometry g = geometryFor(*frame, c.strength, c.mode, c.style);
        render(renderer, *frame, c.mode ? mask.get() : nullptr, nullptr, g);
        render(baseline, *frame, c.mode ? mask.get() : nullptr, nullptr, g);
        for (const char* name : {"plainBlur", "roomBlur"}) {
            // Mode 0 makes no room image, so there is nothing to compare.
            if (c.mode == 0 && std::strcmp(name, "roomBlur") == 0) {
                continue;
            }
            SCOPED_TRACE(name);
            const auto* fast = renderer.smallImage(name);
            const auto* slow = baseline.smallImage(name);
            ASSERT_TRUE(fast && slow);
            ASSERT_EQ(fast->pixels.size(), slow->pixels.size());
            float most = 0;
            for (std::size_t i = 0; i < fast->pixels.size(); ++i) {
                most = std::max(most, std::abs(fast->pixels[i] - slow->pixels[i]));
            }
            // One 8-bit level is about 0.0039, so this allows roughly a fortieth of a level.
            EXPECT_LT(most, 1e-4f);
        }
    }
}

TEST_F(BackgroundRendererComposite, MissingOrMisSizedBuffersAreRefused) {
    PixelBufferRef wrong = PixelBuffer::create(100, 100);
    HalfBufferRef mask = constantMask(0.5f);
    PixelBufferRef out = PixelBuffer::create(320, 180);
    // Each row breaks one thing: no mask in mode 1, no picture in mode 2, a picture of the wrong
    // size, and an output of the wrong size where neither mask nor picture is needed.
    const struct {
        const HalfBuffer* mask;
        const PixelBuffer* picture;
        PixelBuffer* output;
        int mode;
    } cases[] = {
        {nullptr, nullptr, out.get(), 1},
        {mask.get(), nullptr, out.get(), 2},
        {mask.get(), wrong.get(), out.get(), 2},
        {nullptr, nullptr, wrong.get(), 0},
    };
    for (const auto& c : cases) {
        // Caught by hand instead of with EXPECT_THROW, because the kind of the error is checked as
        // well. A call that returns normally counts as a failure.
        try {
            renderer.composite(*frame, c.mask, c.picture, *c.output,
                               geometryFor(*frame, 0.5, c.mode, 0));
            ADD_FAILURE() << "mode " << c.mode << " accepted";
        } catch (const RendererError& e) {
            EXPECT_EQ(e.kind(), RendererError::Case::noTexture);
        }
    }
}

TEST_F(BackgroundRendererComposite, UnusableBlurSizesAreRefused) {
    PixelBufferRef out = PixelBuffer::create(320, 180);
    const float nan = std::nanf("");
    const float inf = INFINITY;
    // Each row spoils one value and keeps the other two usable. NaN needs its own rows since it
    // compares false with everything, so a plain range test can let it through. A radius of 0 is
    // missing on purpose from this list: it is valid, as the lens test above shows.
    const struct {
        float smallW, sigma, radius;
    } cases[] = {{nan, 1, 1}, {0, 1, 1},      {1e9f, 1, 1},  {160, nan, 1}, {160, inf, 1},
                 {160, 0, 1}, {160, 1e9f, 1}, {160, 1, nan}, {160, 1, inf}, {160, 1, -1}};
    for (const auto& c : cases) {
        // Both styles must refuse all rows, so a bad radius is turned down even for the plain
        // Gaussian and a bad sigma even for the lens.
        for (int style : {0, 1}) {
            Geometry g = geometryFor(*frame, 0.5, 0, style);
            g.small[0] = c.smallW;
            g.sigma = c.sigma;
            g.radius = c.radius;
            try {
                renderer.composite(*frame, nullptr, nullptr, *out, g);
                ADD_FAILURE() << c.smallW << " " << c.sigma << " " << c.radius << " accepted";
            } catch (const RendererError& e) {
                EXPECT_EQ(e.kind(), RendererError::Case::noTexture);
            }
        }
    }
}

TEST_F(BackgroundRendererComposite, PersonEdgeIsTheTentOfFourMaskSamplesPulledIn) {
    // A white frame over a black picture: the output is the edge value itself.
    PixelBufferRef white = PixelBuffer::create(320, 240);
    white->fill(packBGRA(255, 255, 255));
    PixelBufferRef black = PixelBuffer::create(320, 240);
    black->fill(packBGRA(0, 0, 0));
    HalfBufferRef mask = HalfBuffer::create(512, 288);
    std::mt19937 random(11);
    std::vector<float> m(512 * 288);
    for (int y = 0; y < 288; ++y) {
        for (int x = 0; x < 512; ++x) {
            mask->row(y)[x] = ml::floatToHalf(static_cast<float>(random() % 1001) / 1000);
            // Read back from the half float, so the expected value starts from what the renderer
            // sees.
            m[y * 512 + x] = ml::halfToFloat(mask->row(y)[x]);
        }
    }
    auto linear = [&](float u, float v) {
        const float fx = u - 0.5f, fy = v - 0.5f;
        // Floor keeps positions left of the first centre at index -1, which the clamp below turns
        // into the edge pixel.
        const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
        const float tx = fx - x0, ty = fy - y0;
        auto at = [&](int x, int y) {
            return m[std::clamp(y, 0, 287) * 512 + std::clamp(x, 0, 511)];
        };
        const float top = at(x0, y0) + (at(x0 + 1, y0) - at(x0, y0)) * tx;
        const float bottom = at(x0, y0 + 1) + (at(x0 + 1, y0 + 1) - at(x0, y0 + 1)) * tx;
        return top + (bottom - top) * ty;
    };
    const Geometry g = geometryFor(*white, 0.5, 2, 0);  // 4:3: box 48, 0, 384, 288
    PixelBufferRef out = render(renderer, *white, mask.get(), black.get(), g);
    int most = 0;
    for (int y = 0; y < 240; y += 7) {
        for (int x = 0; x < 320; x += 3) {
            const float mx = g.box[0] + (x + 0.5f) * g.box[2] / 320;
            const float my = g.box[1] + (y + 0.5f) * g.box[3] / 240;
            const float tent =
                0.25f * (linear(mx - 0.5f, my - 0.5f) + linear(mx + 0.5f, my - 0.5f) +
                         linear(mx - 0.5f, my + 0.5f) + linear(mx + 0.5f, my + 0.5f));
            const float t = std::clamp((tent - 0.45f) / 0.5f, 0.0f, 1.0f);
            // A tent of 0.575 gives t = 0.25 and an edge of 0.156, which is level 40.
            const int expected = static_cast<int>(std::lround(t * t * (3 - 2 * t) * 255));
            // The green byte; white over black is grey, so blue or red would do as well.
            most = std::max(most, std::abs(expected - int{out->row(y)[4 * x + 1]}));
        }
    }
    EXPECT_LE(most, 1);
}

TEST_F(BackgroundRendererComposite, WideLensDiscOnAReducedCopyStaysCloseToTheFullDisc) {
    // Strength 1: radius 13.2 small pixels, drawn on a copy reduced to a 2.5-pixel disc.
    PixelBufferRef photo = testimages::loadAstronaut();
    // Stops the test here if the photo did not load, before it is dereferenced.
    ASSERT_TRUE(photo);
    const Geometry g = geometryFor(*photo, 1.0, 0, 1);
    PixelBufferRef lens = render(renderer, *photo, nullptr, nullptr, g);
    Geometry soft = g;
    soft.style = 0;
    // A flat disc spreads by half its radius along each axis, so 13.2 corresponds to a sigma of
    // 6.6.
    soft.sigma = g.radius / 2;  // a Gaussian of about the disc's spread
    PixelBufferRef gauss = render(renderer, *photo, nullptr, nullptr, soft);
    double total = 0;
    for (int y = 0; y < photo->height(); ++y) {
        for (int x = 0; x < photo->width() * 4; ++x) {
            total += std::abs(int{lens->row(y)[x]} - int{gauss->row(y)[x]});
        }
    }
    // Both are smooth at that scale; the lens only brightens highlights.
    EXPECT_LT(total / (photo->width() * 4.0 * photo->height()), 12.0);
}

}  // namespace
}  // namespace dorediz::core
