/*
 * Derives the paths of the overlay's records, logs, notes and crash mark from the channel's path,
 * so processes given the same channel and run names arrive at the same files. Apart from
 * EnsureDirectory, which creates folders, the functions that take a path or channel only build
 * strings.
 */
#include "overlay-host/Records/OverlayHostPaths.h"

#include <sys/stat.h>

#include <string>

#include "DoredizCore/Channels/OverlayFrameChannel.h"

namespace dorediz::overlay {

std::string DefaultChannelPath() {
    return core::OverlayFrameChannel::defaultURL().string();
}

// "/run/d/overlay.frame" gives "/run/d"; a bare file name gives ".", which makes the derived paths
// relative to the working directory.
std::string ChannelDirectory(std::string_view channel) {
    const auto slash = channel.rfind('/');
    if (slash == std::string_view::npos) {
        return ".";
    }
    return std::string(channel.substr(0, slash));
}

std::string RunsDirectory(std::string_view channel) {
    return ChannelDirectory(channel) + "/overlay-runs";
}

std::string RunFragmentPath(std::string_view channel, std::string_view run, std::string_view name) {
    std::string path = RunsDirectory(channel);
    path.append("/").append(run).append(".").append(name);
    return path;
}

std::string RunRecordPath(std::string_view channel, std::string_view run) {
    return RunFragmentPath(channel, run, "json");
}

std::string LogsDirectory(std::string_view channel) {
    return ChannelDirectory(channel) + "/overlay-logs";
}

std::string RendererLogPath(std::string_view channel, std::string_view run) {
    std::string path = LogsDirectory(channel);
    path.append("/renderer-").append(run).append(".log");
    return path;
}

std::string NotesFilePath(std::string_view channel) {
    return ChannelDirectory(channel) + "/overlay.notes";
}

std::string CrashMarkPath(std::string_view channel) {
    return ChannelDirectory(channel) + "/overlay.crashmark";
}

std::string CrashLockPath(std::string_view channel) {
    return CrashMarkPath(channel) + ".lock";
}

// What follows the last slash is taken as a file name and not created: "/a/b/c.log" makes "/a" and
// then "/a/b". The recursion creates parents first, as mkdir makes one level at a time.
void EnsureDirectory(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0) {
        return;
    }
    const std::string folder(path.substr(0, slash));
    struct stat status {};
    if (::lstat(folder.c_str(), &status) == 0) {
        return;
    }
    EnsureDirectory(folder);
    // The records share the channel's private folder; nobody else needs to read them.
    ::mkdir(folder.c_str(), 0700);
}

}  // namespace dorediz::overlay
