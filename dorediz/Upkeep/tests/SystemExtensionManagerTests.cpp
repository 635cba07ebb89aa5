// The manager's decisions on virtual time, with the service manager's answers given by hand.

#include <gtest/gtest.h>

#include "dorediz/Upkeep/SystemExtensionManager.h"
#include "dorediz/Upkeep/SystemctlRequests.h"
#include "dorediz/Upkeep/tests/CameraServiceTesting.h"
#include "platform/system/Iso8601.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::upkeep {
namespace {

using namespace std::chrono_literals;
using Health = model::ExtensionHealth;
using Intent = SystemExtensionManager::ProbeIntent;
using testing::drainEvents;

// Takes every request and answers none of them until told.
struct HeldRequests final : ServiceRequests {
    // Kept in submission order and not cleared between managers. The fixture shares one
    // HeldRequests across its calls to make, so counts add up over the cases of a loop.
    std::vector<std::shared_ptr<ServiceRequest>> submitted;
    void submit(std::shared_ptr<ServiceRequest> request) override {
        submitted.push_back(std::move(request));
    }

    // Counts what was submitted, answered or not, so a request that has already finished or failed
    // still counts.
    std::size_t count(ServiceRequest::Kind kind) const {
        return static_cast<std::size_t>(std::count_if(
            submitted.begin(), submitted.end(), [&](const auto& r) { return r->kind() == kind; }));
    }
    // Answers the way the request's delegate expects: activations on their queue.
    template <typename Call>
    void answer(const std::shared_ptr<ServiceRequest>& request, Call call) {
        // The strong reference keeps the delegate alive for the whole call. A failed ASSERT leaves
        // just this helper, not the calling test, which goes on to its own checks.
        const std::shared_ptr<ServiceRequestDelegate> delegate = request->delegate();
        ASSERT_NE(delegate, nullptr);
        if (request->queue()) {
            // sync blocks until the queue has run the call. That is why the lambda may capture
            // locals by reference, and why a value the call writes can be read as soon as answer
            // returns.
            ASSERT_TRUE(request->queue()->sync([&] { call(*delegate, *request); }));
        } else {
            // A request without a queue is answered directly on the calling thread.
            call(*delegate, *request);
        }
        // Handles the events still pending after the delegate's call, so a test can check health,
        // status and log lines right after answering.
        drainEvents();
    }
    void found(const std::shared_ptr<ServiceRequest>& request, std::vector<InstalledCopy> copies) {
        answer(request, [&](ServiceRequestDelegate& d, const ServiceRequest& r) {
            d.foundProperties(r, copies);
        });
    }
    // The tests treat 0 as success. Other results, such as 3 and 7 below, still arrive through
    // didFinish and not didFail, so the manager has to tell them apart by value.
    void finish(const std::shared_ptr<ServiceRequest>& request, int result) {
        answer(request,
               [&](ServiceRequestDelegate& d, const ServiceRequest& r) { d.didFinish(r, result); });
    }
    void fail(const std::shared_ptr<ServiceRequest>& request, RequestError error) {
        answer(request,
               [&](ServiceRequestDelegate& d, const ServiceRequest& r) { d.didFail(r, error); });
    }
};

// Each test gets its own folder, clock, defaults and request list. SetUp does not create a
// manager: a test first adjusts the tree or location where it needs to, then calls make.
class ManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Lays out an install tree with embedded build 42. The tests therefore use 41 for an older
        // camera and 43 for a newer one.
        testing::makeTree(tree(), "42", "/bin/true");
        // The defaults belong to the fixture and not to the manager, so what one manager stores is
        // there for the next one that make builds. This is how a test plays a second run of the
        // app.
        defaults = std::make_unique<platform::Defaults>("com.revudizer.dorediz",
                                                        folder.path() / "defaults");
    }

    std::filesystem::path tree() const { return folder.path() / "tree"; }

    // Builds a manager around the fixture's members and hands out a reference to it. A further
    // call destroys the previous manager, so a reference from an earlier call must not be used
    // after it.
    SystemExtensionManager& make() {
        SystemExtensionManager::Environment environment;
        environment.defaults = defaults.get();
        environment.clock = &clock;
        environment.requests = requests;
        environment.installTree = tree();
        environment.resources = tree() / "share" / "dorediz";
        // Asks the fixture's member at the time of the call, so a test changes the location by
        // assigning to it.
        environment.location = [this] { return location; };
        environment.controlFolder = folder.path() / "control";
        // Nothing is created at this path. A replacement therefore finds no helper, and its report
        // says "unavailable" with the detail "missing".
        environment.helper = folder.path() / "no-helper";
        environment.cameraUpdateLog = [this](const std::string& line) { logLines.push_back(line); };
        // Puts the launch 30 seconds before the manual clock's present. A swap report made without
        // advancing the clock then has secondsSinceLaunch 30.
        environment.launchedAt = clock.now() - 30s;
        manager = std::make_unique<SystemExtensionManager>(std::move(environment));
        manager->cameraWentIn = [this] { ++wentIn; };
        manager->onCameraSwap = [this](const CameraSwapReport& report,
                                       const std::optional<std::string>& error) {
            swapped.emplace_back(report, error);
        };
        return *manager;
    }

    // Needs at least one submitted request, because back() on an empty vector is undefined.
    std::shared_ptr<ServiceRequest> last() const { return requests->submitted.back(); }

    // Probes with `intent` and answers with `copies`.
    void probe(Intent intent, std::vector<InstalledCopy> copies) {
        // The count is taken first to prove that this probe sent exactly one request. Without the
        // check, a probe that sent nothing would have its answer delivered to an older request
        // through last().
        const std::size_t before = requests->submitted.size();
        manager->submitProbe(intent);
        ASSERT_EQ(requests->submitted.size(), before + 1);
        requests->found(last(), std::move(copies));
    }

    platform::testing::TestFolder folder;
    platform::ManualClock clock;
    std::unique_ptr<platform::Defaults> defaults;
    std::shared_ptr<HeldRequests> requests = std::make_shared<HeldRequests>();
    InstallLocation location = InstallLocation::applications;
    std::vector<std::string> logLines;
    int wentIn = 0;
    std::vector<std::pair<CameraSwapReport, std::optional<std::string>>> swapped;
    // Declared last so that it is destroyed first. The manager holds raw pointers to the clock and
    // the defaults, and its callbacks write into the members above.
    std::unique_ptr<SystemExtensionManager> manager;
};

