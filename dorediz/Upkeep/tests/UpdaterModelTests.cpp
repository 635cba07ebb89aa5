// The update model's hold policy and camera swap, and its delegate's answers, on virtual time.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "dorediz/Telemetry/UpdateRelaunch.h"
#include "dorediz/Upkeep/UpdaterModel.h"
#include "platform/system/Iso8601.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::upkeep {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = core::UpdatePolicy::Kind;

// Holds its own copy of an event, so name and properties can still be compared after the model
// that sent it is gone.
struct Event {
    std::string name;
    nlohmann::json properties;
};

// Keeps events in the order they were sent. The fixture lends the same instance to each model it
// builds, so counts run on across a simulated relaunch.
struct EventTelemetry final : model::Telemetry {
    std::vector<Event> events;
    bool started() const override { return true; }
    void send(const std::string& name, const model::Properties& properties) override {
        events.push_back({name, properties});
    }
    bool isOrphanHelperCrash(const model::Properties&) const override { return false; }
    void captureHostCrash(const model::Properties&) override {}
    // Returns copies in sending order, so [0] is the earliest match and back() the latest. A
    // result taken earlier does not grow; ask again after moving time.
    std::vector<Event> named(const std::string& name) const {
        std::vector<Event> found;
        std::copy_if(events.begin(), events.end(), std::back_inserter(found),
                     [&](const Event& e) { return e.name == name; });
        return found;
    }
};

// The identity goes into bundleID as given, whether it is a dotted identifier or an executable
// path; the camera swap tests use both forms.
model::RunningApp process(std::string identity, bool regular) {
    model::RunningApp app;
    app.bundleID = std::move(identity);
    app.regular = regular;
    return app;
}

// The processes of the moment, as the test opens and closes them.
struct OpenApps final : model::RunningApps {
    std::vector<model::RunningApp> apps;
    std::optional<model::RunningApp> app(std::int32_t) const override { return std::nullopt; }
    std::vector<model::RunningApp> all() const override { return apps; }
};

