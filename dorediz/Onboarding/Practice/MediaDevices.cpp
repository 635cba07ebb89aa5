#include "dorediz/Onboarding/Practice/MediaDevices.h"

#include <gst/gst.h>

namespace dorediz::practice {

void MediaDevices::prepare() {
    static const bool prepared = [] {
        // Qt's own gst_init later finds GStreamer set up, the provider's rank below the
        // monitor's floor.
        gst_init(nullptr, nullptr);
        if (GstDeviceProviderFactory* pipeWire = gst_device_provider_factory_find("pipewiredeviceprovider")) {
            gst_plugin_feature_set_rank(GST_PLUGIN_FEATURE(pipeWire), GST_RANK_NONE);
            gst_object_unref(pipeWire);
        }
        return true;
    }();
    (void)prepared;
}

}  // namespace dorediz::practice
