#include <gtest/gtest.h>

#include "dorediz/Camera/ConsumerNames.h"
#include "dorediz/Camera/UsedCallApps.h"
#include "dorediz/Camera/tests/CameraTesting.h"
#include "dorediz/Model/DesktopRunningApps.h"

namespace dorediz::camera {
namespace {

using platform::testing::eventually;
using platform::testing::TestWindow;
using testing::Scratch;

core::ActivityClient signed_(const std::string& id) { return core::ActivityClient{0, id}; }

core::ActivityState activeWith(std::vector<core::ActivityClient> clients) {
    core::ActivityState state;
    state.active = true;
    state.clientCount = int(clients.size());
    state.clients = std::move(clients);
    return state;
}

class DesktopNamesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing::hasWindowManager()) {
            GTEST_SKIP() << "needs Xvfb with a window manager";
        }
        windows_ = std::make_unique<platform::WindowList>();
        platform::RunningApplications::Options options;
        options.windows = windows_.get();
        options.entryFolders = {scratch.path() / "no-entries"};
        apps = std::make_unique<model::DesktopRunningApps>(options);
    }
    Scratch scratch;
    std::unique_ptr<platform::WindowList> windows_;
    std::unique_ptr<model::DesktopRunningApps> apps;
};

TEST_F(DesktopNamesTest, AnUnknownSigningIDTakesTheIdentityAndNameOfTheWindowsProcess) {
    const auto program = scratch.copy(DOREDIZ_X11_WINDOW, "Meeter", "meeter");
    TestWindow window({"--size", "200x100"}, QString::fromStdString(program.string()));
    ASSERT_NE(window.id(), 0u);
    const core::ActivityClient client{window.pid(), std::string("unknown")};
    ASSERT_TRUE(eventually([&] { return apps->app(window.pid()) && apps->app(window.pid())->regular; }));
    EXPECT_EQ(ConsumerNames::bundleID(client, apps.get()), program.string());
    EXPECT_EQ(ConsumerNames::displayName(client, apps.get()), "meeter");
    EXPECT_EQ(ConsumerNames::unmappedAppName(client, apps.get()), "meeter");
}

TEST_F(DesktopNamesTest, AHelperIsNamedAfterTheApplicationWhoseFolderHoldsIt) {
    const auto program = scratch.copy(DOREDIZ_X11_WINDOW, "Studio", "studio");
    TestWindow window({"--size", "200x100"}, QString::fromStdString(program.string()));
    ASSERT_NE(window.id(), 0u);
    ASSERT_TRUE(eventually([&] { return apps->app(window.pid()) && apps->app(window.pid())->regular; }));
    testing::Running inside(scratch.copy("/bin/sleep", "Studio/helpers", "studio-helper"), {"60"});
    testing::Running outside(scratch.copy("/bin/sleep", "Elsewhere", "lone-helper"), {"60"});
    // A neighbour whose folder only starts with the same letters holds nothing.
    testing::Running neighbour(scratch.copy("/bin/sleep", "Studio2", "near-helper"), {"60"});
    ASSERT_TRUE(eventually([&] { return apps->app(inside.pid()) && apps->app(neighbour.pid()); }));
    EXPECT_EQ(ConsumerNames::unmappedAppName({inside.pid(), std::nullopt}, apps.get()), "studio");
    EXPECT_EQ(ConsumerNames::unmappedAppName({outside.pid(), std::nullopt}, apps.get()), std::nullopt);
    EXPECT_EQ(ConsumerNames::unmappedAppName({neighbour.pid(), std::nullopt}, apps.get()), std::nullopt);
}

TEST(ConsumerNamesTest, NamesOfMappedUnknownAndGoneClients) {
    struct Case {
        const char* label;
        core::ActivityClient client;
        std::optional<std::string> name;
        std::optional<std::string> unmapped;
    };
    const Case cases[] = {
        {"mapped", signed_("us.zoom.xos"), "Zoom", std::nullopt},
        {"unknown identity", signed_("com.example.Recorder"), "Recorder", std::nullopt},
        {"no identity", {0, std::nullopt}, std::nullopt, std::nullopt},
        {"negative pid", {-4, std::string("unknown")}, std::nullopt, std::nullopt},
        {"gone pid", {0x3fffffff, std::nullopt}, std::nullopt, std::nullopt},
    };
    model::DesktopRunningApps apps;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ConsumerNames::displayName(c.client, &apps), c.name);
        EXPECT_EQ(ConsumerNames::unmappedAppName(c.client, &apps), c.unmapped);
    }
    // A 4,000-character identity is carried, not trusted into anything larger.
    const std::string huge(4000, 'a');
    EXPECT_EQ(ConsumerNames::bundleID(signed_(huge), &apps), huge);
    EXPECT_TRUE(ConsumerNames::displayName(signed_(huge), &apps));
}