// Gives the model a whole world made of plain fields. The model reads them through lambdas, so a
// test changes a field and the next evaluation sees the new value. Evaluations come from direct
// calls or from moving clock_, which lets a test change several fields between two ticks without
// the model acting in between.
class UpdaterModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root_ / "control");
        defaults_ = std::make_unique<platform::Defaults>("com.revudizer.dorediz", root_ / "defaults");
        // UpdateRelaunch keeps its defaults pointer and its relaunching flag in static state, so
        // both are set afresh here and cleared again in TearDown. A flag left true by one test
        // would falsify the checks of the next.
        UpdateRelaunch::useDefaults(defaults_.get(), std::string("1.0.0"));
        UpdateRelaunch::relaunching = false;
    }
    void TearDown() override {
        // The model goes first, while everything its environment points to still exists. Its
        // callbacks also write to installed_, which is declared after model_ and would be
        // destroyed before it if the member destructors did this work.
        model_.reset();
        UpdateRelaunch::useDefaults(nullptr, std::nullopt);
        UpdateRelaunch::relaunching = false;
    }

    // A second call in the same test stands for the next run of the app: the model is new, while
    // defaults, clock, telemetry and counters carry over. The old model is destroyed first, so a
    // reference or pointer from an earlier call must not be used afterwards.
    UpdaterModel& makeModel() {
        model_.reset();
        UpdaterModel::Environment environment;
        environment.defaults = defaults_.get();
        environment.clock = &clock_;
        environment.activity = root_ / "control" / "activity.json";
        environment.appActive = [this] { return inFront_; };
        environment.runningApps = &apps_;
        environment.mainWindowOpen = [this] { return windowOpen_; };
        environment.frontmost = [this] { return frontmost_; };
        environment.installedCamera = [this] { return installedCamera_; };
        environment.appVersion = "1.0.0";
        model_ = std::make_unique<UpdaterModel>(std::move(environment));
        model_->lend(&telemetry_);
        model_->isBusy = [this] { return busy_; };
        model_->isCallActive = [this] { return inCall_; };
        model_->swapCamera = [this] { ++swaps_; };
        return *model_;
    }

    // The camera's activity document, its heartbeat at the next policy tick.
    void setCameraInUse(bool inUse) {
        cameraInUse_ = inUse;
        writeActivity();
    }
    // Outside pass() the heartbeat is the current time. Inside it the document is written before
    // the clock moves, so it is dated 60 s ahead: written at 12:00:00 it says 12:01:00, which is
    // the time when the coming tick reads it.
    void writeActivity() {
        const nlohmann::json document = {
            {"active", cameraInUse_},
            {"heartbeatAt", platform::formatInternetDateTime(clock_.now() + (tickAhead_ ? 60s : 0s))}};
        // The temporary stream closes at the end of this statement, so the whole document is on
        // disk before the clock can fire a tick that reads it.
        std::ofstream(root_ / "control" / "activity.json") << document.dump();
    }
    // Moves time on tick by tick, keeping the activity document fresh for each.
    void pass(std::chrono::seconds total) {
        // Time moves in steps of at most 60 s, since one long jump would let the later ticks see
        // an old heartbeat. The last step takes what remains: pass(90s) moves 60 s and then 30 s.
        for (std::chrono::seconds done{0}; done < total; done += 60s) {
            tickAhead_ = true;
            writeActivity();
            clock_.advance(std::min<std::chrono::seconds>(60s, total - done));
        }
        // Dates the document back to the present, so that a direct call after pass(), such as
        // installNow(), also finds a current heartbeat.
        tickAhead_ = false;
        writeActivity();
    }
    // Changing the field is not enough here: activeChanged() tells the model about the moment, and
    // the 1800 s out of front are counted from it.
    void leaveFront() {
        inFront_ = false;
        model_->activeChanged();
    }

    // Builds an update announced at the current virtual time. Both Kind::camera and Kind::required
    // are marked as replacing the camera; a test that needs another combination goes through the
    // delegate instead.
    ReadyUpdate update(const std::string& version, Kind kind, std::optional<std::string> camera = std::nullopt) {
        ReadyUpdate ready;
        ready.version = version;
        ready.kind = kind;
        ready.camera = std::move(camera);
        ready.replacesCamera = kind != Kind::app;
        ready.since = clock_.now();
        // Records the relaunching flag as it stands when the install runs, which shows whether the
        // model set it before or after calling install.
        ready.install = [this, version] { installed_.push_back({version, UpdateRelaunch::relaunching}); };
        return ready;
    }

    // Lists the hold reasons in reporting order with repeats kept, so a comparison checks how
    // often a hold was reported as well as why.
    std::vector<std::string> reasons() const {
        std::vector<std::string> found;
        for (const Event& e : telemetry_.named("update_blocked")) {
            found.push_back(e.properties["reason"].get<std::string>());
        }
        return found;
    }

    platform::testing::TestFolder root_;
    platform::ManualClock clock_;
    std::unique_ptr<platform::Defaults> defaults_;
    EventTelemetry telemetry_;
    OpenApps apps_;
    std::unique_ptr<UpdaterModel> model_;
    // With these starting values the app is in front and neither a call nor the camera is active,
    // so a plain app update is held as "not_idle" and a required one installs at once.
    bool inFront_ = true;
    bool windowOpen_ = true;
    std::optional<std::int32_t> frontmost_ = 4242;
    std::optional<std::string> installedCamera_ = "42";
    bool busy_ = false;
    bool inCall_ = false;
    bool cameraInUse_ = false;
    bool tickAhead_ = false;
    int swaps_ = 0;
    std::vector<std::pair<std::string, bool>> installed_;  // version, relaunching when it ran
};

