#include "tools/seg/SegImage.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "DoredizCore/Background/BackgroundModel.h"
#include "platform/ml/Half.h"

namespace dorediz::tools {

namespace {

constexpr int maxSide = 16384;

float sample(const RgbImage& img, float x, float y, int channel) {
    x = std::clamp(x, 0.0f, static_cast<float>(img.width - 1));
    y = std::clamp(y, 0.0f, static_cast<float>(img.height - 1));
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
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

}  // namespace

std::optional<RgbImage> readPng(const std::filesystem::path& path, std::string* error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        if (error) {
            *error = image.message;
        }
        return std::nullopt;
    }
    if (image.width < 1 || image.height < 1 || image.width > maxSide || image.height > maxSide) {
        png_image_free(&image);
        if (error) {
            *error = "picture size out of range";
        }
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGB;
    RgbImage out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) {
        if (error) {
            *error = image.message;
        }
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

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

PlaneRect letterboxInto(const RgbImage& picture, core::HalfBuffer& input) {
    constexpr int W = core::BackgroundModel::width, H = core::BackgroundModel::height;
    const double scale =
        std::min(static_cast<double>(W) / picture.width, static_cast<double>(H) / picture.height);
    PlaneRect r;
    r.w = std::clamp(static_cast<int>(std::lround(picture.width * scale)), 1, W);
    r.h = std::clamp(static_cast<int>(std::lround(picture.height * scale)), 1, H);
    r.x = (W - r.w) / 2;
    r.y = (H - r.h) / 2;
    // Each plane pixel averages a 4 × 4 grid of samples over its footprint in the picture.
    const float sx = static_cast<float>(picture.width) / static_cast<float>(r.w);
    const float sy = static_cast<float>(picture.height) / static_cast<float>(r.h);
    std::vector<float> row(W);
    for (int plane = 0; plane < 3; ++plane) {
        for (int y = 0; y < H; ++y) {
            std::fill(row.begin(), row.end(), 0.0f);
            if (y >= r.y && y < r.y + r.h) {
                for (int x = r.x; x < r.x + r.w; ++x) {
                    float sum = 0;
                    for (int j = 0; j < 4; ++j) {
                        for (int i = 0; i < 4; ++i) {
                            sum += sample(
                                picture, (static_cast<float>(x - r.x) + (i + 0.5f) / 4) * sx - 0.5f,
                                (static_cast<float>(y - r.y) + (j + 0.5f) / 4) * sy - 0.5f, plane);
                        }
                    }
                    row[x] = sum / (16.0f * 255.0f);
                }
            }
            ml::floatToHalf(row.data(), input.row(plane * H + y), W);
        }
    }
    return r;
}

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
            const auto v =
                static_cast<std::uint8_t>(std::lround(std::clamp(row[x], 0.0f, 1.0f) * 255));
            std::fill_n(&plane.rgb[(static_cast<std::size_t>(y) * plane.width + x) * 3], 3, v);
        }
    }
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const float mx = rect.x + (x + 0.5f) * rect.w / width - 0.5f;
            const float my = rect.y + (y + 0.5f) * rect.h / height - 0.5f;
            out[static_cast<std::size_t>(y) * width + x] =
                static_cast<std::uint8_t>(std::lround(sample(plane, mx, my, 0)));
        }
    }
    return out;
}

}  // namespace dorediz::tools
