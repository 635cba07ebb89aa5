// The updater against the update stand-in over HTTPS: feeds read, archives downloaded and
// checked, installed by the real tar; faults of every kind leave nothing unpacked.
#include <gtest/gtest.h>

#include <unistd.h>

#include "dorediz/Upkeep/UpdateFramework.h"
#include "dorediz/Upkeep/tests/UpdateTesting.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"
#include "tools/update-standin/UpdateStandin.h"

namespace dorediz::upkeep {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::spinUntil;
using tools::UpdateStandin;
using Fault = UpdateStandin::Fault;

// The app's side of the questions, answered as each test sets.
struct AnsweringDelegate final : UpdaterDelegateProtocol {
    // Refused checks are recorded too, so the schedule test can count when the updater asked,
    // whatever the answer was.
    std::vector<UpdateCheck> asked;
    // Used for scheduled checks only; mayPerformCheck lets a check the user asked for through even
    // while this is set.
    std::optional<UpdateError> refuse;
    std::vector<UpdateItem> announced;
    // Kept from the latest announcement. Nothing is installed until a test calls it.
    std::function<void()> installNow;
    std::vector<std::string> installing;
    bool postpone = false;
    // Filled at each relaunch question, whatever the answer. Tests call it only after postponing,
    // since otherwise the updater relaunches without it.
    std::function<void()> resume;

    std::optional<UpdateError> mayPerformCheck(UpdateCheck check) override {
        asked.push_back(check);
        return check == UpdateCheck::scheduledBackground ? refuse : std::nullopt;
    }
    bool willInstallOnQuit(const UpdateItem& item, std::function<void()> install) override {
        announced.push_back(item);
        installNow = std::move(install);
        return true;
    }
    void willInstall(const UpdateItem& item) override { installing.push_back(item.displayVersion); }
    bool shouldPostponeRelaunch(const UpdateItem&, std::function<void()> go) override {
        resume = std::move(go);
        return postpone;
    }
};

// An updater of `standin`'s feed, running 1.0.0, keeping its files in `root`.
SoftwareUpdater::Environment environmentFor(const UpdateStandin& standin, const fs::path& root,
                                            platform::ManualClock& clock, std::vector<std::string>& log) {
    SoftwareUpdater::Environment environment;
    environment.feed = QUrl(QString::fromStdString(standin.feedURL()));
    environment.publicKeyPEM = standin.publicKeyPEM();
    environment.extraCaPEM = standin.caPEM();
    environment.downloads = root / "cache" / "updates";
    environment.appsRoot = root / "app";
    environment.runningVersion = "1.0.0";
    // The clock is held by pointer and the log by reference, so both have to outlive any updater
    // made from this environment.
    environment.clock = &clock;
    environment.log = [&log](const std::string& line) { log.push_back(line); };
    return environment;
}

class UpdateFrameworkTest : public ::testing::Test {
  protected:
    fs::path archiveOf(const std::string& version, const std::string& camera, std::size_t padding = 0) {
        return testing::makeArchive(root_.path(), version, camera, padding);
    }

    // The updater belongs to controller_, so the reference holds only until the next call replaces
    // it. Tests do not call start() on it; the schedule already runs when this returns.
    SoftwareUpdater& makeUpdater(bool withFeed = true) {
        SoftwareUpdater::Environment environment = environmentFor(standin_, root_.path(), clock_, log_);
        if (!withFeed) {
            environment.feed = QUrl();
        }
        environment.relaunch = [this](const fs::path& executable) { relaunched_.push_back(executable); };
        controller_ = std::make_unique<StandardUpdaterController>(std::move(environment), &delegate_);
        return controller_->updater();
    }

    // Runs a check to its end.
    void check(SoftwareUpdater& updater, UpdateCheck kind = UpdateCheck::userInitiated) {
        kind == UpdateCheck::userInitiated ? updater.checkForUpdates() : updater.checkForUpdatesInBackground();
        ASSERT_TRUE(spinUntil([&] { return updater.canCheckForUpdates(); }, 30s)) << "the check did not end";
    }

