/*
 * Pins the constants, pixel format names and error texts exactly, so a changed word or digit fails
 * here. The format names are checked on their own first and then inside the text of
 * unsupportedPixelFormat, which ends in the same form of name.
 */
#include <gtest/gtest.h>

#include "DoredizCore/Imaging/CaptureError.h"

using dorediz::core::CameraSourceContract;
using dorediz::core::CaptureError;

TEST(CameraSourceContract, Constants) {
    EXPECT_EQ(CameraSourceContract::processingOrigin, "top-left");
    EXPECT_EQ(CameraSourceContract::displayMirroring, "none");
    // The code packs four ASCII bytes, the first in the highest byte: 0x42 0x47 0x52 0x41 spells
    // BGRA.
    EXPECT_EQ(CameraSourceContract::sourcePixelFormat, 0x42475241u);
}

TEST(CameraSourceContract, PixelFormatNames) {
    // A name leads with the four characters only if each byte lies in 0x20 to 0x7e; a single byte
    // outside leaves just the eight hex digits. So 0x20202020 shows four spaces, while 0x00000020
    // with its three zero bytes stays plain hex.
    const std::pair<std::uint32_t, const char*> table[] = {
        {0x42475241, "BGRA(0x42475241)"}, {0x34323076, "420v(0x34323076)"},
        {0x20202020, "    (0x20202020)"}, {0x7e7e7e7e, "~~~~(0x7e7e7e7e)"},
        {0x00000020, "0x00000020"},       {0x4247527f, "0x4247527f"},  // DEL is not printable
        {0xc2475241, "0xc2475241"},                                    // high byte: not ASCII
        {0x1f475241, "0x1f475241"},       {0xffffffff, "0xffffffff"},
    };
    for (const auto& [code, name] : table) {
        EXPECT_EQ(CameraSourceContract::pixelFormatName(code), name);
    }
}

TEST(CaptureError, DescriptionsAreTheUserVisibleTexts) {
    const std::pair<CaptureError, const char*> table[] = {
        {CaptureError::noCamera("no device"), "No camera available: no device"},
        {CaptureError::sessionConfiguration("busy"),
         "Could not configure the capture session: busy"},
        {CaptureError::pixelBufferPoolFailed(-6661), "CVPixelBufferPool failed with code -6661"},
        {CaptureError::pixelBufferAllocationFailed(12),
         "CVPixelBufferPoolCreatePixelBuffer failed with code 12"},
        {CaptureError::unsupportedPixelFormat(0x34323076),
         "Unsupported CVPixelBuffer pixel format: 420v(0x34323076)"},
        {CaptureError::unsupportedPixelFormat(0x00000020),
         "Unsupported CVPixelBuffer pixel format: 0x00000020"},
        {CaptureError::invalidDimensions(1280, -1), "Invalid camera source dimensions 1280x-1"},
    };
    for (const auto& [error, text] : table) {
        EXPECT_EQ(error.description(), text);
        EXPECT_STREQ(error.what(), text);
    }
}

TEST(CaptureError, EqualityComparesCaseAndPayload) {
    EXPECT_EQ(CaptureError::noCamera("a"), CaptureError::noCamera("a"));
    EXPECT_NE(CaptureError::noCamera("a"), CaptureError::noCamera("b"));
    EXPECT_NE(CaptureError::noCamera("a"), CaptureError::sessionConfiguration("a"));
    // Both carry the number 1, so only the case can tell them apart.
    EXPECT_NE(CaptureError::pixelBufferPoolFailed(1), CaptureError::pixelBufferAllocationFailed(1));
    EXPECT_EQ(CaptureError::invalidDimensions(2, 3), CaptureError::invalidDimensions(2, 3));
    EXPECT_NE(CaptureError::invalidDimensions(2, 3), CaptureError::invalidDimensions(3, 2));
    EXPECT_EQ(CaptureError::unsupportedPixelFormat(7).kind(),
              CaptureError::Case::unsupportedPixelFormat);

    try {
        // Caught through the base class, so the text must come from an overridden what() and
        // survive the throw.
        throw CaptureError::invalidDimensions(0, 0);
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Invalid camera source dimensions 0x0");
    }
}