TEST_F(ManagerTest, AProbeWithoutAnEnabledCopyChangesNothingUnlessItActivates) {
    struct Case {
        const char* name;
        Intent intent;
        std::vector<InstalledCopy> copies;
        Health health;
        std::string status;
    };
    // A disabled copy counts the same as no copy at all, so in these four cases the intent alone
    // decides the outcome: observe stays at checking, while activate ends in needsApproval without
    // submitting an activation.
    const std::vector<Case> cases = {
        {"observe, no unit",
         Intent::observe,
         {},
         Health::checking,
         "Ready to install Dorediz Camera."},
        {"observe, disabled",
         Intent::observe,
         {{"42", false}},
         Health::checking,
         "Ready to install Dorediz Camera."},
        {"activate, no unit",
         Intent::activate,
         {},
         Health::needsApproval,
         "Dorediz Camera isn’t added yet."},
        {"activate, disabled",
         Intent::activate,
         {{"42", false}},
         Health::needsApproval,
         "Dorediz Camera isn’t added yet."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new manager for each case, so that health starts from checking and not from the
        // previous case's result.
        SystemExtensionManager& m = make();
        probe(c.intent, c.copies);
        EXPECT_EQ(m.health(), c.health);
        EXPECT_EQ(m.status(), c.status);
        EXPECT_FALSE(m.probing());
        EXPECT_EQ(requests->count(ServiceRequest::Kind::activation), 0u);
    }
}

TEST_F(ManagerTest, TheAcceptedCopyIsTheEmbeddedBuildANewerOneOrTheWaitingOne) {
    struct Case {
        const char* name;
        std::string embedded;  // "" for none
        std::vector<InstalledCopy> copies;
        std::optional<std::string> accepted;
    };
    // A copy must be enabled, and its build must be a number not below the embedded one: against
    // 42, build 43 passes and 41 does not. With no embedded build, list order decides and not the
    // highest number: disabled 7 is passed over, and 9 is taken before 8.
    const std::vector<Case> cases = {
        {"the embedded build", "42", {{"41", false}, {"42", true}}, "42"},
        {"a newer build", "42", {{"43", true}}, "43"},
        {"no embedded build takes the first enabled",
         "",
         {{"7", false}, {"9", true}, {"8", true}},
         "9"},
        {"an older build is not accepted", "42", {{"41", true}}, std::nullopt},
        {"a build that is no number is not accepted", "42", {{"4x", true}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewrites the tree's embedded build before the manager is made, replacing the 42 from
        // SetUp.
        testing::makeTree(tree(), c.embedded, "/bin/true");
        SystemExtensionManager& m = make();
        probe(Intent::observe, c.copies);
        EXPECT_EQ(m.activeVersion(), c.accepted);
        EXPECT_EQ(m.health(), c.accepted ? Health::active : Health::checking);
        if (c.accepted) {
            EXPECT_EQ(m.status(), "Dorediz Camera is running.");
        }
    }
}

TEST_F(ManagerTest, AnOlderRunningCameraHeldByACallWaitsUntilTheSwapIsAllowed) {
    SystemExtensionManager& m = make();
    bool held = true;
    m.holdsCameraSwap = [&] { return held; };
    // The enabled 41 is older than the embedded 42, which would normally start a replacement. The
    // hold turns that into waiting: 41 is reported as active and also recorded in cameraWaiting,
    // and no activation is sent.
    probe(Intent::activate, {{"41", true}});
    EXPECT_EQ(m.health(), Health::active);
    EXPECT_EQ(m.cameraWaiting(), "41");
    EXPECT_EQ(m.activeVersion(), "41");
    EXPECT_EQ(m.status(),
              "Dorediz Camera 41 runs; 42 waits for no call app it was used in to be open.");
    EXPECT_EQ(requests->count(ServiceRequest::Kind::activation), 0u);

    // A later probe accepts the running build through the wait.
    clock.advance(3s);
    probe(Intent::retry, {{"41", true}});
    EXPECT_EQ(m.health(), Health::active);
    EXPECT_EQ(m.status(), "Dorediz Camera is running.");

    // The hold is still true here, and the activation goes out all the same. installWaitingCamera
    // does not stop for holdsCameraSwap, so its caller decides when the swap may happen.
    m.installWaitingCamera();
    EXPECT_EQ(m.health(), Health::installing);
    EXPECT_EQ(m.status(), "Starting the dorediz-camera service…");
    EXPECT_EQ(requests->count(ServiceRequest::Kind::activation), 1u);
    EXPECT_TRUE(m.hasRequestedActivationThisLaunch());
    // The request names the executable in the install tree and the embedded build 42, not the
    // running 41.
    EXPECT_EQ(last()->executable(), tree() / "bin" / "dorediz-camera");
    EXPECT_EQ(last()->build(), "42");
}

TEST_F(ManagerTest, AnOlderRunningCameraNotHeldIsReplacedAtOnceAndAnObserveProbeLeavesIt) {
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "not held");
        SystemExtensionManager& m = make();
        m.holdsCameraSwap = [held] { return held; };
        // Observing neither replaces the older camera nor records it as waiting, whatever the hold
        // says, so both rounds leave health at checking.
        probe(Intent::observe, {{"41", true}});
        EXPECT_EQ(m.health(), Health::checking);
        EXPECT_EQ(m.cameraWaiting(), std::nullopt);
        EXPECT_EQ(requests->count(ServiceRequest::Kind::activation), 0u);
    }
    SystemExtensionManager& m = make();
    m.holdsCameraSwap = [] { return false; };
    probe(Intent::activate, {{"41", true}});
    EXPECT_EQ(m.health(), Health::installing);
    // The request list is shared with the loop above, which sent no activation, so the one counted
    // here comes from this probe.
    EXPECT_EQ(requests->count(ServiceRequest::Kind::activation), 1u);
    EXPECT_EQ(m.cameraWaiting(), std::nullopt);
}

TEST_F(ManagerTest, TwoRetriesASecondApartSendOneRequestAndAnUnansweredOneLetsGoAfterFiveSeconds) {
    SystemExtensionManager& m = make();
    m.submitProbe(Intent::retry);
    clock.advance(1s);
    // The retry at 1 s is dropped and does not restart the five-second limit. The checks below
    // fall at 1 + 3.9 = 4.9 s, still rechecking, and at 5.1 s, let go. Had the limit been
    // restarted, it would have run until 6 s.
    m.submitProbe(Intent::retry);
    EXPECT_EQ(requests->submitted.size(), 1u);
    EXPECT_TRUE(m.isRechecking());
    // A poll while the retry is outstanding sends nothing either.
    m.submitProbe(Intent::poll);
    EXPECT_EQ(requests->submitted.size(), 1u);
    clock.advance(3900ms);
    // The clock is moved first and the events are drained after it, so whatever came due at the
    // new time has run before the check.
    drainEvents();
    EXPECT_TRUE(m.isRechecking());
    clock.advance(200ms);
    drainEvents();
    EXPECT_FALSE(m.isRechecking());
    EXPECT_FALSE(m.rechecking());
    // Its late answer is no one's.
    requests->found(requests->submitted.front(), {{"42", true}});
    // An enabled 42 matches the embedded build and would have made health active. Staying at
    // checking shows that the late answer was dropped.
    EXPECT_EQ(m.health(), Health::checking);
    // More than two seconds on, a retry asks again.
    m.submitProbe(Intent::retry);
    EXPECT_EQ(requests->submitted.size(), 2u);
}

TEST_F(ManagerTest, ANewCameraProcessMovesTheCameraStartOnlyMoreThanTenSecondsOn) {
    SystemExtensionManager& m = make();
    // Only while active.
    m.cameraProcessStarted(clock.now());
    EXPECT_EQ(m.cameraSince(), std::nullopt);

    m.installWaitingCamera();  // nothing waits: nothing happens
    EXPECT_EQ(requests->submitted.size(), 0u);
    m.install();
    // Finishing with 0 makes the camera active and sets its start time, from which the next two
    // calls are measured.
    requests->finish(last(), 0);
    ASSERT_EQ(m.health(), Health::active);
    const auto since = m.cameraSince();
    ASSERT_TRUE(since);
    EXPECT_FALSE(m.cameraReplaced());
    // cameraWentIn is for a camera that took another's place, so a plain first installation does
    // not call it.
    EXPECT_EQ(wentIn, 0);

    // 8 s after the recorded start is within the ten seconds and counts as the same camera. 15 s
    // is beyond them, so the start moves and the camera counts as replaced.
    m.cameraProcessStarted(*since + 8s);
    EXPECT_EQ(m.cameraSince(), since);
    EXPECT_FALSE(m.cameraReplaced());
    m.cameraProcessStarted(*since + 15s);
    EXPECT_EQ(m.cameraSince(), *since + 15s);
    EXPECT_TRUE(m.cameraReplaced());
    EXPECT_EQ(defaults->getString("extension.cameraSince"),
              platform::formatInternetDateTime(*since + 15s));
    EXPECT_EQ(defaults->getBool("extension.cameraReplaced"), true);

    // The next run starts from what was stored.
    SystemExtensionManager& again = make();
    // The expected value takes the same trip through text as the stored one, since the text need
    // not keep the clock's full precision.
    EXPECT_EQ(again.cameraSince(),
              platform::parseInternetDateTime(platform::formatInternetDateTime(*since + 15s)));
    EXPECT_TRUE(again.cameraReplaced());
}

TEST_F(ManagerTest, RemovalEndsInNeedsApprovalAndAFailedOneNamesTheSystemctlError) {
    SystemExtensionManager& m = make();
    m.uninstall();
    EXPECT_EQ(m.status(), "Stopping the dorediz-camera service…");
    requests->answer(
        last(), [](ServiceRequestDelegate& d, const ServiceRequest& r) { d.needsUserApproval(r); });
    // A call for approval does not end a removal. Health changes when the request finishes.
    EXPECT_EQ(m.health(), Health::checking);
    requests->finish(last(), 0);
    EXPECT_EQ(m.health(), Health::needsApproval);
    EXPECT_EQ(m.status(), "Dorediz Camera removed.");

    m.uninstall();
    requests->fail(last(), {"systemctl", 1, "Failed to disable unit: Access denied"});
    // needsApproval is left over from the first removal. A failed removal changes the status and
    // the log, but does not move health to failed.
    EXPECT_EQ(m.health(), Health::needsApproval);
    EXPECT_EQ(m.status(),
              "Dorediz Camera couldn’t be removed. Try again; if it keeps failing, the system log says why.");
    EXPECT_EQ(logLines.back(),
              "camera service removal failed: systemctl 1: Failed to disable unit: Access denied");
}

TEST_F(ManagerTest, AFailedAdditionSaysWhatHappenedAndWhatToDoAndLogsTheToolsWords) {
    struct Case {
        RequestError error;
        std::string status;
    };
    // The error's domain and code choose the status: systemctl 1 and systemctl notRunningCode give
    // different advice, and the file domain has its own. The tool's own description goes to the
    // log instead.
    const std::vector<Case> cases = {
        {{"systemctl", 1,
          "Reload daemon failed: Process org.freedesktop.systemd1 exited with status 1"},
         "Your session wouldn’t start the camera service. Try again; if it keeps failing, the system log says "
         "why."},
        {{"systemctl", SystemctlRequests::notRunningCode, "dorediz-camera.service did not come up"},
         "The camera service didn’t come up in time. Try again in a moment."},
        {{"file", 28, "could not write /home/a/.config/systemd/user/dorediz-camera.service: No space left"},
         "dorediz couldn’t write the camera service’s settings in your home folder. Make room or fix its "
         "permissions, then try again."},
    };
    // One manager serves all the cases, which also shows that install can be tried again from the
    // failed state.
    SystemExtensionManager& m = make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error.description);
        m.install();
        requests->fail(last(), c.error);
        EXPECT_EQ(m.health(), Health::failed);
        EXPECT_EQ(m.status(), c.status);
        EXPECT_EQ(logLines.back(), "camera service request failed: " + c.error.domain + " " +
                                       std::to_string(c.error.code) + ": " + c.error.description);
    }
}

