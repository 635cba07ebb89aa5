#pragma once

#include <filesystem>
#include <string_view>

namespace dorediz::core {

// The one place that knows where the shared control folder is, what lives in it and the
// identifiers the deliverables share. Paths are computed afresh on every call and nothing
// here creates a folder or opens a file: writers create the folder right before writing.
//
// On Linux the control folder is Folders::control() ($XDG_DATA_HOME/dorediz or its
// override); the shared-memory channel files live in Folders::runtime() under the same
// relative names, since a large mapping on disk would be written back constantly.
struct DoredizControlFolder {
    DoredizControlFolder() = delete;

    static constexpr std::string_view teamID = "X4W7N20618";
    static constexpr std::string_view appBundleID = "com.revudizer.dorediz";
    static constexpr std::string_view extensionBundleID = "com.revudizer.dorediz.Extension";
    static constexpr std::string_view overlayHostBundleID = "com.revudizer.dorediz.overlay";
    static constexpr std::string_view appGroupID = "X4W7N20618.com.revudizer.dorediz";
    static constexpr std::string_view urlScheme = "dorediz";
    static constexpr std::string_view folderName = "dorediz";
    static constexpr std::string_view configFileName = "config.json";
    static constexpr std::string_view activityFileName = "activity.json";

    // Entries of the control folder (and of the runtime folder for the channels).
    static constexpr std::string_view backgroundFolderName = "background";
    static constexpr std::string_view overlayFrameFileName = "overlay.frame";
    static constexpr std::string_view overlayInputFileName = "overlay.input";
    static constexpr std::string_view overlayMonitorFolderName = "overlay-monitor";
    static constexpr std::string_view monitorFrameFileName = "monitor.frame";
    static constexpr std::string_view cameraHelperFolderName = "camera-helper";
    // Beside the control folder, in its parent.
    static constexpr std::string_view callsFolderName = "dorediz-calls";

    // The control folder.
    static std::filesystem::path directoryURL();
    static std::filesystem::path configURL();
    static std::filesystem::path activityURL();
    static std::filesystem::path backgroundDirectoryURL();
    // "overlay-monitor" in the control folder: the monitor request document.
    static std::filesystem::path overlayMonitorDirectoryURL();
    static std::filesystem::path cameraHelperDirectoryURL();
    // "dorediz-calls" in the control folder's parent.
    static std::filesystem::path callsDirectoryURL();

    // The folder of the shared-memory channels, and the channel files in it.
    static std::filesystem::path channelDirectoryURL();
    static std::filesystem::path overlayFrameURL();
    static std::filesystem::path overlayInputURL();
    static std::filesystem::path monitorFrameURL();  // overlay-monitor/monitor.frame
};

}  // namespace dorediz::core
