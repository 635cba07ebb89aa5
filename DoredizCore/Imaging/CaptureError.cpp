/*
 * Builds each capture error through a factory that sets the case, fills in the payload and then
 * fixes the message text. The payload has to be complete before finish() runs, because the text is
 * composed from it. Pixel formats are shown as letters where possible, so the message stays
 * readable.
 */
#include "DoredizCore/Imaging/CaptureError.h"

#include <fmt/format.h>

namespace dorediz::core {

std::string CameraSourceContract::pixelFormatName(std::uint32_t format) {
    // Mac OS Roman is ASCII below 128, so printable four-letter codes read as themselves.
    std::string letters;
    // Takes the bytes from the top down: 0x42475241 gives 42, 47, 52, 41, read as "BGRA".
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<unsigned char>((format >> shift) & 0xff);
        // A single unprintable byte discards the letters gathered so far and the whole code is
        // shown in hex. A space, 32, still counts as printable.
        if (byte < 32 || byte > 126) {
            return fmt::format("0x{:08x}", format);
        }
        letters += static_cast<char>(byte);
    }
    return fmt::format("{}(0x{:08x})", letters, format);
}

CaptureError CaptureError::noCamera(std::string detail) {
    CaptureError error(Case::noCamera);
    error.detail_ = std::move(detail);
    return error.finish();
}

CaptureError CaptureError::sessionConfiguration(std::string detail) {
    CaptureError error(Case::sessionConfiguration);
    error.detail_ = std::move(detail);
    return error.finish();
}

CaptureError CaptureError::pixelBufferPoolFailed(std::int32_t status) {
    CaptureError error(Case::pixelBufferPoolFailed);
    error.status_ = status;
    return error.finish();
}

CaptureError CaptureError::pixelBufferAllocationFailed(std::int32_t status) {
    CaptureError error(Case::pixelBufferAllocationFailed);
    error.status_ = status;
    return error.finish();
}

CaptureError CaptureError::unsupportedPixelFormat(std::uint32_t pixelFormat) {
    CaptureError error(Case::unsupportedPixelFormat);
    error.pixelFormat_ = pixelFormat;
    return error.finish();
}

CaptureError CaptureError::invalidDimensions(std::int64_t width, std::int64_t height) {
    CaptureError error(Case::invalidDimensions);
    error.width_ = width;
    error.height_ = height;
    return error.finish();
}

// Stores the text because what() returns a pointer and may not throw: the string must already
// exist and live as long as the error. A new factory has to end with this call, or what() returns
// an empty text.
CaptureError& CaptureError::finish() {
    description_ = description();
    return *this;
}

std::string CaptureError::description() const {
    switch (case_) {
        case Case::noCamera:
            return "No camera available: " + detail_;
        case Case::sessionConfiguration:
            return "Could not configure the capture session: " + detail_;
        case Case::pixelBufferPoolFailed:
            return fmt::format("CVPixelBufferPool failed with code {}", status_);
        case Case::pixelBufferAllocationFailed:
            return fmt::format("CVPixelBufferPoolCreatePixelBuffer failed with code {}", status_);
        case Case::unsupportedPixelFormat:
            return "Unsupported CVPixelBuffer pixel format: " +
                   CameraSourceContract::pixelFormatName(pixelFormat_);
        case Case::invalidDimensions:
            return fmt::format("Invalid camera source dimensions {}x{}", width_, height_);
    }
    // Reached only if case_ holds none of the enumerators, as each of them returns above.
    return {};
}

}  // namespace dorediz::core
