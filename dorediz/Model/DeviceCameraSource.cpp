#include "dorediz/Model/DeviceCameraSource.h"

#include "DoredizCore/Capture/CameraCapture.h"

namespace dorediz::model {

std::vector<CameraInfo> DeviceCameraSource::cameras() {
    std::vector<CameraInfo> list;
    for (const platform::CaptureDeviceRef& device : discovery_.devices()) {
        if (device) {
            list.push_back(CameraInfo{core::CameraCapture::candidate(device->info())});
        }
    }
    return list;
}

}  // namespace dorediz::model
