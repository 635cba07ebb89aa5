#include <gtest/gtest.h>

#include "dorediz/Camera/CameraDiscovery.h"
#include "platform/system/ManualClock.h"
#include "platform/video/ScriptedV4l2Device.h"
#include "platform/video/V4l2Camera.h"

namespace dorediz::camera {
namespace {

struct Device {
    const char* name;
    const char* id;
    const char* removable;  // "fixed": a built-in camera
};

TEST(CameraListTest, ListsScriptedDevicesByTierAndNameWithoutTheVirtualCamera) {
    const Device devices[] = {
        {"zeta Cam", "usb-Zeta-video-index0", "removable"},
        {"Integrated Camera", "usb-Integrated-video-index0", "fixed"},
        {"DOREDIZ camera", "platform:v4l2loopback-010", ""},
        {"zedudove", "usb-Other-video-index0", "removable"},
        {"Loopback", "pw-7C1E2B3A-4F5D-4E6A-9B8C-0D1E2F3A4B5C", ""},
        {"Loopback Two", "pw-ZEDUDOVE-0", ""},
        {"alpha Cam", "usb-Alpha-video-index0", "removable"},
    };
    platform::ManualClock clock;
    std::vector<std::unique_ptr<platform::ScriptedV4l2Device>> ios;
    platform::StaticVideoDevices source;
    for (const Device& d : devices) {
        platform::ScriptedV4l2Device::Script script;
        script.card = d.name;
        script.formats = {{platform::pixelFormatYUYV, "YUYV", {{640, 480, {{1, 30}}}}}};
        auto& io = ios.emplace_back(std::make_unique<platform::ScriptedV4l2Device>(script, clock));
        auto info = platform::V4l2Camera::probe(*io, script.path);
        ASSERT_TRUE(info);
        info->uniqueID = d.id;
        info->udevBus = "usb";
        info->removable = d.removable;
        SCOPED_TRACE(d.name);
        EXPECT_EQ(CameraDiscovery::isDoredizCamera(*info),
                  std::string_view(d.id).find("usb-") != 0 || std::string_view(d.name) == "zedudove");
        source.add(std::make_shared<platform::V4l2Camera>(*io, *info));
    }
    std::vector<std::string> names;
    for (const model::CameraInfo& camera : CameraDiscovery::cameras(source)) {
        names.push_back(camera.candidate.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"alpha Cam", "zeta Cam", "Integrated Camera"}));
}

TEST(CameraListTest, NoDevicesGiveNoCameras) {
    platform::StaticVideoDevices none;
    EXPECT_TRUE(CameraDiscovery::cameras(none).empty());
}

}  // namespace
}  // namespace dorediz::camera
