// A writer process replaces each document 1,000 times while this process reads it: every read
// must see one whole document, never a part.
#include <gtest/gtest.h>

#include "DoredizCore/Control/ActivityDocument.h"
#include "DoredizCore/Control/ActivityReader.h"
#include "DoredizCore/Control/CallRecordingRequest.h"
#include "DoredizCore/Control/CameraHelperDocuments.h"
#include "DoredizCore/Control/ControlConfigWriter.h"
#include "DoredizCore/tests/ControlTestSupport.h"
#include "platform/system/AtomicFile.h"

namespace dorediz::core {
namespace {

using namespace std::chrono_literals;
using testing::at;

// Versions 1 to 1000 are written by the child; version 0 is written beforehand, so the path is
// replaced this many times in each case.
constexpr int replacements = 1000;

// One row per kind of document. `write` runs in the child process and `whole` in the parent, so a
// checker can't ask which version was written last and must judge from the bytes alone.
struct RaceCase {
    const char* name;
    std::string fileName;
    // Writes version i of the document; false on failure.
    std::function<bool(const std::filesystem::path&, int)> write;
    // Whether the bytes are one whole version.
    std::function<bool(const std::string&)> whole;
};

// Builds a version that can be rebuilt from its number. The padding runs from 0 to 240 characters,
// so successive versions differ in length. Version 9, for instance, is "camera-9" followed by 80
// x's, with the strip layout.
ControlConfig configVersion(int i) {
    ControlConfig config;
    config.cameraID = "camera-" + std::to_string(i) + std::string(i % 7 * 40, 'x');
    config.cameraLayout = i % 2 ? CameraLayout::strip : CameraLayout::full;
    return config;
}

// Every client carries the same version number and the count matches the list, which lets a reader
// detect a mix of two versions. Version 7 has clients 1000 and 1001, both signed "client-7".
ActivityDocument activityVersion(int i) {
    ActivityDocument document;
    document.active = true;
    document.clientCount = i % 5;
    for (int c = 0; c < i % 5; ++c) {
        document.clients.push_back({1000 + c, "client-" + std::to_string(i)});
    }
    document.updatedAt = document.heartbeatAt = at();
    return document;
}

std::vector<RaceCase> raceCases() {
    return {
        {"settings", "config.json",
         [](const std::filesystem::path& url, int i) {
             // `save` gives a value that tests true on failure, so it is negated to fit the
             // `write` contract. The other writers do the same.
             return !ControlConfigWriter(url).save(configVersion(i), at());
         },
         [](const std::string& bytes) {
             const auto config = ControlConfig::decode(bytes);
             if (!config || !config->cameraID) {
                 return false;
             }
             // Skips the 7 characters of "camera-"; `stoi` then stops at the first x, so
             // "camera-9xx" gives 9.
             const int i = std::stoi(config->cameraID->substr(7));
             // Comparing with the rebuilt version also catches bytes that decode well but join the
             // number of one version to the padding or layout of another.
             return *config == configVersion(i);
         }},
        {"activity", "activity.json",
         [](const std::filesystem::path& url, int i) { return !activityVersion(i).write(url); },
         [](const std::string& bytes) {
             // Parsing at the same instant the document was stamped with gives the heartbeat an
             // age of zero, so the result does not depend on the real time.
             const auto state = ActivityReader("unused").parse(bytes, at());
             if (!state.active || state.clientCount != static_cast<int>(state.clients.size())) {
                 return false;
             }
             // When the version is a multiple of 5 the list is empty and the body never runs, so
             // `front()` is not called on an empty list.
             for (const auto& client : state.clients) {
                 if (client.signingID != state.clients.front().signingID) {
                     return false;
                 }
             }
             return true;
         }},
        {"camera-helper request", "camera-helper/request.json",
         [](const std::filesystem::path& url, int i) {
             return !CameraHelperFiles::write(
                 CameraHelperRequest{
                     std::string(i % 9 * 30, 'r') + std::to_string(i),
                     i % 2 ? CameraHelperRequest::Op::kick : CameraHelperRequest::Op::handoff,
                     at()},
                 url);
         },
         [](const std::string& bytes) { return CameraHelperRequest::decode(bytes).has_value(); }},
        {"camera-helper result", "camera-helper/result.json",
         [](const std::filesystem::path& url, int i) {
             CameraHelperResult result;
             result.id = std::to_string(i);
             result.outcome = CameraHelperResult::Outcome::gone;
             result.detail = std::string(i % 9 * 30, 'd');
             return !CameraHelperFiles::write(result, url);
         },
         [](const std::string& bytes) { return CameraHelperResult::decode(bytes).has_value(); }},
        {"call-recording lease", "dorediz-calls/request.json",
         [](const std::filesystem::path& url, int i) {
             // `renew` takes the folder and not the file, so the row's file name has to match the
             // name it writes there.
             return !CallRecordingRequest::renew(
                 "call-" + std::to_string(i) + std::string(i % 9 * 8, 'x'), url.parent_path(),
                 at());
         },
         [](const std::string& bytes) {
             // `current` also reads from a folder, so the bytes already read are put into a
             // private one. Pointing it at the raced folder would check a later read instead of
             // these bytes.
             testing::TempFolder copy;
             testing::writeText(copy / "request.json", bytes);
             // One second after the renewal time, the lease must still count as current.
             return CallRecordingRequest::current(copy.path(), at(1s)).has_value();
         }},
    };
}

TEST(ControlDocumentRace, ReaderNeverSeesAPartialDocument) {
    for (const RaceCase& c : raceCases()) {
        testing::TempFolder temp;
        const auto url = temp / c.fileName;
        // Version 0 must exist before the fork, or the first reads could find no file and count as
        // bad.
        ASSERT_TRUE(c.write(url, 0)) << c.name;
        bool allGood = false;
        int wholeReads = 0;
        const int reads = testing::raceWriterProcess(
            [&] {
                // Runs in the forked child, where changes to captured variables don't reach the
                // parent. A failed write is reported through the exit status, which the helper
                // checks.
                for (int i = 1; i <= replacements; ++i) {
                    if (!c.write(url, i)) {
                        return false;
                    }
                }
                return true;
            },
            [&] {
                const auto bytes = platform::AtomicFile::read(url, 1 << 20);
                const bool good = bytes && c.whole(*bytes);
                wholeReads += good;
                return good;
            },
            allGood);
        EXPECT_TRUE(allGood) << c.name << ": " << reads - wholeReads << " of " << reads
                             << " reads were not a whole document";
        // `allGood` starts out true, so a child that ended before the parent had read much would
        // pass without proving anything.
        EXPECT_GT(reads, 10) << c.name;
    }
}

}  // namespace
}  // namespace dorediz::core