TEST_F(UpdaterModelTest, AnAppUpdateWaitsWhileTheAppIsInFrontIsOfferedAfterTwoDaysAndInstallsQuietlyOnceAway) {
    UpdaterModel& model = makeModel();
    EXPECT_FALSE(model.policyTimerRunning()) << "no policy timer before a download";
    model.downloaded(update("2.0.0", Kind::app));
    ASSERT_EQ(telemetry_.named("update_ready").size(), 1u);
    EXPECT_EQ(telemetry_.named("update_ready")[0].properties, (nlohmann::json{{"to", "2.0.0"}, {"kind", "app"}}));
    // No activity document has been written yet at this point, and the hold is still "not_idle"
    // rather than "camera_held": a missing document does not count as a camera in use.
    EXPECT_EQ(reasons(), std::vector<std::string>{"not_idle"});
    EXPECT_FALSE(model.ready());

    // Stops one tick short of 172800 s, so the next pass(60s) lands exactly on the limit and shows
    // that the limit itself is enough for the offer.
    pass(172800s - 60s);
    EXPECT_FALSE(model.ready()) << "not offered before two days";
    pass(60s);
    ASSERT_TRUE(model.ready());
    EXPECT_EQ(model.ready()->version, "2.0.0");
    EXPECT_TRUE(installed_.empty());

    leaveFront();
    // 1740 s is 29 ticks out of front; the 30th brings it to 1800 s and installs.
    pass(1740s);
    EXPECT_TRUE(installed_.empty()) << "out of front for less than 1800 s";
    pass(60s);
    ASSERT_EQ(installed_.size(), 1u);
    EXPECT_TRUE(installed_[0].second) << "relaunching is set before the install";
    // The window and frontmost values are those the fixture reports at the install, kept so that
    // the next run can read them from the defaults.
    EXPECT_EQ(defaults_->getJson(UpdateRelaunch::key),
              (nlohmann::json{{"how", "quiet"}, {"from", "1.0.0"}, {"window", true}, {"frontmost", 4242}}));
    EXPECT_FALSE(model.policyTimerRunning());
    // Ten more minutes bring no second install, in keeping with the stopped policy timer.
    pass(600s);
    EXPECT_EQ(installed_.size(), 1u);
}

TEST_F(UpdaterModelTest, ARequiredUpdateIsOfferedAtOnceAndInstallsAsSoonAsTheCameraIsFreeEvenInFront) {
    // The camera has to be busy before the download is announced; otherwise the required update
    // would install inside downloaded() and there would be no offer to look at.
    setCameraInUse(true);
    UpdaterModel& model = makeModel();
    model.downloaded(update("2.0.0", Kind::required, "42"));
    EXPECT_EQ(defaults_->getString(UpdaterModel::requiredCameraKey), "42");
    EXPECT_TRUE(model.cameraRequired());
    ASSERT_TRUE(model.ready()) << "offered at the first evaluation";
    EXPECT_EQ(reasons(), std::vector<std::string>{"camera_held"});
    pass(120s);
    EXPECT_TRUE(installed_.empty());

    // The field is set directly because pass() writes the document anyway. inFront_ is still true,
    // so the install that follows shows that a required update does not wait for the app to leave
    // the front.
    cameraInUse_ = false;
    pass(60s);
    ASSERT_EQ(installed_.size(), 1u);
    EXPECT_EQ(defaults_->getJson(UpdateRelaunch::key)->value("how", ""), "quiet");
}

TEST_F(UpdaterModelTest, TheSameVersionAnnouncedTwiceKeepsCountingFromTheFirst) {
    setCameraInUse(true);
    UpdaterModel& model = makeModel();
    model.downloaded(update("2.0.0", Kind::app));
    pass(7200s);
    model.downloaded(update("2.0.0", Kind::app));
    EXPECT_EQ(telemetry_.named("update_ready").size(), 1u);
    // The second announcement carries a later time of its own, yet the pending update keeps the
    // first one, 7200 s back.
    EXPECT_EQ(model.pending()->since, clock_.now() - 7200s);
    // A new reason reports with the hours counted from the first announcement.
    cameraInUse_ = false;
    pass(60s);
    const std::vector<Event> blocked = telemetry_.named("update_blocked");
    ASSERT_EQ(blocked.size(), 2u);
    EXPECT_EQ(blocked[1].properties["reason"], "not_idle");
    // This tick comes 7260 s after the first announcement, which is 2.0167 hours, while the
    // reported value is exactly 2.0. The event therefore carries a rounded figure, not the raw
    // quotient.
    EXPECT_DOUBLE_EQ(blocked[1].properties["hours_waiting"].get<double>(), 2.0);
}

