/*
 * Checks how fallback strikes are stored, counted and tied to one build. Tests write or record
 * values through a Defaults document in a temporary folder, then read them back through
 * BackgroundStrikes, through Defaults or straight from the JSON on disk. A count is valid only
 * together with the build that stored it, and three or more strikes make later loads start on b0.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "DoredizCore/Background/BackgroundStrikes.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::core {
namespace {

using platform::Defaults;
using platform::testing::TestFolder;

// Names the defaults document; a different name in the same folder gives a separate one.
constexpr const char* bundle = "com.revudizer.dorediz.Extension";

// The stored count is used only if the stored build equals "42"; a different or absent build reads
// as 0, even with 5 stored. From 3 upwards startOnB0 holds, so 2 is the last count that still
// tries run3.
TEST(BackgroundStrikes, CountBelongsToItsBuild) {
    struct Case {
        const char* name;
        std::optional<std::string> storedBuild;
        std::optional<int> storedCount;
        int count;
        bool startOnB0;
    };
    const Case cases[] = {
        {"nothing stored", std::nullopt, std::nullopt, 0, false},
        {"this build, 2", "42", 2, 2, false},
        {"this build, 3", "42", 3, 3, true},
        {"this build, 7", "42", 7, 7, true},
        {"other build", "41", 5, 0, false},
        {"count without build", std::nullopt, 5, 0, false},
        {"build without count", "42", std::nullopt, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case keeps one case's stored values out of the next.
        TestFolder folder;
        Defaults defaults(bundle, folder.path());
        if (c.storedBuild) {
            defaults.set(BackgroundStrikes::buildKey, *c.storedBuild);
        }
        if (c.storedCount) {
            defaults.set(BackgroundStrikes::countKey, *c.storedCount);
        }
        const BackgroundStrikes strikes(defaults, "42");
        EXPECT_EQ(strikes.count(), c.count);
        EXPECT_EQ(strikes.startOnB0(), c.startOnB0);
    }
}

// A fallback stores the earlier count plus one; a held budget stores 0 whatever came before. The
// earlier count is countBefore if given, otherwise the stored one for this build. So stored 2 with
// countBefore 0 gives 1, and 5 strikes from build "41" also give 1.
TEST(BackgroundStrikes, RecordStoresBuildAndCount) {
    struct Case {
        const char* name;
        std::optional<std::string> storedBuild;
        int storedCount;
        bool fellBack;
        std::optional<int> countBefore;
        int expected;
    };
    const Case cases[] = {
        {"fell back, counts on", "42", 1, true, std::nullopt, 2},
        {"fell back, count given", "42", 2, true, 0, 1},
        {"held the budget", "42", 2, false, std::nullopt, 0},
        {"held, count given", "42", 2, false, 5, 0},
        {"new build starts afresh", "41", 5, true, std::nullopt, 1},
        {"first ever", std::nullopt, 0, true, std::nullopt, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder folder;
        Defaults defaults(bundle, folder.path());
        // Without a stored build nothing is written, so storedCount is ignored in the "first ever"
        // case.
        if (c.storedBuild) {
            defaults.set(BackgroundStrikes::buildKey, *c.storedBuild);
            defaults.set(BackgroundStrikes::countKey, c.storedCount);
        }
        BackgroundStrikes strikes(defaults, "42");
        strikes.record(c.fellBack, c.countBefore);
        // The keys are spelled out rather than taken from the constants, so renaming a stored key
        // fails here instead of silently dropping existing counts.
        EXPECT_EQ(defaults.getString("background.run3FallbacksBuild"), "42");
        EXPECT_EQ(defaults.getInt("background.run3Fallbacks"), c.expected);
        EXPECT_EQ(strikes.count(), c.expected);
    }
}

TEST(BackgroundStrikes, ThreeFallenCallsStartLaterLoadsOnB0AndPersist) {
    TestFolder folder;
    {
        Defaults defaults(bundle, folder.path());
        BackgroundStrikes strikes(defaults, "42");
        for (int call = 0; call < 3; ++call) {
            // Checked before each record, at counts 0, 1 and 2; only the third strike tips it
            // over.
            EXPECT_FALSE(strikes.startOnB0());
            strikes.record(true);
        }
        EXPECT_TRUE(strikes.startOnB0());
    }
    // Another process start reads the same document from disk.
    Defaults again(bundle, folder.path());
    EXPECT_TRUE(BackgroundStrikes(again, "42").startOnB0());
    // Asking under another build ignores the three strikes without needing them erased.
    EXPECT_FALSE(BackgroundStrikes(again, "43").startOnB0());
    std::ifstream file(again.path());
    const auto json = nlohmann::json::parse(file);
    // Read from the raw file, which proves the values reached the disk under these names; at()
    // throws if a key is absent.
    EXPECT_EQ(json.at("background.run3Fallbacks"), 3);
    EXPECT_EQ(json.at("background.run3FallbacksBuild"), "42");
    // Each process keeps its own count: the app's defaults are a separate document.
    Defaults app("com.revudizer.dorediz", folder.path());
    EXPECT_EQ(BackgroundStrikes(app, "42").count(), 0);
}

TEST(BackgroundStrikes, DefaultBuildIsThisBuildsVersion) {
    TestFolder folder;
    Defaults defaults(bundle, folder.path());
    // No build is passed, so the default applies and must match currentBuild().
    const BackgroundStrikes strikes(defaults);
    EXPECT_FALSE(strikes.build().empty());
    EXPECT_EQ(strikes.build(), BackgroundStrikes::currentBuild());
}

}  // namespace
}  // namespace dorediz::core
