/*
 * Checks how camera-access requests are answered and how access is judged from device nodes. The
 * responder tests hand requests to a responder wired to a scripted system, which supplies the
 * authorization, keeps prompts pending until a test completes them, and collects the reports in
 * order. The device tests fill a temporary folder with node names and replace the probe by a table
 * of results, except for one test that runs the real probe on an ordinary file and a missing one.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <map>
#include <vector>

#include "DoredizCore/Control/CameraAccessResponder.h"
#include "DoredizCore/Control/CameraDeviceAuthorization.h"
#include "DoredizCore/tests/ControlTestSupport.h"
#include "platform/system/ManualClock.h"

namespace dorediz::core {
namespace {

using namespace std::chrono_literals;
using Authorization = CameraAccessResponder::Authorization;

// A system that answers camera-access questions as scripted, and records the responder's
// reports and prompts.
class ScriptedSystem {
  public:
    // Read through a callback whenever the responder asks, so a test can change it between the
    // prompt and its answer.
    Authorization authorization = Authorization::notDetermined;
    // Completions wait here until a test calls them, which leaves time to look at the state while
    // the question is open.
    std::vector<std::function<void(bool)>> pendingPrompts;
    std::vector<CameraAccessReport> reports;
    platform::ManualClock clock{testing::at()};

    // The callbacks capture this object, so it must stay in place and outlive the responder and
    // the pending prompts. The "7" comes back as the extension version in the reports.
    CameraAccessResponder makeResponder() {
        return CameraAccessResponder(
            "7", [this] { return authorization; },
            [this](std::function<void(bool)> done) { pendingPrompts.push_back(std::move(done)); },
            [this](const CameraAccessReport& report) { reports.push_back(report); }, clock);
    }

    std::vector<std::string> statuses() const {
        std::vector<std::string> words;
        for (const auto& report : reports) {
            words.push_back(report.status);
        }
        return words;
    }
};

// A negative age puts the request in the future: -119 s gives a moment 119 s after at().
CameraAccessRequest request(std::string id, std::chrono::seconds madeAgo = 0s) {
    return {std::move(id), testing::at(-madeAgo)};
}

// A prompt is allowed up to 120 s on either side of now, limits included, so a request stamped
// slightly ahead by another clock still counts.
TEST(CameraAccessRequestTest, PromptWindow) {
    const std::pair<std::chrono::seconds, bool> cases[] = {
        {0s, true}, {120s, true}, {121s, false}, {-119s, true}, {-120s, true}, {-121s, false},
    };
    for (const auto& [ago, may] : cases) {
        EXPECT_EQ(request("A", ago).mayPrompt(testing::at()), may) << ago.count();
    }
}

// The second A in a row is ignored. After B the id A is new again, so four requests give three
// reports.
TEST(CameraAccessResponderTest, EachRequestIsHandledOnce) {
    ScriptedSystem system;
    system.authorization = Authorization::authorized;
    auto responder = system.makeResponder();
    responder.handle(std::nullopt);
    EXPECT_TRUE(system.reports.empty());
    responder.handle(request("A"));
    responder.handle(request("A"));
    ASSERT_EQ(system.reports.size(), 1u);
    EXPECT_EQ(system.reports[0], (CameraAccessReport{"A", "authorized", "7"}));
    responder.handle(request("B"));
    responder.handle(request("A"));  // only the last id is remembered
    EXPECT_EQ(system.reports.size(), 3u);
    EXPECT_EQ(system.reports.back().requestID, "A");
}

// A settled authorization is reported directly. An undecided one leads to a prompt only inside the
// time window, and then "asking" comes before the outcome.
TEST(CameraAccessResponderTest, OutcomesTable) {
    struct Case {
        const char* name;
        Authorization before;
        std::chrono::seconds madeAgo;
        // Must be set where prompted is true, since the loop dereferences it there.
        std::optional<bool> granted;  // how the prompt ends, when there is one
        Authorization after;          // authorization read after a refusal
        std::vector<std::string> statuses;
        bool prompted;
    };
    const Case cases[] = {
        {"already authorized", Authorization::authorized, 0s, {}, {}, {"authorized"}, false},
        {"already denied", Authorization::denied, 0s, {}, {}, {"denied"}, false},
        {"too old to ask", Authorization::notDetermined, 121s, {}, {}, {"not-determined"}, false},
        {"too far ahead to ask",
         Authorization::notDetermined,
         -121s,
         {},
         {},
         {"not-determined"},
         false},
        {"granted", Authorization::notDetermined, -119s, true, {}, {"asking", "authorized"}, true},
        {"refused",
         Authorization::notDetermined,
         10s,
         false,
         Authorization::denied,
         {"asking", "denied"},
         true},
        {"dismissed",
         Authorization::notDetermined,
         10s,
         false,
         Authorization::notDetermined,
         {"asking", "not-determined"},
         true},
    };
    for (const Case& c : cases) {
        ScriptedSystem system;
        system.authorization = c.before;
        auto responder = system.makeResponder();
        responder.handle(request("R", c.madeAgo));
        // Has to stop the test on a mismatch, because the first pending prompt is used below.
        ASSERT_EQ(system.pendingPrompts.size(), c.prompted ? 1u : 0u) << c.name;
        if (c.prompted) {
            EXPECT_EQ(system.statuses(), std::vector<std::string>{"asking"}) << c.name;
            // Set before the answer arrives, because after a refusal the responder reads the
            // authorization again: denied and still undecided give different reports.
            system.authorization = c.after;
            system.pendingPrompts[0](*c.granted);
        }
        EXPECT_EQ(system.statuses(), c.statuses) << c.name;
        for (const auto& report : system.reports) {
            EXPECT_EQ(report.requestID, "R");
            EXPECT_EQ(report.extensionVersion, "7");
        }
    }
}

// The prompt may be answered when the responder no longer exists, so the completion has to carry
// what the report needs and must not reach back into the responder.
TEST(CameraAccessResponderTest, CompletionAfterTheResponderIsGoneStillReports) {
    ScriptedSystem system;
    {
        auto responder = system.makeResponder();
        responder.handle(request("R"));
    }
    ASSERT_EQ(system.pendingPrompts.size(), 1u);
    system.pendingPrompts[0](true);
    EXPECT_EQ(system.statuses(), (std::vector<std::string>{"asking", "authorized"}));
}

// A node counts only if its name is "video" plus a number. Success or EBUSY means access, EACCES
// or EPERM a refusal, and ENODEV or ENOTTY says nothing either way. One usable node outweighs a
// refusal, and a refusal outweighs nodes that are no cameras.
TEST(CameraDeviceAuthorizationTest, JudgedByOpeningCaptureNodes) {
    struct Case {
        const char* name;
        std::map<std::string, int> nodes;  // name in the device folder -> probe result
        Authorization expected;
    };
    const Case cases[] = {
        {"no camera", {}, Authorization::notDetermined},
        {"only other nodes",
         {{"null", 0}, {"video", 0}, {"videox", 0}, {"media0", 0}},
         Authorization::notDetermined},
        {"one opens", {{"video0", 0}}, Authorization::authorized},
        {"busy still opens", {{"video0", EBUSY}}, Authorization::authorized},
        {"refused", {{"video0", EACCES}}, Authorization::denied},
        {"not permitted", {{"video2", EPERM}}, Authorization::denied},
        {"one refused, one opens", {{"video0", EACCES}, {"video1", 0}}, Authorization::authorized},
        {"refused and a metadata node",
         {{"video0", EACCES}, {"video1", ENODEV}},
         Authorization::denied},
        {"only metadata nodes",
         {{"video1", ENODEV}, {"video3", ENOTTY}},
         Authorization::notDetermined},
    };
    for (const Case& c : cases) {
        testing::TempFolder devices;
        for (const auto& [name, result] : c.nodes) {
            // Empty ordinary files are enough, because the probe below answers by name and never
            // opens them.
            testing::writeText(devices / name, "");
        }
        const CameraDeviceAuthorization authorization(
            devices.path(), [&](const std::filesystem::path& node) {
                // "null" and "videox" have the result 0 in the table, so counting them would
                // wrongly give access; the name filter keeps them out.
                return c.nodes.at(node.filename().string());
            });
        EXPECT_EQ(authorization.current(), c.expected) << c.name;
        bool granted = false;
        // The answer has to arrive before requestAccess() returns, as it is read on the next line.
        authorization.requestAccess([&](bool answer) { granted = answer; });
        EXPECT_EQ(granted, c.expected == Authorization::authorized) << c.name;
    }
}

// An ordinary file opens but refuses the video ioctl with ENOTTY, and a missing node gives ENOENT.
// Neither is a refusal of access, so the state stays undecided.
TEST(CameraDeviceAuthorizationTest, RealProbeOnNodesThatAreNotCameras) {
    testing::TempFolder devices;
    testing::writeText(devices / "video0", "not a device");
    EXPECT_EQ(CameraDeviceAuthorization::openCaptureNode(devices / "video0"), ENOTTY);
    EXPECT_EQ(CameraDeviceAuthorization::openCaptureNode(devices / "video9"), ENOENT);
    EXPECT_EQ(CameraDeviceAuthorization(devices.path()).current(), Authorization::notDetermined);
}

}  // namespace
}  // namespace dorediz::core