TEST_F(ManagerTest, ASupersededActivationIsIgnoredOnlyWhileANewerOneIsOutstanding) {
    SystemExtensionManager& m = make();
    m.install();
    const auto first = last();
    m.install();
    const auto second = last();
    // Two activations are out, and the first ends as superseded. The count falls from 2 to 1 and
    // health stays at installing, because the second one's outcome is still to come.
    requests->fail(first,
                   {"systemctl", ServiceRequest::supersededCode, "superseded by a newer request"});
    EXPECT_EQ(m.health(), Health::installing);
    EXPECT_EQ(m.outstandingActivations(), 1u);
    requests->fail(second, {"systemctl", 1, "Failed to enable unit: Access denied"});
    EXPECT_EQ(m.health(), Health::failed);
    EXPECT_EQ(logLines.back(), "camera service request failed: systemctl 1: Failed to enable unit: Access denied");

    // Alone, a superseded activation is a failure too.
    m.install();
    requests->fail(last(),
                   {"systemctl", ServiceRequest::supersededCode, "superseded by a newer request"});
    EXPECT_EQ(m.health(), Health::failed);
}

TEST_F(ManagerTest, AMaskedUnitIsTheOneApprovalAndShowsHowToLiftIt) {
    SystemExtensionManager& m = make();
    m.install();
    requests->answer(
        last(), [](ServiceRequestDelegate& d, const ServiceRequest& r) { d.needsUserApproval(r); });
    EXPECT_EQ(m.health(), Health::needsApproval);
    EXPECT_EQ(
        m.status(),
        "Dorediz Camera is blocked for your account (systemctl --user unmask dorediz-camera).");
    // Any other finishing result is named.
    requests->finish(last(), 7);
    // The same request was already reported as needing approval and can still finish afterwards.
    // The number 7 goes to the log, while the status just says that the service didn't start.
    EXPECT_EQ(m.status(), "The camera service didn’t start. Try again.");
    EXPECT_EQ(logLines.back(), "camera service request finished: 7");
}

