#include "dorediz/Camera/DeviceCameraSource.h"

#include "dorediz/Camera/CameraDiscovery.h"

namespace dorediz::model {

std::vector<CameraInfo> DeviceCameraSource::cameras() {
    return camera::CameraDiscovery::cameras(source_);
}

}  // namespace dorediz::model
