/*
 * Pins down fixed texts, names and paths of the camera extension by comparing them with literals.
 * Most cases call a function with set inputs, while the compiled marker, cache route and service
 * unit cases also depend on how this binary was built and on the system it runs on. The cases
 * share no state.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "DoredizCore/Control/CameraJob.h"
#include "camera-extension/Extension/CacheRoute.h"
#include "camera-extension/Extension/CameraConstants.h"
#include "camera-extension/Extension/ProviderError.h"
#include "platform/system/Uuid.h"

namespace dorediz::camera {
namespace {

TEST(ProviderErrorTest, DescriptionsAreTheSystemTexts) {
    const struct {
        ProviderError error;
        const char* text;
    } cases[] = {
        {ProviderError::invalidFormatIndex(4), "Invalid active format index 4."},
        {ProviderError::invalidFormatIndex(-1), "Invalid active format index -1."},
        {ProviderError::publishSizeMismatch(1280, 720, 1920, 1080),
         "Publish buffer 1280x720 did not match active output 1920x1080."},
        {ProviderError::sampleBufferCreateFailed(-12743),
         "CMSampleBufferCreateForImageBuffer failed with -12743."},
        {ProviderError::deviceSourceUnavailable(), "Device source was not available."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.description(), c.text);
    }
}

TEST(CompiledMarkerTest, VersionAndFilteredSystemUnderTheCaches) {
    // Spaces and parentheses drop out of the system text while dots stay, so "Version 15.1 (Build
    // 24B83)" becomes "Version15.1Build24B83".
    EXPECT_EQ(compiledMarkerFor("412", "Version 15.1 (Build 24B83)", "/cache/dorediz"),
              std::filesystem::path("/cache/dorediz/dorediz-compiled/412-Version15.1Build24B83"));
    // An empty version becomes "0", and hyphens are dropped too: "6.1.0-18-amd64" ends up as
    // "6.1.018amd64".
    EXPECT_EQ(compiledMarkerFor("", "Debian 12 Linux 6.1.0-18-amd64", "/c"),
              std::filesystem::path("/c/dorediz-compiled/0-Debian12Linux6.1.018amd64"));
    // Without a cache folder there is no marker at all, rather than a relative path.
    EXPECT_EQ(compiledMarkerFor("412", "x", ""), std::nullopt);
}

TEST(CompiledMarkerTest, ThisBuildHasOneOnThisSystem) {
    ASSERT_TRUE(compiledMarker().has_value());
    EXPECT_EQ(compiledMarker()->parent_path().filename(), "dorediz-compiled");
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // name begins with the build version and a hyphen.
    EXPECT_EQ(compiledMarker()->filename().string().rfind(
                  std::string(CameraConstants::buildVersion()) + "-", 0),
              0u);
}

TEST(CameraConstantsTest, FixedIdentity) {
    EXPECT_TRUE(platform::isUuidText(CameraConstants::deviceID));
    EXPECT_EQ(CameraConstants::deviceID, "7C1E2B3A-4F5D-4E6A-9B8C-0D1E2F3A4B5C");
    EXPECT_EQ(CameraConstants::deviceName, "Dorediz Camera");
    EXPECT_EQ(CameraConstants::streamName, "Dorediz Camera.Video");
}

// The weak reference lets this file link without the router; the symbol's address is then null, so
// it must be checked before a call.
extern "C" const char* dorediz_e5_cache_route() __attribute__((weak));

TEST(CacheRouteTest, OneOfTheRoutersWords) {
#ifdef DOREDIZ_LINKS_E5CACHE
    // With the router linked, its word is the one reported.
    ASSERT_NE(dorediz_e5_cache_route, nullptr);
    EXPECT_EQ(cacheRoute(), std::string_view(dorediz_e5_cache_route()));
#endif
    // No compiled-model cache path has needed the router in this process.
    EXPECT_EQ(cacheRoute(), "unused");
}

}  // namespace
}  // namespace dorediz::camera

namespace dorediz::camera {
namespace {

// The unit the camera helper drives is the one the build ships.
TEST(CameraServiceUnitTest, TheShippedUnitRunsTheService) {
    const std::filesystem::path unit = std::filesystem::path(DOREDIZ_TEST_BINARY_DIR) / "share" /
                                       "systemd" / "user" / std::string(core::CameraJob::unit);
    std::ifstream in(unit);
    ASSERT_TRUE(in) << unit;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The leading newline ties the key to the start of a line, and the slash demands an absolute
    // path.
    EXPECT_NE(text.find("\nExecStart=/"), std::string::npos) << text;
    // The trailing newline requires the path to end its line, with no arguments after it.
    EXPECT_NE(text.find("/bin/dorediz-camera\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nRestrictAddressFamilies=AF_UNIX\n"), std::string::npos);
}

}  // namespace
}  // namespace dorediz::camera
