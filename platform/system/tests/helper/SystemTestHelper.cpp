// Second process for the platform/system tests: writes documents while the test reads.
//   platform-system-test-helper defaults-writer <folder> <bundle> <key prefix> <count>
//   platform-system-test-helper atomic-writer <file> <count>
//   platform-system-test-helper launch <file> end|stay <program> [arguments...]
//     launches the program (ending with this process or not), writes its pid to <file>, waits
//   platform-system-test-helper exit-during-work <milliseconds>|<fifo>
//     returns 3 from main while work on the process's thread owner sleeps, or reads the FIFO

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "AtomicPayload.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/Defaults.h"
#include "platform/system/ExitJoinedThreads.h"
#include "platform/system/ProcessLaunch.h"

using namespace dorediz::platform;

namespace {

void say(std::string_view line) {
    static_cast<void>(::write(STDOUT_FILENO, line.data(), line.size()));
}

// A static made before the thread owner, so exit destroys it after the owner's wait.
struct ReadByTheWork {
    ~ReadByTheWork() { say("statics destroyed\n"); }
};

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "defaults-writer" && argc == 6) {
        Defaults defaults(argv[3], argv[2]);
        const int count = std::atoi(argv[5]);
        for (int i = 0; i < count; ++i) {
            defaults.set(std::string(argv[4]) + std::to_string(i), i);
        }
        return 0;
    }
    if (mode == "atomic-writer" && argc == 4) {
        const int count = std::atoi(argv[3]);
        for (int i = 0; i < count; ++i) {
            if (auto error = AtomicFile::write(argv[2], testing::atomicPayload(i))) {
                std::fprintf(stderr, "write %d failed: %s\n", i, error.message().c_str());
                return 1;
            }
        }
        return 0;
    }
    if (mode == "launch" && argc >= 5) {
        LaunchOptions options;
        options.endWithParent = std::string_view(argv[3]) == "end";
        const Launched launched = launchProcess(std::vector<std::string>(argv + 4, argv + argc), options);
        if (!launched.pid) {
            std::fprintf(stderr, "launch failed: %s\n", launched.error.c_str());
            return 1;
        }
        if (auto error = AtomicFile::write(argv[2], std::to_string(launched.pid))) {
            return 1;
        }
        for (;;) {
            ::pause();
        }
    }
    if (mode == "exit-during-work" && argc == 3) {
        static ReadByTheWork statics;
        const std::string what = argv[2];
        say("main returns\n");
        ExitJoinedThreads::shared().start([what] {
            if (what.find('/') != std::string::npos) {
                // Nobody writes: the open never returns.
                static_cast<void>(::open(what.c_str(), O_RDONLY | O_CLOEXEC));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(what.c_str())));
            }
            say("work ended\n");
        });
        return 3;
    }
    std::fprintf(stderr, "usage: platform-system-test-helper defaults-writer|atomic-writer|launch|exit-during-work ...\n");
    return 2;
}
