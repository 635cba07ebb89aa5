/*
 * Builds each log on its first use and keeps it for the life of the process, so callers may hold
 * the returned references; both share one subsystem and differ in category.
 */
#include "camera-extension/Extension/ExtensionLog.h"

#include <string>

#include "DoredizCore/Control/DoredizControlFolder.h"

namespace dorediz::camera {

const platform::Log& ExtensionLog::camera() {
    static const platform::Log log(std::string(core::DoredizControlFolder::extensionBundleID),
                                   "camera");
    return log;
}

const platform::Log& ExtensionLog::activity() {
    static const platform::Log log(std::string(core::DoredizControlFolder::extensionBundleID),
                                   "activity");
    return log;
}

}  // namespace dorediz::camera