    std::vector<std::string> downloads() const {
        std::vector<std::string> names;
        // With the error code, a folder that does not exist yet gives an empty list instead of an
        // exception.
        std::error_code ignored;
        for (const fs::directory_entry& entry : fs::directory_iterator(root_ / "cache" / "updates", ignored)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    bool logSays(const std::string& words) const {
        return std::any_of(log_.begin(), log_.end(), [&](const std::string& line) { return line.find(words) != std::string::npos; });
    }

    platform::testing::TestFolder root_;
    platform::ManualClock clock_;
    UpdateStandin standin_;
    AnsweringDelegate delegate_;
    // Declared after clock_ and delegate_, which it points to, so it is destroyed before them.
    std::unique_ptr<StandardUpdaterController> controller_;
    std::vector<fs::path> relaunched_;
    std::vector<std::string> log_;
};

TEST_F(UpdateFrameworkTest, AVerifiedDownloadIsAnnouncedThenInstallsAndRelaunchesTheNewTree) {
    // The fields are the version, the archive, whether the update is critical, the camera number
    // and, where given, the fault to serve.
    standin_.publish({"2.0.0", archiveOf("2.0.0", "42"), true, "42"});
    SoftwareUpdater& updater = makeUpdater();
    EXPECT_TRUE(updater.canCheckForUpdates());
    check(updater);
    ASSERT_EQ(delegate_.announced.size(), 1u);
    const UpdateItem& item = delegate_.announced[0];
    EXPECT_EQ(item.displayVersion, "2.0.0");
    EXPECT_TRUE(item.critical);
    EXPECT_EQ(item.properties.value("dorediz:camera", ""), "42");
    EXPECT_EQ(downloads(), std::vector<std::string>{"2.0.0.tar"});
    // The check ends with the archive in the downloads folder. Unpacking belongs to the install
    // action.
    EXPECT_FALSE(fs::exists(root_ / "app")) << "nothing is unpacked before the app says so";

    // The action tells the delegate and closes the updater to new checks before it returns, which
    // is why the next two lines do not wait. The relaunch comes later, through the event loop.
    delegate_.installNow();
    EXPECT_EQ(delegate_.installing, std::vector<std::string>{"2.0.0"});
    EXPECT_FALSE(updater.canCheckForUpdates());
    ASSERT_TRUE(spinUntil([&] { return !relaunched_.empty(); }, 30s));
    // The relaunch names the version's own folder, not the path through `current`.
    EXPECT_EQ(relaunched_, std::vector<fs::path>{root_ / "app" / "2.0.0" / "bin" / "dorediz"});
    EXPECT_EQ(fs::read_symlink(root_ / "app" / "current"), "2.0.0");
}

TEST_F(UpdateFrameworkTest, APostponedRelaunchWaitsForTheResumeAction) {
    standin_.publish({"2.0.0", archiveOf("2.0.0", "42"), false, "42"});
    delegate_.postpone = true;
    SoftwareUpdater& updater = makeUpdater();
    check(updater);
    ASSERT_TRUE(delegate_.installNow);
    delegate_.installNow();
    // By the time the app is asked about the relaunch, the new tree is in place and `current`
    // already points to it; only the relaunch is held back.
    ASSERT_TRUE(spinUntil([&] { return static_cast<bool>(delegate_.resume); }, 30s));
    EXPECT_TRUE(relaunched_.empty());
    EXPECT_EQ(fs::read_symlink(root_ / "app" / "current"), "2.0.0");
    // Resuming relaunches within the call, so the count is right without spinning the loop.
    delegate_.resume();
    EXPECT_EQ(relaunched_.size(), 1u);
}

TEST_F(UpdateFrameworkTest, AnythingWrongWithTheFeedOrTheArchiveLeavesNothingDownloadedOrUnpacked) {
    struct Case {
        Fault fault;
        const char* logged;
    };
    // The logged words tie each fault to its own check. Without them a case would also pass if the
    // updater had given up for some other reason.
    const std::vector<Case> cases = {
        {Fault::status500, "status 500"},
        {Fault::notJSON, "not a JSON object"},
        {Fault::noSignature, "is not signed"},
        {Fault::wrongSignature, "signature does not match"},
        {Fault::wrongSHA256, "SHA-256 does not match"},
        {Fault::truncated, "refused"},
    };
    const fs::path archive = archiveOf("2.0.0", "42", 600000);
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        UpdateStandin standin;
        // The versions run from 2.0.1 to 2.0.6, so nothing from an earlier round can be taken for
        // this one's. The archive inside stays the same.
        const std::string version = "2.0." + std::to_string(++round);
        standin.publish({version, archive, false, "42", c.fault});
        log_.clear();
        // This updater is built without the controller, so setting the delegate and starting it
        // are done by hand. No relaunch action is set, since no case gets as far as installing.
        SoftwareUpdater updater(environmentFor(standin, root_.path(), clock_, log_));
        updater.setDelegate(&delegate_);
        updater.start();
        check(updater);
        EXPECT_TRUE(delegate_.announced.empty());
        EXPECT_TRUE(downloads().empty()) << "the download is deleted";
        EXPECT_FALSE(fs::exists(root_ / "app"));
        EXPECT_TRUE(logSays(c.logged)) << (log_.empty() ? "" : log_.back());
        // A failed check must leave the updater ready for the next one.
        EXPECT_TRUE(updater.canCheckForUpdates());
    }
}

TEST_F(UpdateFrameworkTest, ASignedArchiveWhoseEntriesClimbOutIsRefusedBeforeUnpacking) {
    const fs::path hostile = root_ / "hostile.tar";
    testing::writeTar(hostile, {{"bin/", '5'}, {"bin/dorediz", '0', "", "#!/bin/sh\n"}, {"../../escaped", '0', "", "x"}});
    // No fault is asked for, so the signature and digest are right for these bytes. What gets the
    // archive refused is its content, looked at before the app hears of the update.
    standin_.publish({"2.0.0", hostile, true, "42"});
    SoftwareUpdater& updater = makeUpdater();
    check(updater);
    EXPECT_TRUE(delegate_.announced.empty());
    EXPECT_TRUE(downloads().empty());
    EXPECT_FALSE(fs::exists(root_ / "app"));
    EXPECT_TRUE(logSays("climbs out"));
}

TEST_F(UpdateFrameworkTest, ASlowArchiveArrivesWholeAndAnAnnouncedOneIsNotFetchedAgain) {
    // The pause stretches the transfer so that the archive arrives over many turns of the event
    // loop.
    standin_.setSlowPause(2ms);
    standin_.publish({"2.0.0", archiveOf("2.0.0", "42", 300000), false, "42", Fault::slow});
    SoftwareUpdater& updater = makeUpdater();
    check(updater);
    ASSERT_EQ(delegate_.announced.size(), 1u);
    // The second check reads the feed again but finds the archive already downloaded: two requests
    // for the feed, one for the archive, two announcements.
    check(updater);
    EXPECT_EQ(delegate_.announced.size(), 2u) << "announced again at the next check";
    EXPECT_EQ(standin_.count("/archives/2.0.0.tar"), 1u);
    EXPECT_EQ(standin_.count("/feed.json"), 2u);
}

// One version is older and one equal to the running 1.0.0. Both are marked critical, which must
// not make them count as newer.
TEST_F(UpdateFrameworkTest, ChecksFindNothingNewerThanTheRunningVersion) {
    standin_.publish({"0.9.0", archiveOf("0.9.0", "41"), true, "41"});
    standin_.publish({"1.0.0", archiveOf("1.0.0", "41"), true, "41"});
    SoftwareUpdater& updater = makeUpdater();
    check(updater);
    EXPECT_TRUE(delegate_.announced.empty());
    EXPECT_EQ(standin_.count("/archives/1.0.0.tar"), 0u);
    EXPECT_TRUE(logSays("1.0.0 is the newest version"));
}

TEST_F(UpdateFrameworkTest, ARefusedScheduledCheckFetchesNothingWhileAUserCheckRuns) {
    standin_.publish({"2.0.0", archiveOf("2.0.0", "42"), false, "42"});
    delegate_.refuse = UpdateError{"dorediz.Updater", 1, "Postponing the scheduled update check: a call is in progress."};
    SoftwareUpdater& updater = makeUpdater();
    // The refusal comes within the call, before any request is sent, so the state can be checked
    // at once without waiting.
    updater.checkForUpdatesInBackground();
    EXPECT_TRUE(updater.canCheckForUpdates());
    EXPECT_EQ(standin_.count("/feed.json"), 0u);
    EXPECT_TRUE(logSays("a call is in progress"));
    // The refusal is still set here; the check goes through because the user asked for it.
    check(updater, UpdateCheck::userInitiated);
    EXPECT_EQ(standin_.count("/feed.json"), 1u);
    EXPECT_EQ(delegate_.announced.size(), 1u);
}

TEST_F(UpdateFrameworkTest, TheScheduleChecksAMinuteAfterStartThenEverySixHours) {
    SoftwareUpdater& updater = makeUpdater();
    (void)updater;
    // Time passes only through advance, so the edges can be hit exactly: nothing after 59 seconds,
    // the first check at 60.
    clock_.advance(59s);
    EXPECT_TRUE(delegate_.asked.empty());
    clock_.advance(1s);
    EXPECT_EQ(delegate_.asked, std::vector<UpdateCheck>{UpdateCheck::scheduledBackground});
    // The check itself uses the real network and needs the event loop to finish. The manual clock
    // stands still meanwhile, so the six hours below still count from the moment the check began.
    ASSERT_TRUE(spinUntil([&] { return updater.canCheckForUpdates(); }, 30s));
    clock_.advance(6h - 1s);
    EXPECT_EQ(delegate_.asked.size(), 1u);
    clock_.advance(1s);
    EXPECT_EQ(delegate_.asked.size(), 2u);
    ASSERT_TRUE(spinUntil([&] { return updater.canCheckForUpdates(); }, 30s));
}

TEST_F(UpdateFrameworkTest, WithoutAFeedTheUpdaterNeverChecks) {
    standin_.publish({"2.0.0", archiveOf("2.0.0", "42"), false, "42"});
    SoftwareUpdater& updater = makeUpdater(false);
    // Called directly and not through check(), which would wait for a readiness that never comes.
    updater.checkForUpdates();
    // Seven hours pass both the first minute and the six-hour mark, so neither scheduled check may
    // have asked the delegate.
    clock_.advance(7h);
    EXPECT_FALSE(updater.canCheckForUpdates());
    EXPECT_TRUE(delegate_.asked.empty());
    EXPECT_EQ(standin_.count("/feed.json"), 0u);
}

TEST(UpdateFeed, ItemsMissingWhatMakesThemSafeAreLeftOut) {
    const std::string good = R"({"version": "2.0.0", "url": "https://127.0.0.1:1/a.tar", "length": 10,
        "sha256": "0000000000000000000000000000000000000000000000000000000000000000", "signature": "c2ln"})";
    struct Case {
        const char* what;
        std::string item;
        bool kept;
    };
    // The value is parsed as JSON, so a string has to bring its own quotes while a number such as
    // -1 does not. Each case changes one field of the good item, and that field alone decides the
    // outcome.
    const auto with = [&](const std::string& key, const std::string& value) {
        nlohmann::json item = nlohmann::json::parse(good);
        item[key] = nlohmann::json::parse(value);
        return item.dump();
    };
    const std::vector<Case> cases = {
        {"a complete item", good, true},
        {"no signature", with("signature", R"("")"), false},
        {"a short digest", with("sha256", R"("abc")"), false},
        {"a plain http address elsewhere", with("url", R"("http://example.com/a.tar")"), false},
        {"a file address", with("url", R"("file:///etc/passwd")"), false},
        {"a version that climbs", with("version", R"("../../x")"), false},
        {"a negative length", with("length", "-1"), false},
        {"a zero length", with("length", "0"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        std::vector<std::string> skipped;
        // A bad item does not spoil the feed: the parse succeeds, the item is missing from the
        // list and one entry in skipped accounts for it.
        const auto items = UpdateItem::parseFeed(R"({"items": [)" + c.item + "]}", &error, &skipped);
        ASSERT_TRUE(items);
        EXPECT_EQ(items->size(), c.kept ? 1u : 0u);
        EXPECT_EQ(skipped.size(), c.kept ? 0u : 1u);
    }
    std::string error;
    // Here the feed as a whole cannot be read, broken JSON first and then `items` that is no list,
    // so there is no result at all instead of an empty one.
    EXPECT_FALSE(UpdateItem::parseFeed("[1, 2", &error));
    EXPECT_FALSE(UpdateItem::parseFeed(R"({"items": 3})", &error));
    EXPECT_FALSE(UpdateItem::parseFeed(std::string(UpdateItem::maxFeedBytes + 1, ' '), &error));
}

TEST(UpdateFeed, VersionsCompareNumberByNumber) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // As text "1.10" would come before "1.9"; as numbers 10 is greater than 9. When the shared
    // numbers are equal the longer version is the greater, so 2.0.0 is above 2.0. The result has
    // to be exactly 1, 0 or -1, not just the right sign.
    for (const Case& c : std::vector<Case>{{"1.10", "1.9", 1}, {"2.0.0", "2.0", 1}, {"1.0.0", "1.0.0", 0},
                                           {"1.4", "1.5", -1}}) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(UpdateItem::compareVersions(c.a, c.b), c.order);
    }
}

}  // namespace
}  // namespace dorediz::upkeep
