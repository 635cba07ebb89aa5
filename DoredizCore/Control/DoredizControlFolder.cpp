/*
 * Builds every path from one of two roots, the control folder or the runtime folder, by joining
 * fixed names to it. The roots are asked for again on each call, so no path is remembered here.
 */
#include "DoredizCore/Control/DoredizControlFolder.h"

#include "platform/system/Folders.h"

namespace dorediz::core {

namespace fs = std::filesystem;
using platform::Folders;

fs::path DoredizControlFolder::directoryURL() {
    return Folders::control();
}

fs::path DoredizControlFolder::configURL() {
    return directoryURL() / configFileName;
}

fs::path DoredizControlFolder::activityURL() {
    return directoryURL() / activityFileName;
}

fs::path DoredizControlFolder::backgroundDirectoryURL() {
    return directoryURL() / backgroundFolderName;
}

fs::path DoredizControlFolder::overlayMonitorDirectoryURL() {
    return directoryURL() / overlayMonitorFolderName;
}

fs::path DoredizControlFolder::cameraHelperDirectoryURL() {
    return directoryURL() / cameraHelperFolderName;
}

fs::path DoredizControlFolder::callsDirectoryURL() {
    // An override may end in a slash; its parent is still the folder above it.
    fs::path folder = directoryURL();
    // "/data/dorediz/" has an empty last part, so its parent is only "/data/dorediz". Stripping
    // that first gives "/data/dorediz-calls"; without this step the result would land inside the
    // control folder.
    if (!folder.has_filename()) {
        folder = folder.parent_path();
    }
    return folder.parent_path() / callsFolderName;
}

fs::path DoredizControlFolder::channelDirectoryURL() {
    return Folders::runtime();
}

fs::path DoredizControlFolder::overlayFrameURL() {
    return channelDirectoryURL() / overlayFrameFileName;
}

fs::path DoredizControlFolder::overlayInputURL() {
    return channelDirectoryURL() / overlayInputFileName;
}

// Uses the same subfolder name as the monitor's folder in the control folder, but under the
// runtime root.
fs::path DoredizControlFolder::monitorFrameURL() {
    return channelDirectoryURL() / overlayMonitorFolderName / monitorFrameFileName;
}

}  // namespace dorediz::core
