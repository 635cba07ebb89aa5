/*
 * Exercises a recording lease kept as request.json in a folder: renew() writes the call's id and
 * an end time, current() reads the file back and yields the id only while the lease holds, and
 * withdraw() deletes it. The file is the only state between these calls, so the tests can also
 * write it by hand to feed current() odd contents. Moments are passed in through at(), an offset
 * from a fixed base, so nothing waits for real time. The id rule is tested on its own and again
 * through the folder built from an id.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "DoredizCore/Control/CallRecordingRequest.h"
#include "DoredizCore/Control/DoredizControlFolder.h"
#include "DoredizCore/tests/ControlTestSupport.h"

namespace dorediz::core {
namespace {

using namespace std::chrono_literals;
using testing::at;
using testing::TempFolder;

TEST(CallRecordingRequestTest, FolderLiesBesideTheControlFolder) {
    EXPECT_EQ(CallRecordingRequest::directoryURL(),
              DoredizControlFolder::directoryURL().parent_path() / "dorediz-calls");
}

TEST(CallRecordingRequestTest, GoldenLease) {
    TempFolder temp;
    const auto folder = temp / "share/dorediz-calls";
    ASSERT_FALSE(CallRecordingRequest::renew("call-42", folder, at(250ms)));
    // A renewal lasts 15 s: the base 1797688410 plus the 0.25 s of at(250ms) plus 15 gives
    // 1797688425.25. The text is compared byte for byte, so key order and number format count too.
    EXPECT_EQ(testing::readText(folder / "request.json"),
              R"({"call":"call-42","until":1797688425.25,"v":1})");
    // Folder and file are open to their owner alone, and renew() has to create the missing parent
    // folders itself.
    EXPECT_EQ(testing::modeOf(folder), 0700u);
    EXPECT_EQ(testing::modeOf(folder / "request.json"), 0600u);
}

// The lease's life: renewed at 0 s, 5 s and 10 s, then nothing more.
TEST(CallRecordingRequestTest, RenewAndExpiryTimeline) {
    TempFolder temp;
    const auto folder = temp.path();
    struct Step {
        std::chrono::milliseconds t;
        const char* renewFor;  // nullptr: no renewal at this moment
        std::optional<std::string> current;
    };
    // A step renews first and reads afterwards at the same moment, so a renewal counts at once.
    // The end itself is already outside the lease: renewed at 10 s, it holds at 24.999 s and is
    // gone at 25 s.
    const Step timeline[] = {
        {-1000ms, nullptr, std::nullopt},  // no file yet
        {0ms, "call-a", "call-a"},        {4999ms, nullptr, "call-a"},
        {5000ms, "call-a", "call-a"},     {10000ms, "call-a", "call-a"},
        {20000ms, nullptr, "call-a"},     {24999ms, nullptr, "call-a"},
        {25000ms, nullptr, std::nullopt},  // 15 s after the last renewal: expired, no withdrawal
        {26000ms, "call-b", "call-b"},     // a renewal for another call takes over
        {40999ms, nullptr, "call-b"},     {41000ms, nullptr, std::nullopt},
    };
    for (const Step& step : timeline) {
        if (step.renewFor != nullptr) {
            ASSERT_FALSE(CallRecordingRequest::renew(step.renewFor, folder, at(step.t)));
        }
        EXPECT_EQ(CallRecordingRequest::current(folder, at(step.t)), step.current)
            << step.t.count() << " ms";
    }
}

// The end must lie after now and at most 30 s ahead, which also rejects a lease that claims to run
// for an hour.
TEST(CallRecordingRequestTest, CurrentOnlyWithinThirtySecondsAhead) {
    TempFolder temp;
    const std::pair<const char*, bool> cases[] = {
        {"0", false},    {"0.5", true}, {"15", true},    {"30", true},
        {"30.5", false}, {"-1", false}, {"3600", false},
    };
    for (const auto& [ahead, current] : cases) {
        const double until = 1797688410 + std::stod(ahead);
        testing::writeText(temp / "request.json",
                           fmt::format(R"({{"v":1,"call":"c1","until":{}}})", until));
        EXPECT_EQ(CallRecordingRequest::current(temp.path(), at()).has_value(), current)
            << ahead << " s ahead";
    }
}

// The end in these texts is 10 s ahead of at(), well inside the window, so the refusal comes from
// the content and not from the time.
TEST(CallRecordingRequestTest, BadLeasesAreNotCurrent) {
    TempFolder temp;
    const char* cases[] = {
        R"({"v":2,"call":"c1","until":1797688420})",
        R"({"v":"1","call":"c1","until":1797688420})",
        R"({"call":"c1","until":1797688420})",
        R"({"v":1,"until":1797688420})",
        R"({"v":1,"call":"c1"})",
        R"({"v":1,"call":"c1","until":"1797688420"})",
        R"({"v":1,"call":"../../etc","until":1797688420})",
        R"({"v":1,"call":"-rf","until":1797688420})",
        R"({"v":1,"call":"c1","until":1797688420)",
        R"([1,"c1",1797688420])",
        "",
    };
    for (const char* text : cases) {
        testing::writeText(temp / "request.json", text);
        EXPECT_EQ(CallRecordingRequest::current(temp.path(), at()), std::nullopt) << text;
    }
    // The version is compared as a number, so 1.0 passes where the string "1" failed, and an
    // unknown key does no harm.
    testing::writeText(temp / "request.json", R"({"v":1.0,"call":"c1","until":1797688420,"x":[]})");
    EXPECT_EQ(CallRecordingRequest::current(temp.path(), at()), "c1");
}

TEST(CallRecordingRequestTest, WithdrawRemovesAndReportsAMissingFile) {
    TempFolder temp;
    ASSERT_FALSE(CallRecordingRequest::renew("c1", temp.path(), at()));
    // The result is an error code, so false means success; a second withdrawal reports the missing
    // file.
    EXPECT_FALSE(CallRecordingRequest::withdraw(temp.path()));
    EXPECT_EQ(CallRecordingRequest::current(temp.path(), at()), std::nullopt);
    EXPECT_EQ(CallRecordingRequest::withdraw(temp.path()), std::errc::no_such_file_or_directory);
    EXPECT_EQ(CallRecordingRequest::current(temp.path(), at()), std::nullopt);
}

// The longest id accepted here has 80 characters. A hyphen may stand inside an id but not at its
// start.
TEST(CallRecordingRequestTest, CallIdRule) {
    const std::pair<std::string, bool> cases[] = {
        {"abc-123", true},
        {"A", true},
        {std::string(80, 'x'), true},
        {std::string(81, 'x'), false},
        {"", false},
        {"-abc", false},
        {"a_b", false},
        {"caf\xC3\xA9", false},
        {"a/b", false},
        {"..", false},
        {"a b", false},
    };
    for (const auto& [id, valid] : cases) {
        EXPECT_EQ(CallRecordingRequest::isValidID(id), valid) << id;
    }
}

TEST(CallRecordingRequestTest, VideoDirectoryOnlyForValidIds) {
    EXPECT_EQ(CallRecordingRequest::videoDirectory("abc-123", "/calls"),
              std::filesystem::path("/calls/abc-123/video"));
    // An id that breaks the rule yields no path at all, so it cannot lead out of the calls folder.
    EXPECT_EQ(CallRecordingRequest::videoDirectory("../home", "/calls"), std::nullopt);
}

}  // namespace
}  // namespace dorediz::core
