/*
 * Fits a PNG picture into the fixed frame of the background model and brings the model's mask back
 * to the picture's size. A picture is read as packed 8-bit RGB, scaled and centred between black
 * bars, and written as three half-float planes; after the model has run, the mask is sampled back
 * and can be saved as a gray PNG. The rectangle returned by the letterboxing links the two
 * directions: the mask step needs it to know which part of the frame holds the picture.
 */
#include "tools/seg/SegImage.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "DoredizCore/Background/BackgroundModel.h"
#include "platform/ml/Half.h"

namespace dorediz::tools {

namespace {

// At this limit an RGB picture takes 16384 * 16384 * 3 = 805306368 bytes, which still fits in 32
// bits.
constexpr int maxSide = 16384;

// Blends the four pixels around a point whose whole coordinates are pixel centres. With 100 at
// column 2 and 200 at column 3, x = 2.25 gives 125. Points outside take the edge value; the
// picture must not be empty.
float sample(const RgbImage& img, float x, float y, int channel) {
    x = std::clamp(x, 0.0f, static_cast<float>(img.width - 1));
    y = std::clamp(y, 0.0f, static_cast<float>(img.height - 1));
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    // On the last column or row the neighbour would lie outside, so the edge pixel is used twice.
    const int x1 = std::min(x0 + 1, img.width - 1), y1 = std::min(y0 + 1, img.height - 1);
    const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
    auto at = [&](int xx, int yy) {
        return static_cast<float>(
            img.rgb[(static_cast<std::size_t>(yy) * img.width + xx) * 3 + channel]);
    };
    const float top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * fx;
    const float bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * fx;
    return top + (bottom - top) * fy;
}

// Source pixels and weights of each of `out` cells resampled from `in` cells: the exact area
// each cell covers when shrinking (a 1:1 copy stays exact), linear between pixel centres when
// enlarging.
std::vector<std::vector<std::pair<int, float>>> contributions(int in, int out) {
    std::vector<std::vector<std::pair<int, float>>> result(static_cast<std::size_t>(out));
    const double scale = static_cast<double>(in) / out;
    for (int o = 0; o < out; ++o) {
        auto& taps = result[static_cast<std::size_t>(o)];
        if (scale >= 1.0) {
            const double begin = o * scale, end = (o + 1) * scale;
            // Shrinking 5 cells to 2 gives a scale of 2.5: cell 0 takes pixels 0 and 1 at 0.4 each
            // and pixel 2 at 0.2. The weights add up to 1, so even areas keep their value. The
            // check against in stops a rounded-up end from reaching past the last pixel.
            for (int i = static_cast<int>(begin); i < in && i < end; ++i) {
                const double overlap = std::min<double>(end, i + 1) - std::max<double>(begin, i);
                if (overlap > 0) {
                    taps.emplace_back(i, static_cast<float>(overlap / scale));
                }
            }
        } else {
            // The halves convert between cell edges and centres. Enlarging 2 cells to 4 puts the
            // centres at -0.25, 0.25, 0.75 and 1.25, and the clamp moves the outer two to 0 and 1.
            const double v = std::clamp((o + 0.5) * scale - 0.5, 0.0, in - 1.0);
            const int lo = static_cast<int>(v);
            const int hi = std::min(lo + 1, in - 1);
            const auto t = static_cast<float>(v - lo);
            taps.emplace_back(lo, 1.0f - t);
            taps.emplace_back(hi, t);
        }
    }
    return result;
}

}  // namespace

// Returns nothing on failure and puts the reason in error, which may be null.
std::optional<RgbImage> readPng(const std::filesystem::path& path, std::string* error) {
    // libpng's simplified interface wants the structure zeroed and its version set before the
    // first call.
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        if (error) {
            *error = image.message;
        }
        return std::nullopt;
    }
    // Checked before the buffer is sized, so a header with huge sides does not cause a huge
    // allocation.
    if (image.width < 1 || image.height < 1 || image.width > maxSide || image.height > maxSide) {
        // A successful begin leaves read state in the image, which must be freed when the read is
        // not finished.
        png_image_free(&image);
        if (error) {
            *error = "picture size out of range";
        }
        return std::nullopt;
    }
    // Must be set after begin, which fills in the file's own format, and before PNG_IMAGE_SIZE,
    // which depends on it. libpng then converts other PNG formats to 8-bit RGB.
    image.format = PNG_FORMAT_RGB;
    RgbImage out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows without padding, the layout the indexing elsewhere relies on.
    if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) {
        if (error) {
            *error = image.message;
        }
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

// The gray vector must hold width * height bytes, row after row without padding; its size is not
// checked here.
bool writeGrayPng(const std::filesystem::path& path, int width, int height,
                  const std::vector<std::uint8_t>& gray, std::string* error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_GRAY;
    if (!png_image_write_to_file(&image, path.c_str(), 0, gray.data(), 0, nullptr)) {
        if (error) {
            *error = image.message;
        }
        return false;
    }
    return true;
}

// Both pictures must have sides of at least 1, since the scale divides by the target size.
RgbImage resized(const RgbImage& picture, int width, int height) {
    RgbImage out;
    out.width = width;
    out.height = height;
    out.rgb.resize(static_cast<std::size_t>(width) * height * 3);
    // The weights of a column do not depend on the row, so they are worked out once per axis and
    // multiplied per pixel.
    const auto columns = contributions(picture.width, width);
    const auto rows = contributions(picture.height, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int channel = 0; channel < 3; ++channel) {
                float sum = 0;
                for (const auto& [sy, wy] : rows[static_cast<std::size_t>(y)]) {
                    const std::uint8_t* line =
                        picture.rgb.data() + static_cast<std::size_t>(sy) * picture.width * 3;
                    for (const auto& [sx, wx] : columns[static_cast<std::size_t>(x)]) {
                        sum += wy * wx * static_cast<float>(line[sx * 3 + channel]);
                    }
                }
                // The clamp absorbs rounding error in the summed weights before the value is
                // narrowed to a byte.
                out.rgb[(static_cast<std::size_t>(y) * width + x) * 3 + channel] =
                    static_cast<std::uint8_t>(std::lround(std::clamp(sum, 0.0f, 255.0f)));
            }
        }
    }
    return out;
}