TEST(ConsumerNamesTest, CanonicalConsumerAndSummaryFollowTheClients) {
    const std::optional<std::string> none;
    struct Case {
        const char* label;
        core::ActivityState state;
        std::optional<std::string> keeping;
        std::optional<std::string> consumer;
        std::optional<std::string> summary;
    };
    core::ActivityState inactive;
    core::ActivityState counted = activeWith({});
    counted.clientCount = 2;
    const Case cases[] = {
        {"inactive", inactive, none, none, none},
        {"kept call app still streams", activeWith({signed_("chromium"), signed_("us.zoom.Zoom")}), "Zoom",
         "Zoom", "In use by Chromium +1 more"},
        {"first call app", activeWith({signed_("com.example.Tool"), signed_("chromium")}), none, "Chromium",
         "In use by Tool +1 more"},
        {"kept app gone", activeWith({signed_("chromium")}), "Zoom", "Chromium", "In use by Chromium"},
        {"only a recorder", activeWith({signed_("com.apple.QuickTimePlayerX")}), none, none,
         "In use by QuickTime Player"},
        {"recorder then unknown", activeWith({signed_("obs"), signed_("com.example.Tool")}), none,
         "com.example.Tool", "In use by OBS Studio +1 more"},
        {"first has no name", activeWith({{0, std::nullopt}, signed_("us.zoom.xos")}), none, "Zoom", "In use"},
        {"counted without a list", counted, none, none, "In use"},
        {"active, nobody", activeWith({}), none, none, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ConsumerNames::canonicalConsumer(c.state, c.keeping, nullptr), c.consumer);
        EXPECT_EQ(ConsumerNames::summary(c.state, nullptr), c.summary);
    }
}

TEST(ConsumerNamesTest, FeedIssueNamesEachStreamProblem) {
    struct Case {
        std::optional<std::string> status;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"no-camera", "No camera found. Connect a camera and dorediz will resume."},
        {"camera-permission-denied",
         "Camera access is off. Check that your account may use the camera device, then dorediz will resume."},
        {"camera-busy", "Your camera is in use by another app. dorediz will resume when it's free."},
        {"capture-failure", "Camera feed interrupted. dorediz is reconnecting."},
        {"live", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status.value_or("none"));
        core::ActivityState state = activeWith({});
        state.streamStatus = c.status;
        EXPECT_EQ(ConsumerNames::feedIssue(state), c.text);
        state.active = false;
        EXPECT_EQ(ConsumerNames::feedIssue(state), std::nullopt);
    }
}

class UsedCallAppsTest : public ::testing::Test {
  protected:
    Scratch scratch;
    platform::Defaults defaults{"test.camera", scratch.path()};
};

TEST_F(UsedCallAppsTest, SeedOnceWritesTheTourAppsOnlyWhileTheKeyIsAbsent) {
    UsedCallApps::seedOnce(defaults, {model::CallApp::zoom, model::CallApp::teams});
    EXPECT_EQ(UsedCallApps::stored(defaults),
              (std::vector<std::string>{"com.microsoft.teams", "com.microsoft.teams2", "us.zoom.xos"}));
    struct Case {
        const char* label;
        nlohmann::json stored;
    };
    const Case cases[] = {
        {"empty list", nlohmann::json::array()},
        {"numbers", nlohmann::json::array({1, 2})},
        {"dictionary", nlohmann::json::object({{"a", "b"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        defaults.set(UsedCallApps::key, c.stored);
        UsedCallApps::seedOnce(defaults, {model::CallApp::meet});
        EXPECT_EQ(defaults.getJson(UsedCallApps::key), c.stored);
    }
}

TEST_F(UsedCallAppsTest, NoteStoresTheBrowserForItsHelperAndWritesNothingNew) {
    UsedCallApps::note(defaults, {signed_("com.example.Tool")}, nullptr);
    EXPECT_FALSE(defaults.contains(UsedCallApps::key));
    UsedCallApps::note(defaults, {signed_("com.google.Chrome.helper"), signed_("com.example.Tool")}, nullptr);
    EXPECT_EQ(UsedCallApps::stored(defaults), (std::vector<std::string>{"com.google.Chrome"}));
    // Out of order on purpose: a rewrite would sort it.
    const nlohmann::json unsorted = nlohmann::json::array({"us.zoom.xos", "com.google.Chrome"});
    defaults.set(UsedCallApps::key, unsorted);
    UsedCallApps::note(defaults, {signed_("us.zoom.xos"), signed_("com.google.Chrome")}, nullptr);
    EXPECT_EQ(defaults.getJson(UsedCallApps::key), unsorted);
    // Numbers or a dictionary read as an empty list.
    defaults.set(UsedCallApps::key, nlohmann::json::object({{"us.zoom.xos", 1}}));
    UsedCallApps::note(defaults, {signed_("us.zoom.xos")}, nullptr);
    EXPECT_EQ(UsedCallApps::stored(defaults), (std::vector<std::string>{"us.zoom.xos"}));
}

TEST_F(UsedCallAppsTest, TheListStopsGrowingAtItsBound) {
    std::vector<core::ActivityClient> clients;
    nlohmann::json many = nlohmann::json::array();
    for (std::size_t i = 0; i < UsedCallApps::maxEntries; ++i) {
        many.push_back("app." + std::to_string(i));
    }
    defaults.set(UsedCallApps::key, many);
    UsedCallApps::note(defaults, {signed_("zoom")}, nullptr);
    EXPECT_EQ(UsedCallApps::stored(defaults).size(), UsedCallApps::maxEntries);
}

}  // namespace
}  // namespace dorediz::camera