TEST_F(UpdaterModelTest, LaterWithdrawsTheOfferForTheRunButTheQuietInstallStillApplies) {
    setCameraInUse(true);
    UpdaterModel& model = makeModel();
    model.downloaded(update("1.4", Kind::required));
    ASSERT_TRUE(model.ready());
    pass(600s);
    // Ten minutes after the offer, hence "minutes" 10 in the event below. later() withdraws only
    // the offer; the update stays pending, and the install at the end of the test depends on that.
    model.later();
    EXPECT_FALSE(model.ready());
    const std::vector<Event> choices = telemetry_.named("update_choice");
    ASSERT_EQ(choices.size(), 1u);
    EXPECT_EQ(choices[0].properties, (nlohmann::json{{"choice", "later"}, {"to", "1.4"}, {"minutes", 10}}));
    pass(600s);
    EXPECT_FALSE(model.ready()) << "1.4 is not offered again in this run";
    cameraInUse_ = false;
    pass(60s);
    ASSERT_EQ(installed_.size(), 1u);
    EXPECT_EQ(installed_[0].first, "1.4");
}

TEST_F(UpdaterModelTest, ALaterVersionIsOfferedByTheUsualRuleAfterAnEarlierOneWasPutOff) {
    setCameraInUse(true);
    UpdaterModel& model = makeModel();
    model.downloaded(update("1.4", Kind::required));
    model.later();
    // The version that was put off does not silence the next one, but 1.5 is an ordinary app
    // update and so has to wait its own 172800 s from this announcement. The camera stays busy
    // throughout, which keeps it from being installed meanwhile.
    model.downloaded(update("1.5", Kind::app));
    EXPECT_FALSE(model.ready());
    pass(172800s);
    ASSERT_TRUE(model.ready());
    EXPECT_EQ(model.ready()->version, "1.5");
}

TEST_F(UpdaterModelTest, InstallNowDoesNothingWhileTheCameraIsActiveOrACallRuns) {
    setCameraInUse(true);
    UpdaterModel& model = makeModel();
    model.downloaded(update("2.0.0", Kind::required));
    ASSERT_TRUE(model.ready());
    // Counts events of every name, so the test also notices a choice reported for an install that
    // did not take place.
    const std::size_t sent = telemetry_.events.size();
    model.installNow();
    EXPECT_TRUE(installed_.empty());
    EXPECT_EQ(telemetry_.events.size(), sent);
    EXPECT_TRUE(model.ready());
    EXPECT_FALSE(defaults_->contains(UpdateRelaunch::key));

    // The clock must stand still between freeing the camera and starting the call. A tick in that
    // gap would install the required update by itself.
    setCameraInUse(false);
    inCall_ = true;
    model.installNow();
    EXPECT_TRUE(installed_.empty());
    EXPECT_EQ(telemetry_.events.size(), sent);

}

TEST_F(UpdaterModelTest, InstallNowWithTheCameraFreeReportsTheChoiceAndInstalls) {
    setCameraInUse(true);
    UpdaterModel& model = makeModel();
    model.downloaded(update("2.0.0", Kind::required));
    pass(180s);
    // Frees the camera without moving time, so the install comes from installNow() and not from a
    // tick; the record then says "now" instead of "quiet". The 180 s before it give "minutes" 3.
    setCameraInUse(false);
    windowOpen_ = false;
    // With no frontmost process the record leaves the "frontmost" key out altogether, as the exact
    // comparison below shows.
    frontmost_.reset();
    model.installNow();
    ASSERT_EQ(installed_.size(), 1u);
    EXPECT_EQ(telemetry_.named("update_choice").back().properties,
              (nlohmann::json{{"choice", "now"}, {"to", "2.0.0"}, {"minutes", 3}}));
    EXPECT_EQ(defaults_->getJson(UpdateRelaunch::key),
              (nlohmann::json{{"how", "now"}, {"from", "1.0.0"}, {"window", false}}));
}

