#pragma once

// Where the overlay host's record files live, all relative to the frame channel file:
//
//   <channel folder>/overlay-runs/<run>.phase|signal|reason|reaped|crash   run fragments
//   <channel folder>/overlay-runs/<run>.json                               run record
//   <channel folder>/overlay-logs/renderer-<run>.log                       renderer log
//   <channel folder>/overlay.notes                                         JSON note lines
//   <channel folder>/overlay.crashmark (+ ".lock")                         crash scan mark
//
// The run identifier is the supervisor's process id in decimal.

#include <string>
#include <string_view>

namespace dorediz::overlay {

// "overlay.frame" in the runtime folder, the same file DoredizCore's frame channel names.
std::string DefaultChannelPath();

// The part of `channel` before its last "/": "." without a "/", "" when the only "/" is the
// first character (record paths then begin with "/").
std::string ChannelDirectory(std::string_view channel);

std::string RunsDirectory(std::string_view channel);
std::string RunFragmentPath(std::string_view channel, std::string_view run, std::string_view name);
std::string RunRecordPath(std::string_view channel, std::string_view run);
std::string LogsDirectory(std::string_view channel);
std::string RendererLogPath(std::string_view channel, std::string_view run);
std::string NotesFilePath(std::string_view channel);
std::string CrashMarkPath(std::string_view channel);
std::string CrashLockPath(std::string_view channel);

// Creates the missing folders above `path` (not `path` itself), private to the user.
void EnsureDirectory(std::string_view path);
inline void EnsureDirectoryFor(std::string_view path) {
    EnsureDirectory(path);
}

}  // namespace dorediz::overlay
