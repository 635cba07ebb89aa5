// A recording process for the crash tests: holds a lease for a call, feeds the clean-video
// recorder a number of synthetic frames, says so on stdout, then waits to be killed.
//
// With a file size limit it plays a disk that stops taking data instead: every file it
// writes ends at that size; it prints the recorder's log lines and exits after the frames.
//
// With "small-disk" in place of the limit it records onto whatever disk it is given, however
// little is free (a tiny file system that fills up), prints the log lines and exits.
//
// Usage: clean-video-peer <calls folder> <call> <frames> <width> <height> [file limit|small-disk]

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "DoredizCore/Control/CallRecordingRequest.h"
#include "DoredizCore/Recording/CleanVideoRecorder.h"

using namespace dorediz;

int main(int argc, char** argv) {
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "usage: %s calls call frames width height\n", argv[0]);
        return 2;
    }
    const std::filesystem::path calls = argv[1];
    const std::string call = argv[2];
    const int frames = std::atoi(argv[3]);
    const int width = std::atoi(argv[4]);
    const int height = std::atoi(argv[5]);
    const bool smallDisk = argc == 7 && std::string_view(argv[6]) == "small-disk";
    const bool limited = argc == 7;
    if (limited && !smallDisk) {
        const rlimit limit{std::strtoul(argv[6], nullptr, 10), std::strtoul(argv[6], nullptr, 10)};
        // A write past the limit then fails with EFBIG instead of killing the process.
        ::signal(SIGXFSZ, SIG_IGN);
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            return 5;
        }
    }
    if (core::CallRecordingRequest::renew(call, calls, platform::Clock::system().now())) {
        return 3;
    }
    auto picture = core::PixelBuffer::create(width, height);
    if (!picture) {
        return 4;
    }
    auto printLine = [](std::string_view line) {
        std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
        std::fflush(stdout);
    };
    const core::CleanVideoRecorder::FreeBytes anySpace =
        [](const std::filesystem::path&) -> std::optional<std::int64_t> { return std::nullopt; };
    core::CleanVideoRecorder recorder(
        calls,
        smallDisk ? anySpace
                  : core::CleanVideoRecorder::FreeBytes(&core::CleanVideoRecorder::freeBytes),
        limited ? core::CleanVideoRecorder::LogLine(printLine)
                : core::CleanVideoRecorder::LogLine{},
        platform::Clock::system(), {"ultrafast", 2});
    double uptime = 100.0;
    std::uint32_t noise = 1;
    auto renewedAt = platform::Clock::system().uptime();
    for (int i = 0; i <= frames; ++i) {  // the first frame only finds the lease
        // Renewed like the app does: on a slow machine the frames take longer than a lease.
        if (platform::Clock::system().uptime() - renewedAt >= std::chrono::seconds(5)) {
            if (core::CallRecordingRequest::renew(call, calls, platform::Clock::system().now())) {
                return 3;
            }
            renewedAt = platform::Clock::system().uptime();
        }
        // Grain that changes every frame, so the encoder spends its bit rate.
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                noise = noise * 1103515245u + 12345u;
                const auto grain = static_cast<std::uint8_t>(noise >> 24);
                picture->pixelRow(y)[x] = core::packBGRA(grain, static_cast<std::uint8_t>(x + i),
                                                         static_cast<std::uint8_t>(y));
            }
        }
        recorder.noteFrame(*picture, uptime);
        recorder.waitUntilIdle();
        uptime += 1.0 / 30;
    }
    std::printf("fed %d\n", frames);
    std::fflush(stdout);
    if (limited) {
        return 0;
    }
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
}
