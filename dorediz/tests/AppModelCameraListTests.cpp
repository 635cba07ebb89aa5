// The camera list from the system's devices, and the model's choice kept across a pending save.
#include "dorediz/Camera/DeviceCameraSource.h"
#include "dorediz/Model/tests/ModelTesting.h"

namespace dorediz::model::testing {
namespace {

using StateTest = ModelFixture;

TEST_F(StateTest, AnEmptyDeviceListGivesNoCamerasAndCameraChangesDuringAPendingSaveKeepTheChoice) {
    platform::StaticVideoDevices none(std::vector<platform::CaptureDeviceRef>{});
    DeviceCameraSource devices(none);
    EXPECT_TRUE(devices.cameras().empty());

    cameraSource.list = {camera("usb-a", "Alpha"), camera("usb-b", "Beta")};
    AppModel& m = make();
    m.selectCamera("usb-b");
    clock.advance(std::chrono::milliseconds(100));
    cameraSource.list = {camera("usb-a", "Alpha")};  // unplugged while the save waits
    m.refreshCameras();
    EXPECT_EQ(m.selectedCamera()->id(), "usb-a");
    clock.advance(AppModel::saveDelay);
    ASSERT_TRUE(configBytes());
    EXPECT_EQ(core::ControlConfig::decode(*configBytes())->cameraID, "usb-b");
}

}  // namespace
}  // namespace dorediz::model::testing