TEST_F(UpdaterModelTest, TheSameHoldReportsOncePerDayAndANewReasonAtTheNextEvaluation) {
    UpdaterModel& model = makeModel();
    model.downloaded(update("2.0.0", Kind::app));
    EXPECT_EQ(reasons(), std::vector<std::string>{"not_idle"});
    // The first report came at the announcement. At 86340 s the same reason is still silent, and
    // at 86400 s it is reported again.
    pass(86400s - 60s);
    EXPECT_EQ(reasons().size(), 1u);
    pass(60s);
    EXPECT_EQ(reasons(), (std::vector<std::string>{"not_idle", "not_idle"}));
    inCall_ = true;
    // The hold takes its work from this callback. busy_ is set as well, and the one new report
    // still names the call.
    model.holdWork = [] { return core::UpdateHold::Work{.inCall = true}; };
    busy_ = true;
    pass(60s);
    EXPECT_EQ(reasons(), (std::vector<std::string>{"not_idle", "not_idle", "in_call"}));
    pass(600s);
    EXPECT_EQ(reasons().size(), 3u);
    // The record of what was reported is kept in the defaults together with the version it belongs
    // to.
    const nlohmann::json record = *defaults_->getJson(core::UpdateHold::Record::defaultsKey);
    EXPECT_EQ(record["version"], "2.0.0");
    (void)model;
}

TEST_F(UpdaterModelTest, AnOpenCallAppThatUsedTheCameraHoldsTheSwapUntilItCloses) {
    defaults_->set(UpdaterModel::usedCallAppsKey, nlohmann::json::array({"zoom", "us.zoom.Zoom"}));
    // The remembered list holds a short name and a dotted identifier; here the open process is
    // known by its path and still counts as the call app. The second process is neither regular
    // nor on the list.
    apps_.apps = {process("/opt/zoom/zoom", true), process("/usr/bin/bash", false)};
    UpdaterModel& model = makeModel();
    EXPECT_TRUE(model.callAppOpen());
    model.setCameraWaiting("41");
    ASSERT_EQ(telemetry_.named("camera_update_held").size(), 1u);
    EXPECT_EQ(telemetry_.named("camera_update_held")[0].properties,
              (nlohmann::json{{"from", "41"}, {"to", "42"}, {"minutes", 0}}));
    EXPECT_TRUE(model.policyTimerRunning());
    pass(600s);
    EXPECT_EQ(swaps_, 0);

    // Closing the app sends the model no signal, so the swap starts at the next policy tick.
    apps_.apps.erase(apps_.apps.begin());
    pass(60s);
    EXPECT_EQ(swaps_, 1);
    EXPECT_EQ(model.swapHow(), "no_call_app");
    // The fixture's swapCamera only counts calls, so from the model's side the swap stays under
    // way until setCameraWaiting(std::nullopt) reports that nothing waits any more.
    pass(600s);
    EXPECT_EQ(swaps_, 1) << "a swap under way is not started again";

    model.setCameraWaiting(std::nullopt);
    const std::vector<Event> installed = telemetry_.named("camera_update_installed");
    ASSERT_EQ(installed.size(), 1u);
    // The minutes run from the start of the wait to its end: 600 s held, 60 s until the swap and
    // 600 s under way make 1260 s, or 21 minutes.
    EXPECT_EQ(installed[0].properties,
              (nlohmann::json{{"from", "41"}, {"to", "42"}, {"how", "no_call_app"}, {"minutes", 21}}));
    EXPECT_FALSE(defaults_->contains(UpdaterModel::cameraWaitingKey));
    EXPECT_FALSE(model.policyTimerRunning());
    EXPECT_EQ(model.swapHow(), std::nullopt);
}

TEST_F(UpdaterModelTest, ARequiredCameraIsNotHeldByAnOpenCallApp) {
    defaults_->set(UpdaterModel::usedCallAppsKey, nlohmann::json::array({"us.zoom.Zoom"}));
    // The required camera equals the installed one, "42", which lifts the hold for the call app.
    // The swap then starts inside setCameraWaiting(), without a tick.
    defaults_->set(UpdaterModel::requiredCameraKey, "42");
    apps_.apps = {process("us.zoom.Zoom", true)};
    UpdaterModel& model = makeModel();
    model.setCameraWaiting("41");
    EXPECT_EQ(swaps_, 1);
    EXPECT_EQ(model.swapHow(), "required");
}

