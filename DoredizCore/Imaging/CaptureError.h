#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace dorediz::core {

// The fixed promises about frames entering the pipeline: 32-bit BGRA, first row at the
// top of the picture, not mirrored.
struct CameraSourceContract {
    CameraSourceContract() = delete;

    static constexpr std::string_view processingOrigin = "top-left";
    static constexpr std::string_view displayMirroring = "none";
    static constexpr std::uint32_t sourcePixelFormat = 0x42475241;  // 'BGRA'

    // "BGRA(0x42475241)" when the four bytes (most significant first) are printable ASCII,
    // else "0x00000020".
    static std::string pixelFormatName(std::uint32_t format);
};

// The error every stage of the frame pipeline throws. Its description is the text users
// see. Status codes on Linux carry the errno value.
class CaptureError : public std::exception {
  public:
    enum class Case {
        noCamera,
        sessionConfiguration,
        pixelBufferPoolFailed,
        pixelBufferAllocationFailed,
        unsupportedPixelFormat,
        invalidDimensions,
    };

    static CaptureError noCamera(std::string detail);
    static CaptureError sessionConfiguration(std::string detail);
    static CaptureError pixelBufferPoolFailed(std::int32_t status);
    static CaptureError pixelBufferAllocationFailed(std::int32_t status);
    static CaptureError unsupportedPixelFormat(std::uint32_t pixelFormat);
    static CaptureError invalidDimensions(std::int64_t width, std::int64_t height);

    Case kind() const { return case_; }
    // Payloads; each is meaningful only for its case and zero or empty otherwise.
    const std::string& detail() const { return detail_; }
    std::int32_t status() const { return status_; }
    std::uint32_t pixelFormat() const { return pixelFormat_; }
    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }

    std::string description() const;
    const char* what() const noexcept override { return description_.c_str(); }

    // Equal when the cases and their payloads are equal.
    friend bool operator==(const CaptureError& a, const CaptureError& b) {
        return a.case_ == b.case_ && a.detail_ == b.detail_ && a.status_ == b.status_ &&
               a.pixelFormat_ == b.pixelFormat_ && a.width_ == b.width_ && a.height_ == b.height_;
    }

  private:
    explicit CaptureError(Case kind) : case_(kind) {}
    CaptureError& finish();

    Case case_;
    std::string detail_;
    std::int32_t status_ = 0;
    std::uint32_t pixelFormat_ = 0;
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
    std::string description_;
};

}  // namespace dorediz::core
