#include <gtest/gtest.h>

#include "DoredizCore/Capture/CameraDiscovery.h"
#include "platform/system/ManualClock.h"
#include "platform/video/SyntheticCamera.h"

namespace dorediz::core {
namespace {

constexpr const char* deviceID = "7C1E2B3A-4F5D-4E6A-9B8C-0D1E2F3A4B5C";

TEST(CameraDiscoveryTest, LeavesOutOnlyTheVirtualCamera) {
    struct Case {
        const char* name;
        const char* id;
        bool virtualCamera;
    };
    const Case cases[] = {
        {"Dorediz Camera", "platform:v4l2loopback-010:Dorediz Camera", true},
        {"DOREDIZ camera", "usb-anything", true},
        {"Loopback", "pw:dorediz camera:0", true},
        {"Some Camera", "node-7c1e2b3a-4f5d-4e6a-9b8c-0d1e2f3a4b5c-video", true},
        {"Dorediz Camera Pro", "usb-Vendor_Pro-video-index0", false},
        {"Logitech C920", "usb-046d_C920-video-index0", false},
        {"", "", false},
    };
    platform::ManualClock clock;
    platform::StaticVideoDevices source;
    std::vector<std::string> kept;
    for (const Case& c : cases) {
        platform::VideoDeviceInfo info;
        info.name = c.name;
        info.uniqueID = c.id;
        EXPECT_EQ(CameraDiscovery::isVirtualCamera(info, deviceID), c.virtualCamera)
            << c.name << " / " << c.id;
        platform::SyntheticCamera::Options options;
        options.name = c.name;
        options.uniqueID = c.id;
        source.add(platform::SyntheticCamera::create(options, clock));
        if (!c.virtualCamera) {
            kept.push_back(c.id);
        }
    }
    CameraDiscovery discovery(deviceID, source);
    std::vector<std::string> listed;
    for (const auto& device : discovery.devices()) {
        listed.push_back(device->info().uniqueID);
    }
    EXPECT_EQ(listed, kept);
}

TEST(CameraDiscoveryTest, FollowsPluggingAndIsEmptyWithOnlyTheVirtualCamera) {
    platform::ManualClock clock;
    platform::SyntheticCamera::Options own;
    own.name = "Dorediz Camera";
    own.uniqueID = "platform:v4l2loopback-010:Dorediz Camera";
    auto virtualCamera = platform::SyntheticCamera::create(own, clock);
    auto real = platform::SyntheticCamera::fromSpec("synthetic:pattern", clock);
    platform::StaticVideoDevices source({virtualCamera, real});
    CameraDiscovery discovery(deviceID, source);
    ASSERT_EQ(discovery.devices().size(), 1u);
    real->unplug();
    EXPECT_TRUE(discovery.devices().empty());
    real->replug();
    EXPECT_EQ(discovery.devices().size(), 1u);
}

}  // namespace
}  // namespace dorediz::core