TEST_F(UpdaterModelTest, TheCameraWaitIsReportedOnceAndARelaunchKeepsItsStart) {
    UpdaterModel* model = &makeModel();
    // A busy camera keeps the swap from starting, so the wait is still open when the next run
    // begins.
    setCameraInUse(true);
    model->setCameraWaiting("41");
    model->setCameraWaiting("41");
    EXPECT_EQ(telemetry_.named("camera_update_held").size(), 1u);
    pass(300s);
    // The wait's start is read back from the defaults: the new run reports the hold once more, but
    // with the 300 s already waited, 5 minutes, instead of 0.
    model = &makeModel();  // the next run
    model->setCameraWaiting("41");
    const std::vector<Event> held = telemetry_.named("camera_update_held");
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[1].properties["minutes"], 5);
}

TEST_F(UpdaterModelTest, ASwapThatCompletesInALaterRunReportsHowLaunch) {
    UpdaterModel* model = &makeModel();
    setCameraInUse(true);
    model->setCameraWaiting("41");
    pass(1200s);
    model = &makeModel();
    // This model has started no swap, so there is no reason to report other than "launch". The old
    // camera "41" and the start 1200 s earlier come from the stored wait.
    model->cameraWentIn();
    const std::vector<Event> installed = telemetry_.named("camera_update_installed");
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(installed[0].properties,
              (nlohmann::json{{"from", "41"}, {"to", "42"}, {"how", "launch"}, {"minutes", 20}}));
    EXPECT_FALSE(defaults_->contains(UpdaterModel::cameraWaitingKey));
    // The first call removed the stored wait, so a repeated one finds nothing to report.
    model->cameraWentIn();
    EXPECT_EQ(telemetry_.named("camera_update_installed").size(), 1u);
}

TEST_F(UpdaterModelTest, APackageManagedInstallOffersTheCheckAndSaysWhoUpdatesIt) {
    // No feed: the package manager updates this install.
    UpdaterModel& model = makeModel();
    ASSERT_FALSE(model.controller().updater().updatesThemselves());
    EXPECT_TRUE(model.canCheckForUpdates());
    // The check stays available without a feed; its answer is the note text for the user instead
    // of a search.
    EXPECT_EQ(model.checkForUpdates(), std::string(UpdaterModel::packageManagedNote));
}

TEST_F(UpdaterModelTest, AScheduledCheckIsRefusedDuringACallWhileAUserCheckRuns) {
    UpdaterModel& model = makeModel();
    inCall_ = true;
    // A returned error means the check is refused and an empty optional means it may run, so
    // EXPECT_TRUE on the result below stands for a refusal.
    const std::optional<UpdateError> refused = model.delegate().mayPerformCheck(UpdateCheck::scheduledBackground);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->domain, "dorediz.Updater");
    EXPECT_EQ(refused->code, 1);
    EXPECT_EQ(refused->description, "Postponing the scheduled update check: a call is in progress.");
    EXPECT_FALSE(model.delegate().mayPerformCheck(UpdateCheck::userInitiated));
    inCall_ = false;
    // A camera in use refuses a scheduled check just as a call does, even though isCallActive now
    // answers false.
    setCameraInUse(true);
    EXPECT_TRUE(model.delegate().mayPerformCheck(UpdateCheck::scheduledBackground));
    setCameraInUse(false);
    EXPECT_FALSE(model.delegate().mayPerformCheck(UpdateCheck::scheduledBackground));
}

TEST_F(UpdaterModelTest, TheRelaunchWaitsForTheCallAndResumesAtTheFirstTickAfterIt) {
    UpdaterModel& model = makeModel();
    inCall_ = true;
    std::vector<bool> resumed;
    // The callback notes the relaunching flag at the moment it resumes; the flag has to stay false
    // during the wait and be true by then.
    EXPECT_TRUE(model.delegate().shouldPostponeRelaunch({}, [&] { resumed.push_back(UpdateRelaunch::relaunching); }));
    EXPECT_FALSE(UpdateRelaunch::relaunching);
    clock_.advance(90s);
    EXPECT_TRUE(resumed.empty());
    inCall_ = false;
    // Three ticks passed during the call, at 30, 60 and 90 s. The call's end triggers nothing by
    // itself: 119 s is still too early, and the tick at 120 s resumes the relaunch.
    clock_.advance(29s);
    EXPECT_TRUE(resumed.empty()) << "not before the next 30 s tick";
    clock_.advance(1s);
    EXPECT_EQ(resumed, std::vector<bool>{true});
    clock_.advance(120s);
    EXPECT_EQ(resumed.size(), 1u);
    EXPECT_FALSE(model.delegate().relaunchPostponed());

    UpdateRelaunch::relaunching = false;
    // With no call the answer is false, so the caller goes on by itself and the callback is not
    // needed; the flag is set all the same.
    EXPECT_FALSE(model.delegate().shouldPostponeRelaunch({}, [] {}));
    EXPECT_TRUE(UpdateRelaunch::relaunching);
}