RgbImage letterboxed(const RgbImage& picture, PlaneRect* rect) {
    constexpr int W = core::BackgroundModel::width, H = core::BackgroundModel::height;
    // The smaller ratio makes the whole picture fit. In a frame of 200 by 100, a 400 by 400
    // picture gets 0.25, so it becomes 100 by 100 at x 50, y 0.
    const double scale =
        std::min(static_cast<double>(W) / picture.width, static_cast<double>(H) / picture.height);
    PlaneRect r;
    // A very long, thin picture could round to a side of 0, which resized cannot take.
    r.w = std::clamp(static_cast<int>(std::lround(picture.width * scale)), 1, W);
    r.h = std::clamp(static_cast<int>(std::lround(picture.height * scale)), 1, H);
    // With an odd remainder the spare column or row falls to the right or bottom.
    r.x = (W - r.w) / 2;
    r.y = (H - r.h) / 2;
    const RgbImage inner = resized(picture, r.w, r.h);
    RgbImage frame;
    frame.width = W;
    frame.height = H;
    frame.rgb.assign(static_cast<std::size_t>(W) * H * 3, 0);
    for (int y = 0; y < r.h; ++y) {
        std::copy_n(inner.rgb.data() + static_cast<std::size_t>(y) * r.w * 3, r.w * 3,
                    frame.rgb.data() + (static_cast<std::size_t>(r.y + y) * W + r.x) * 3);
    }
    if (rect) {
        *rect = r;
    }
    return frame;
}

// Turns interleaved pixels into planes stacked in one buffer: red in rows 0 to H - 1, then green,
// then blue. The input therefore needs 3 * H rows of W values; each is scaled to 0..1.
PlaneRect letterboxInto(const RgbImage& picture, core::HalfBuffer& input) {
    constexpr int W = core::BackgroundModel::width, H = core::BackgroundModel::height;
    PlaneRect r;
    const RgbImage frame = letterboxed(picture, &r);
    std::vector<float> row(W);
    for (int plane = 0; plane < 3; ++plane) {
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                row[x] = frame.rgb[(static_cast<std::size_t>(y) * W + x) * 3 + plane] / 255.0f;
            }
            ml::floatToHalf(row.data(), input.row(plane * H + y), W);
        }
    }
    return r;
}

// The rect must be the one from letterboxing this same picture, and width and height are that
// picture's size.
std::vector<std::uint8_t> maskForPicture(const core::HalfBuffer& mask, PlaneRect rect, int width,
                                         int height) {
    RgbImage plane;  // the mask as a one-channel picture, reusing the sampler
    plane.width = mask.width();
    plane.height = mask.height();
    plane.rgb.resize(static_cast<std::size_t>(plane.width) * plane.height * 3);
    std::vector<float> row(static_cast<std::size_t>(plane.width));
    for (int y = 0; y < plane.height; ++y) {
        ml::halfToFloat(mask.row(y), row.data(), row.size());
        for (int x = 0; x < plane.width; ++x) {
            // Clamped first, so model values slightly outside 0..1 do not wrap around in a byte.
            const auto v =
                static_cast<std::uint8_t>(std::lround(std::clamp(row[x], 0.0f, 1.0f) * 255));
            std::fill_n(&plane.rgb[(static_cast<std::size_t>(y) * plane.width + x) * 3], 3, v);
        }
    }
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Maps pixel centre to pixel centre. With rect.x 50, rect.w 100 and width 400, x = 200
            // lands at 50 + 200.5 / 4 - 0.5 = 99.625.
            const float mx = rect.x + (x + 0.5f) * rect.w / width - 0.5f;
            const float my = rect.y + (y + 0.5f) * rect.h / height - 0.5f;
            // Blending bytes stays within 0..255, so no clamp is needed; the three channels are
            // equal and channel 0 will do.
            out[static_cast<std::size_t>(y) * width + x] =
                static_cast<std::uint8_t>(std::lround(sample(plane, mx, my, 0)));
        }
    }
    return out;
}

}  // namespace dorediz::tools