TEST_F(ManagerTest, OutsideAnInstalledTreeNothingIsAddedButARetryStillAsks) {
    location = InstallLocation::other;
    SystemExtensionManager& m = make();
    const std::string status = "dorediz is running from " + (tree() / "bin").string() +
                               " — the camera service can only be added from an installed dorediz.";
    for (const Intent intent : {Intent::activate, Intent::observe}) {
        m.submitProbe(intent);
        EXPECT_EQ(m.health(), Health::notInApplications);
        EXPECT_EQ(m.status(), status);
    }
    // Neither call sends a request or marks an activation as requested, so a refused attempt
    // leaves no trace beyond the health and status already set.
    m.install();
    m.reprompt();
    EXPECT_EQ(m.health(), Health::notInApplications);
    EXPECT_TRUE(requests->submitted.empty());
    EXPECT_FALSE(m.hasRequestedActivationThisLaunch());
    m.submitProbe(Intent::retry);
    // The retry sends a properties request, which asks what is installed and adds nothing.
    EXPECT_EQ(requests->count(ServiceRequest::Kind::properties), 1u);
}

TEST_F(ManagerTest, WithoutTheCameraServiceBesideTheAppOnlyWhatThePersonAsksForFails) {
    SystemExtensionManager& m = make();
    // Removed after the manager was made, so the calls below must look for the executable when
    // they are made and not rely on its presence at construction.
    std::filesystem::remove(tree() / "bin" / "dorediz-camera");
    for (const Intent intent : {Intent::retry, Intent::poll}) {
        m.submitProbe(intent);
    }
    m.reprompt();
    EXPECT_EQ(m.health(), Health::checking);
    EXPECT_TRUE(requests->submitted.empty());
    const std::vector<std::pair<const char*, std::function<void()>>> asks = {
        {"install", [&] { m.install(); }},
        {"uninstall", [&] { m.uninstall(); }},
        {"activate probe", [&] { m.submitProbe(Intent::activate); }},
    };
    for (const auto& [name, ask] : asks) {
        SCOPED_TRACE(name);
        // Resets health so that each request has to reach failed by itself and cannot pass on the
        // previous one's result.
        m.health.set(Health::checking);
        ask();
        EXPECT_EQ(m.health(), Health::failed);
        EXPECT_EQ(m.status(), "Could not find dorediz-camera beside the app.");
    }
    EXPECT_TRUE(requests->submitted.empty());
}