TEST_F(UpdaterModelTest, TheInstallAnnouncementRecordsAQuitOnlyForAnInstallTheModelDidNotStart) {
    UpdaterModel& model = makeModel();
    model.delegate().willInstall({});
    // The window is recorded as false although windowOpen_ is true, and no frontmost process is
    // stored: an install on quit does not take these from the fixture as a quiet install does.
    EXPECT_EQ(defaults_->getJson(UpdateRelaunch::key),
              (nlohmann::json{{"how", "quit"}, {"from", "1.0.0"}, {"window", false}}));

    defaults_->remove(UpdateRelaunch::key);
    setCameraInUse(false);
    // With the camera free the required update installs inside downloaded(), which writes a
    // "quiet" record. The announcement after it must leave that record as it is.
    model.downloaded(update("2.0.0", Kind::required));
    ASSERT_EQ(installed_.size(), 1u);
    model.delegate().willInstall({});
    EXPECT_EQ(defaults_->getJson(UpdateRelaunch::key)->value("how", ""), "quiet");
}

TEST_F(UpdaterModelTest, TheInstallOnQuitAnnouncementHandsTheModelAReadyUpdate) {
    // Each case pairs an item's properties with the kind and camera flag expected for it, given
    // the installed camera "42". A missing or non-text camera counts as a replacement, and
    // critical decides the kind but leaves the camera flag alone.
    struct Case {
        const char* what;
        nlohmann::json properties;
        bool critical;
        Kind kind;
        bool replacesCamera;
    };
    const std::vector<Case> cases = {
        {"the installed camera", {{"dorediz:camera", "42"}}, false, Kind::app, false},
        {"a newer camera", {{"dorediz:camera", "43"}}, false, Kind::camera, true},
        {"no camera named", nlohmann::json::object(), false, Kind::camera, true},
        {"a camera that is no text", {{"dorediz:camera", 43}}, false, Kind::camera, true},
        {"critical with the installed camera", {{"dorediz:camera", "42"}}, true, Kind::required, false},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpdaterModel& model = makeModel();
        // Keeps even the required case pending, so that pending() can be inspected after the
        // announcement.
        setCameraInUse(true);
        UpdateItem item;
        item.displayVersion = "2.0." + std::to_string(++round);
        item.properties = c.properties;
        item.critical = c.critical;
        bool installCalled = false;
        EXPECT_TRUE(model.delegate().willInstallOnQuit(item, [&] { installCalled = true; }));
        ASSERT_TRUE(model.pending());
        EXPECT_EQ(model.pending()->version, item.displayVersion);
        EXPECT_EQ(model.pending()->kind, c.kind);
        EXPECT_EQ(model.pending()->replacesCamera, c.replacesCamera);
        EXPECT_EQ(model.pending()->since, clock_.now());
        // The pending install has to lead to the callback that came with the announcement. That
        // callback refers to a local of this round, so it is called here while the local still
        // exists.
        model.pending()->install();
        EXPECT_TRUE(installCalled);
    }
    // The activity document still says the camera is active from the last round, yet without a
    // model this delegate reports no call.
    UpdaterDelegate orphan(root_ / "control" / "activity.json", clock_);
    EXPECT_FALSE(orphan.willInstallOnQuit({}, [] {})) << "no model, no answer";
    EXPECT_FALSE(orphan.isCallInProgress());
}

}  // namespace
}  // namespace dorediz::upkeep
