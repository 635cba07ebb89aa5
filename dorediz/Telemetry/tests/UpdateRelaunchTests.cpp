// The relaunch record across an update and the installed camera service's document, over real
// defaults files and documents.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "dorediz/Telemetry/InstalledCamera.h"
#include "dorediz/Telemetry/UpdateRelaunch.h"
#include "platform/system/Defaults.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz {
namespace {

using json = nlohmann::json;

TEST(UpdateRelaunch, TheRecordIsTakenOnceAndDegradesFieldByField) {
    struct Case {
        const char* name;
        json record;
        std::optional<UpdateRelaunch> expected;
    };
    const std::vector<Case> cases = {
        {"same version", {{"how", "now"}, {"from", "2.0.0"}, {"window", true}}, std::nullopt},
        {"no how", {{"from", "1.0.0"}, {"window", true}}, std::nullopt},
        {"how not text", {{"how", 3}, {"from", "1.0.0"}}, std::nullopt},
        {"not a dictionary", json::array({"quiet"}), std::nullopt},
        {"quiet with window and frontmost",
         {{"how", "quiet"}, {"from", "1.0.0"}, {"window", false}, {"frontmost", 4242}},
         UpdateRelaunch{"quiet", false, 4242}},
        {"no window", {{"how", "quiet"}, {"from", "1.0.0"}}, UpdateRelaunch{"quiet", true, std::nullopt}},
        {"window not a flag", {{"how", "now"}, {"from", "1.0.0"}, {"window", "no"}},
         UpdateRelaunch{"now", true, std::nullopt}},
        {"frontmost past 32 bits", {{"how", "now"}, {"from", "1.0.0"}, {"frontmost", 4294967296LL}},
         UpdateRelaunch{"now", true, std::nullopt}},
        {"frontmost not whole", {{"how", "now"}, {"from", "1.0.0"}, {"frontmost", 12.5}},
         UpdateRelaunch{"now", true, std::nullopt}},
        {"no from", {{"how", "quit"}, {"window", false}}, UpdateRelaunch{"quit", false, std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::TestFolder folder;
        platform::Defaults defaults("com.revudizer.dorediz", folder.path());
        defaults.set(UpdateRelaunch::key, c.record);
        EXPECT_EQ(UpdateRelaunch::take(defaults, std::string("2.0.0")), c.expected);
        EXPECT_FALSE(defaults.contains(UpdateRelaunch::key));
        EXPECT_EQ(UpdateRelaunch::take(defaults, std::string("2.0.0")), std::nullopt);
    }
}

TEST(UpdateRelaunch, AtLaunchIsComputedOnceFromTheDefaultsItWasGiven) {
    platform::testing::TestFolder folder;
    platform::Defaults defaults("com.revudizer.dorediz", folder.path());
    defaults.set(UpdateRelaunch::key, json{{"how", "quiet"}, {"from", "1.0.0"}, {"window", false}});
    UpdateRelaunch::useDefaults(&defaults, "2.0.0");
    const auto& first = UpdateRelaunch::atLaunch();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->how, "quiet");
    EXPECT_FALSE(defaults.contains(UpdateRelaunch::key));
    defaults.set(UpdateRelaunch::key, json{{"how", "now"}, {"from", "1.5.0"}});
    EXPECT_EQ(&UpdateRelaunch::atLaunch(), &first);
    EXPECT_EQ(UpdateRelaunch::atLaunch()->how, "quiet");
    UpdateRelaunch::useDefaults(nullptr, std::nullopt);
}

TEST(UpdateRelaunch, AQuitRecordIsWrittenUnlessThisVersionAlreadyWroteOne) {
    platform::testing::TestFolder folder;
    platform::Defaults defaults("com.revudizer.dorediz", folder.path());
    const json own{{"how", "now"}, {"from", "2.0.0"}, {"window", true}, {"frontmost", 7}};
    defaults.set(UpdateRelaunch::key, own);
    UpdateRelaunch::recordQuitUnlessRecorded(defaults, std::string("2.0.0"));
    EXPECT_EQ(defaults.getJson(UpdateRelaunch::key), own);

    defaults.set(UpdateRelaunch::key, json{{"how", "now"}, {"from", "1.0.0"}});
    UpdateRelaunch::recordQuitUnlessRecorded(defaults, std::string("2.0.0"));
    EXPECT_EQ(defaults.getJson(UpdateRelaunch::key), (json{{"how", "quit"}, {"from", "2.0.0"}, {"window", false}}));

    defaults.remove(UpdateRelaunch::key);
    UpdateRelaunch::recordQuitUnlessRecorded(defaults, std::nullopt);
    EXPECT_EQ(defaults.getJson(UpdateRelaunch::key), (json{{"how", "quit"}, {"from", ""}, {"window", false}}));
}

TEST(InstalledCamera, VersionAndBuildComeFromTheServiceDocument) {
    struct Case {
        const char* name;
        std::optional<std::string> document;
        std::optional<std::string> version;
        std::optional<std::string> build;
    };
    const std::vector<Case> cases = {
        {"both", R"({"version": "1.4.0", "build": "140"})", "1.4.0", "140"},
        {"build a number", R"({"version": "1.4.0", "build": 140})", "1.4.0", std::nullopt},
        {"not an object", R"(["1.4.0"])", std::nullopt, std::nullopt},
        {"not JSON", "version=1.4.0", std::nullopt, std::nullopt},
        {"missing", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::TestFolder folder;
        const auto path = folder / "camera-service.json";
        if (c.document) {
            std::ofstream(path) << *c.document;
        }
        const auto info = InstalledCamera::infoAt(path);
        EXPECT_EQ(InstalledCamera::textOf(info, "version"), c.version);
        EXPECT_EQ(InstalledCamera::textOf(info, "build"), c.build);
    }
}

TEST(InstalledCamera, TheBuildTreeCarriesTheServicesOwnVersion) {
    // The tests run from the build tree, whose resources hold the document the build wrote.
    const auto version = InstalledCamera::version();
    ASSERT_TRUE(version.has_value());
    EXPECT_FALSE(version->empty());
    EXPECT_EQ(InstalledCamera::build(), version);
}

}  // namespace
}  // namespace dorediz