TEST_F(ManagerTest, AReplacementReportWaitsForItsActivationsOutcome) {
    struct Case {
        const char* name;
        std::function<void(HeldRequests&, const std::shared_ptr<ServiceRequest>&)> outcome;
        std::optional<std::string> text;
        Health health;
    };
    // The second value given to onCameraSwap is built from the outcome: none for result 0,
    // "other_3" for result 3, and "failed:systemctl:1" from the error's domain and code. A result
    // other than 0 leaves health at installing.
    const std::vector<Case> cases = {
        {"finished", [](HeldRequests& r, const auto& q) { r.finish(q, 0); }, std::nullopt,
         Health::active},
        {"another result", [](HeldRequests& r, const auto& q) { r.finish(q, 3); }, "other_3",
         Health::installing},
        {"failed",
         [](HeldRequests& r, const auto& q) {
             r.fail(q, {"systemctl", 1, "Access denied"});
         },
         "failed:systemctl:1", Health::failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        swapped.clear();
        // The earlier case's outcome has its own line ("camera service request …").
        logLines.clear();
        wentIn = 0;
        // A manager starts from these stored values. Left in place, the first case's
        // cameraReplaced would carry over and break the check that the later, unsuccessful cases
        // leave it false.
        defaults->remove("extension.cameraSince");
        defaults->remove("extension.cameraReplaced");
        SystemExtensionManager& m = make();
        m.cameraWaiting.set("41");
        m.install();
        const auto request = last();
        // Starts as cancel, so that the check below passes only if the delegate really answered
        // replace.
        ReplacementAction action = ReplacementAction::cancel;
        requests->answer(request, [&](ServiceRequestDelegate& d, const ServiceRequest& r) {
            action = d.actionForReplacing(r, {"41", true}, {"42", true});
        });
        EXPECT_EQ(action, ReplacementAction::replace);
        EXPECT_EQ(m.status(), "Replacing camera service 41 with 42.");
        ASSERT_EQ(m.swaps().size(), 1u);
        // A copy, because the outcome empties swaps() and the report is compared again afterwards.
        const CameraSwapReport report = m.swaps().begin()->second;
        // No helper beside the app: no hand-off, and still replaced.
        EXPECT_EQ(report.handoff, "unavailable");
        EXPECT_EQ(report.detail, "missing");
        EXPECT_EQ(report.from, "41");
        EXPECT_EQ(report.to, "42");
        EXPECT_EQ(report.oldPid, std::nullopt);
        EXPECT_EQ(report.clients, 0);
        EXPECT_EQ(report.background, "none");
        EXPECT_EQ(report.secondsSinceLaunch, 30);
        ASSERT_EQ(logLines.size(), 2u);
        EXPECT_EQ(logLines[0],
                  "camera hand-off: the new camera service replaces 41 with 42; clients 0, "
                  "background none");
        logLines.clear();
        // Answering replace only opens the report. onCameraSwap is called once the activation has
        // finished or failed.
        EXPECT_TRUE(swapped.empty());

        c.outcome(*requests, request);
        ASSERT_EQ(swapped.size(), 1u);
        EXPECT_EQ(swapped[0].first, report);
        EXPECT_EQ(swapped[0].second, c.text);
        EXPECT_TRUE(m.swaps().empty());
        EXPECT_EQ(m.replacingCount(), 0u);
        EXPECT_EQ(m.health(), c.health);
        const bool done = c.health == Health::active;
        EXPECT_EQ(wentIn, done ? 1 : 0);
        EXPECT_EQ(m.cameraReplaced(), done);
        // An unsuccessful replacement keeps 41 recorded as waiting. Success clears it and makes 42
        // the active version.
        EXPECT_EQ(m.cameraWaiting(), done ? std::nullopt : std::optional<std::string>("41"));
        if (done) {
            EXPECT_EQ(m.activeVersion(), "42");
            EXPECT_EQ(m.cameraSince(), clock.now());
        }
    }
}

TEST(CameraHandOffLines, NameEveryNumberOrADash) {
    CameraSwapReport report;
    report.from = "41";
    report.to = "42";
    report.handoff = "gone";
    report.handoffMs = 180;
    report.bootoutMs = 40;
    report.waitMs = 195;
    EXPECT_EQ(
        SystemExtensionManager::handOffOutcomeLine(report),
        "camera hand-off: gone (gone 180 ms, bootout 40 ms, ); answering replace after 195 ms");
    // The same report is reused, so its builds carry over. The two reset times print as dashes,
    // and the detail fills the place that was blank in the first line.
    report.handoff = "unavailable";
    report.handoffMs.reset();
    report.bootoutMs.reset();
    report.detail = "no_answer";
    report.waitMs = 5003;
    EXPECT_EQ(SystemExtensionManager::handOffOutcomeLine(report),
              "camera hand-off: unavailable (gone - ms, bootout - ms, no_answer); answering "
              "replace after 5003 ms");
}

TEST(CameraSwapReports, DifferOnEveryFieldIncludingAnAbsentOptional) {
    CameraSwapReport base;
    base.from = "41";
    base.to = "42";
    base.oldPid = 4100;
    base.handoff = "gone";
    base.handoffMs = 180;
    base.bootoutMs = 40;
    base.waitMs = 200;
    base.clients = 1;
    base.background = "ready";
    base.secondsSinceLaunch = 30;
    EXPECT_EQ(base, CameraSwapReport(base));
    const std::vector<std::pair<const char*, std::function<void(CameraSwapReport&)>>> changes = {
        {"no old pid", [](CameraSwapReport& r) { r.oldPid.reset(); }},
        {"no hand-off time", [](CameraSwapReport& r) { r.handoffMs.reset(); }},
        {"a detail", [](CameraSwapReport& r) { r.detail = ""; }},
        {"the wait", [](CameraSwapReport& r) { r.waitMs = 201; }},
        {"the background", [](CameraSwapReport& r) { r.background = "none"; }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        // Starts from a new copy of base each time, so exactly one field differs and a comparison
        // that leaves out that field is caught under its own name.
        CameraSwapReport other = base;
        change(other);
        EXPECT_NE(base, other);
    }
}

TEST(ProcessStart, LiesInThePastOfThisRun) {
    // Uses the real clock, because the start of a running process cannot follow a manual one.
    const auto now = platform::Clock::system().now();
    const std::optional<platform::Clock::WallTime> start =
        SystemExtensionManager::processStart(now);
    // Stops the test here if no start time was found, since the lines below dereference it.
    ASSERT_TRUE(start);
    EXPECT_LE(*start, now);
    // A test process is not an hour old.
    EXPECT_GT(*start, now - std::chrono::hours(1));
}

}  // namespace
}  // namespace dorediz::upkeep
