#include "platform/video/FrameConversion.h"

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>

#include <fmt/format.h>

namespace dorediz::platform {

namespace {

bool fail(std::string* error, std::string text) {
    if (error) {
        *error = std::move(text);
    }
    return false;
}

}  // namespace

bool canConvertToBGRA(std::uint32_t pixelFormat) {
    return pixelFormat == pixelFormatYUYV || pixelFormat == pixelFormatNV12 ||
           pixelFormat == pixelFormatMJPEG || pixelFormat == pixelFormatBGRA32;
}

bool convertToBGRA(const VideoFrame& frame, std::uint8_t* destination,
                   std::size_t destinationBytesPerRow, std::string* error) {
    const std::size_t width = std::size_t(frame.width > 0 ? frame.width : 0);
    const std::size_t height = std::size_t(frame.height > 0 ? frame.height : 0);
    if (width == 0 || height == 0 || frame.data == nullptr) {
        return fail(error, "empty frame");
    }
    const int dstStride = int(destinationBytesPerRow);
    const auto needs = [&](std::size_t minimumStride, std::size_t rows) {
        const std::size_t stride = frame.bytesPerRow ? frame.bytesPerRow : minimumStride;
        return stride >= minimumStride && frame.size >= stride * (rows - 1) + minimumStride;
    };
    switch (frame.pixelFormat) {
        case pixelFormatYUYV: {
            if (!needs(width * 2, height)) {
                return fail(error, "short YUYV frame");
            }
            const int stride = int(frame.bytesPerRow ? frame.bytesPerRow : width * 2);
            return libyuv::YUY2ToARGB(frame.data, stride, destination, dstStride, int(width),
                                      int(height)) == 0 ||
                   fail(error, "YUYV conversion failed");
        }
        case pixelFormatNV12: {
            const std::size_t stride = frame.bytesPerRow ? frame.bytesPerRow : width;
            const std::size_t chromaRows = (height + 1) / 2;
            if (stride < width || frame.size < stride * (height + chromaRows)) {
                return fail(error, "short NV12 frame");
            }
            return libyuv::NV12ToARGB(frame.data, int(stride), frame.data + stride * height,
                                      int(stride), destination, dstStride, int(width),
                                      int(height)) == 0 ||
                   fail(error, "NV12 conversion failed");
        }
        case pixelFormatMJPEG: {
            // libyuv decodes through libjpeg; a picture of another size is refused.
            if (libyuv::MJPGToARGB(frame.data, frame.size, destination, dstStride, int(width),
                                   int(height), int(width), int(height)) != 0) {
                return fail(error, "MJPEG frame did not decode");
            }
            return true;
        }
        case pixelFormatBGRA32: {
            if (!needs(width * 4, height)) {
                return fail(error, "short BGRA frame");
            }
            const int stride = int(frame.bytesPerRow ? frame.bytesPerRow : width * 4);
            libyuv::ARGBCopy(frame.data, stride, destination, dstStride, int(width), int(height));
            return true;
        }
        default:
            return fail(error, fmt::format("unsupported pixel format {}",
                                           videoFourCCName(frame.pixelFormat)));
    }
}

}  // namespace dorediz::platform
