#include "dorediz/Telemetry/DiagnosticsEnvironment.h"

namespace dorediz::DiagnosticsEnvironment {

Telemetry::Properties MacLoad::properties() const {
    Telemetry::Properties p;
    p.add("mac_model", model);
    p.add("memory_gb", memoryGB);
    p.add("memory_pressure", memoryPressure);
    p.add("thermal", thermal);
    p.addIf("free_disk_gb", freeDiskGB);
    return p;
}

}  // namespace dorediz::DiagnosticsEnvironment
