// A recording process for the crash tests: holds a lease for a call, feeds the clean-video
// recorder a number of synthetic frames, says so on stdout, then waits to be killed.
//
// Usage: clean-video-peer <calls folder> <call> <frames> <width> <height>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "DoredizCore/Control/CallRecordingRequest.h"
#include "DoredizCore/Recording/CleanVideoRecorder.h"

using namespace dorediz;

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s calls call frames width height\n", argv[0]);
        return 2;
    }
    const std::filesystem::path calls = argv[1];
    const std::string call = argv[2];
    const int frames = std::atoi(argv[3]);
    const int width = std::atoi(argv[4]);
    const int height = std::atoi(argv[5]);
    if (core::CallRecordingRequest::renew(call, calls, platform::Clock::system().now())) {
        return 3;
    }
    auto picture = core::PixelBuffer::create(width, height);
    if (!picture) {
        return 4;
    }
    core::CleanVideoRecorder recorder(calls, &core::CleanVideoRecorder::freeBytes, {},
                                      platform::Clock::system(), {"ultrafast", 2});
    double uptime = 100.0;
    for (int i = 0; i <= frames; ++i) {  // the first frame only finds the lease
        picture->fill(core::packBGRA(static_cast<std::uint8_t>(i * 5), 90,
                                     static_cast<std::uint8_t>(255 - i)));
        recorder.noteFrame(*picture, uptime);
        recorder.waitUntilIdle();
        uptime += 1.0 / 30;
    }
    std::printf("fed %d\n", frames);
    std::fflush(stdout);
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
}
