// The call recorder's side of a call, in a process of its own, so a test can kill it mid-call:
//
//   call-record-writer ROOT PAGE TMPFS_SESSION DISK_SESSION PENDING_FOLDER
//
// opens a record under ROOT, records three states of the page folder PAGE with a picture
// for the first two, takes the session folders TMPFS_SESSION and DISK_SESSION, names the
// still running session PENDING_FOLDER in its timeline, then prints the record folder and
// "ready" and waits to be killed. Uptimes are fixed (the record starts at 1000 s) so the
// rebuilt transcript can be compared whole.

#include <unistd.h>

#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "DoredizAgent/Calls/CallRecord.h"

namespace {

using dorediz::agent::CallRecord;
using dorediz::agent::JSONValue;

constexpr double start = 1000;

// 3 × 2 opaque premultiplied BGRA pixels, each from `seed`.
std::string picture(int seed) {
    std::string bgra;
    for (int i = 0; i < 6; ++i) {
        bgra += static_cast<char>(seed * 10 + i);
        bgra += static_cast<char>(seed * 20 + i);
        bgra += static_cast<char>(seed * 30 + i);
        bgra += static_cast<char>(0xFF);
    }
    return *CallRecord::png(bgra, 3, 2, 12);
}

std::string manifest(int state) {
    return "{\"version\":" + std::to_string(state) +
           ",\"styleVersion\":\"s1\",\"cues\":[{\"id\":\"c" + std::to_string(state) +
           "\",\"x\":10,\"y\":20,\"scale\":1,\"html\":\"<img src='files/p.png?v=" +
           std::to_string(state) + "'>\"}]}";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: call-record-writer ROOT PAGE TMPFS_SESSION DISK_SESSION "
                             "PENDING_FOLDER\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    const std::filesystem::path page = argv[2];
    std::error_code error;
    auto record = CallRecord::make(root, {{"app", "org.example.Meet"}},
                                   std::chrono::system_clock::now(), start, error);
    if (!record) {
        std::fprintf(stderr, "could not open the record: %s\n", error.message().c_str());
        return 1;
    }
    CallRecord* writer = record.get();
    auto takePicture = [writer](int seed, double at) {
        return [writer, seed, at](const std::string& state) {
            writer->shown(picture(seed), state, at);
        };
    };
    record->canvas(manifest(1), page, {{"c1", "Agenda"}}, start + 1, takePicture(1, start + 1.5));

    record->note("audio", {{"session", "S-A"}, {"folder", "a"}, {"engine", "local"}}, start + 2);
    record->note("clock", {{"session", "S-A"}, {"seconds", 0}}, start + 2);
    record->note("clock", {{"session", "S-A"}, {"seconds", 10}}, start + 12);
    record->canvas(manifest(2), page, {}, start + 13, takePicture(2, start + 13.5));
    if (!record->takeSession("S-A", argv[3])) {
        return 1;
    }

    record->note("audio", {{"session", "S-B"}, {"folder", "b"}, {"engine", "cloud"}}, start + 20);
    record->note("clock", {{"session", "S-B"}, {"seconds", 0}}, start + 20);
    if (!record->takeSession("S-B", argv[4])) {
        return 1;
    }

    record->canvas(manifest(3), page, {}, start + 30);
    record->note("audio", {{"session", "S-C"}, {"folder", argv[5]}, {"engine", "local"}},
                 start + 31);
    record->note("clock", {{"session", "S-C"}, {"seconds", 5}}, start + 31);
    record->note("clock", {{"session", "S-C"}, {"seconds", 15}}, start + 41);
    record->flush();

    std::printf("%s\nready\n", record->directory().c_str());
    std::fflush(stdout);
    // The call goes on until the test kills this process.
    char ignored;
    while (::read(STDIN_FILENO, &ignored, 1) > 0) {
    }
    return 0;
}
