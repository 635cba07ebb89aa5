/*
 * Gives each test an OverlayTraces on a channel in its own folder, driven by a manual clock. Notes
 * that the traces pass on are collected in `passed`, and the relaunch count they ask for comes
 * from a field the test can set. The static helpers write, read, date and look up the files that a
 * test stages or expects.
 */
#pragma once

// A private folder standing for the runtime folder of the frame channel, virtual time, and
// the notes the traces pass on.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "DoredizCore/tests/helpers/ChannelTestSupport.h"
#include "dorediz/Overlay/OverlayTraces.h"
#include "platform/system/ManualClock.h"

namespace dorediz::overlay::testing {

using namespace std::chrono_literals;

struct PassedNote {
    std::string event;
    Properties properties;
};

class TracesTest : public ::testing::Test {
  protected:
    TracesTest() : traces(folder / "overlay.frame", clock) {
        std::filesystem::create_directories(runs());
        traces.onNote = [this](const std::string& event, const Properties& properties) {
            passed.push_back({event, properties});
        };
        // Reads the field at each call, so a test may change `relaunches` after construction.
        traces.relaunchCount = [this] { return relaunches; };
    }

    std::filesystem::path runs() const { return folder / "overlay-runs"; }
    std::filesystem::path run(const std::string& name) const { return runs() / name; }

    static void write(const std::filesystem::path& path, const std::string& content) {
        // The temporary stream is closed at the end of the statement, so the content is in the
        // file when this returns.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    }
    static std::string read(const std::filesystem::path& path) {
        std::ifstream file(path, std::ios::binary);
        std::ostringstream content;
        content << file.rdbuf();
        return content.str();
    }
    static void setModified(const std::filesystem::path& path, platform::Clock::WallTime when,
                            bool link = false) {
        const auto since = when.time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        const timespec stamp{seconds.count(), static_cast<long>((since - seconds).count())};
        const timespec both[2] = {stamp, stamp};
        // Sets access and modification time alike. With `link` the symbolic link itself is dated,
        // otherwise its target. A failure here is fatal only to this helper; the calling test goes
        // on.
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), both, link ? AT_SYMLINK_NOFOLLOW : 0), 0);
    }
    static bool exists(const std::filesystem::path& path) {
        struct stat status {};
        // Does not follow links, so a dangling symbolic link counts as existing.
        return ::lstat(path.c_str(), &status) == 0;
    }

    // Order matters: `traces` is built from the folder and the clock, so both must be declared
    // before it, and they outlive it.
    core::testing::ChannelTestFolder folder;
    platform::ManualClock clock;
    std::int64_t relaunches = 0;
    std::vector<PassedNote> passed;
    OverlayTraces traces;
};

}  // namespace dorediz::overlay::testing
