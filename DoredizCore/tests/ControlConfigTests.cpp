/*
 * Follows the control settings from memory to disk and back. encoded() turns a ControlConfig into
 * JSON with a fixed layout, the writer saves it, and decode() reads it leniently: text that is no
 * JSON object gives nothing, while a single bad value only falls back to its default.
 * ControlConfigPoller sits on top and rereads a changed file at most once per interval, keeping
 * the last good settings when the new text is broken. Tests pass the time in, through at() or a
 * ManualClock, so they need not sleep.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "DoredizCore/Control/ControlConfig.h"
#include "DoredizCore/Control/ControlConfigPoller.h"
#include "DoredizCore/Control/ControlConfigWriter.h"
#include "DoredizCore/tests/ControlTestSupport.h"
#include "platform/system/ManualClock.h"

namespace dorediz::core {
namespace {

using namespace std::chrono_literals;
using testing::at;
using testing::TempFolder;

TEST(ControlConfigText, GoldenDefaults) {
    // The time keeps whole seconds and drops the rest: 900 ms past second 30 still prints 30. Keys
    // come in alphabetical order, an unset camera is written as null, and an unset background or
    // access request is left out.
    EXPECT_EQ(ControlConfig::defaults().encoded(at(900ms)),
              "{\n"
              "  \"cameraLayout\" : \"full\",\n"
              "  \"overlay\" : {\n"
              "    \"enabled\" : true\n"
              "  },\n"
              "  \"schemaVersion\" : 1,\n"
              "  \"source\" : {\n"
              "    \"cameraId\" : null\n"
              "  },\n"
              "  \"updatedAt\" : \"2026-12-19T13:53:30Z\"\n"
              "}");
}

TEST(ControlConfigText, GoldenEveryField) {
    ControlConfig config;
    // The quotes must come out escaped, or the name would end the JSON string early.
    config.cameraID = "usb-Logitech_\"C920\"-video-index0";
    config.overlayEnabled = false;
    config.cameraLayout = CameraLayout::strip;
    // Five seconds back and 400 ms on is second 25.4, printed as 25.
    config.cameraAccessRequest =
        CameraAccessRequest{"E621E1F8-C36C-495A-93FC-0C247A3E6E5F", at(-5s + 400ms)};
    // Strength is written with two decimals, so 0.333 becomes 0.33.
    config.background =
        BackgroundSetting(BackgroundMode::image, "beach.jpg", BlurStyle::frosted, 0.333);
    EXPECT_EQ(config.encoded(at()),
              "{\n"
              "  \"background\" : {\n"
              "    \"blur\" : \"frosted\",\n"
              "    \"image\" : \"beach.jpg\",\n"
              "    \"mode\" : \"image\",\n"
              "    \"strength\" : 0.33\n"
              "  },\n"
              "  \"cameraAccessRequest\" : {\n"
              "    \"id\" : \"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\",\n"
              "    \"requestedAt\" : \"2026-12-19T13:53:25Z\"\n"
              "  },\n"
              "  \"cameraLayout\" : \"strip\",\n"
              "  \"overlay\" : {\n"
              "    \"enabled\" : false\n"
              "  },\n"
              "  \"schemaVersion\" : 1,\n"
              "  \"source\" : {\n"
              "    \"cameraId\" : \"usb-Logitech_\\\"C920\\\"-video-index0\"\n"
              "  },\n"
              "  \"updatedAt\" : \"2026-12-19T13:53:30Z\"\n"
              "}");
}

TEST(ControlConfigText, BackgroundObjectOnlyWhenNotExactlyNone) {
    struct Case {
        BackgroundSetting setting;
        bool written;
    };
    // Without further arguments a setting has the soft style and strength 0.5. One difference from
    // that is enough to write the object, even 0.51 or a style kept while the mode is none;
    // otherwise the choice would be lost on the next read.
    const Case cases[] = {
        {BackgroundSetting::none(), false},
        {BackgroundSetting(BackgroundMode::none, std::nullopt), false},
        {BackgroundSetting(BackgroundMode::none, std::nullopt, BlurStyle::lens), true},
        {BackgroundSetting(BackgroundMode::none, std::nullopt, BlurStyle::soft, 0.51), true},
        {BackgroundSetting(BackgroundMode::none, "a.png"), true},
        {BackgroundSetting(BackgroundMode::blur, std::nullopt), true},
    };
    for (const Case& c : cases) {
        ControlConfig config;
        config.background = c.setting;
        EXPECT_EQ(config.encoded(at()).find("\"background\"") != std::string::npos, c.written)
            << rawValue(c.setting.mode()) << " " << rawValue(c.setting.blur());
    }
}

TEST(ControlConfigText, CameraIdEmptyIsWrittenAndReadsBackAsNone) {
    ControlConfig config;
    config.cameraID = "";
    const std::string text = config.encoded(at());
    EXPECT_NE(text.find("\"cameraId\" : \"\""), std::string::npos);
    // An empty ID does not survive the trip: the reader takes it for no camera.
    EXPECT_EQ(ControlConfig::decode(text)->cameraID, std::nullopt);
}

TEST(ControlConfigText, InvalidUtf8IsReplacedSoTheDocumentStaysReadable) {
    ControlConfig config;
    config.cameraID = std::string("cam\xff\xfe-1");
    // decode refuses text that is not valid UTF-8, so the bad bytes must go on the way out. Each
    // becomes one U+FFFD, the three bytes EF BF BD; two bad bytes give two.
    const auto decoded = ControlConfig::decode(config.encoded(at()));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->cameraID, "cam\xEF\xBF\xBD\xEF\xBF\xBD-1");
}

TEST(ControlConfigText, RoundTrips) {
    ControlConfig config;
    config.cameraID = "0x1234";
    config.cameraLayout = CameraLayout::strip;
    config.cameraAccessRequest = CameraAccessRequest{"id-1", at()};
    config.background =
        BackgroundSetting(BackgroundMode::blur, std::nullopt, BlurStyle::lens, 0.25);
    // The save time is not part of the settings, so any time compares equal. Strength 0.25 fits
    // two decimals and comes back unchanged, unlike 0.333 below.
    EXPECT_EQ(ControlConfig::decode(config.encoded(at(7s))), config);

    config.background =
        BackgroundSetting(BackgroundMode::blur, std::nullopt, BlurStyle::lens, 0.333);
    EXPECT_EQ(ControlConfig::decode(config.encoded(at()))->background.strength(), 0.33);
}

TEST(BackgroundSettingTest, StrengthIsClamped) {
    // Comparisons with NaN are false, so a plain clamp would let it through; it has to be turned
    // into 0 separately. The infinities end at the nearest limit.
    const std::pair<double, double> cases[] = {
        {-0.3, 0},
        {0, 0},
        {0.42, 0.42},
        {1, 1},
        {1.7, 1},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), 1},
        {-std::numeric_limits<double>::infinity(), 0},
    };
    for (const auto& [given, stored] : cases) {
        EXPECT_EQ(BackgroundSetting(BackgroundMode::blur, std::nullopt, BlurStyle::soft, given)
                      .strength(),
                  stored)
            << given;
    }
}

TEST(BackgroundSettingTest, RawValuesMatchExactly) {
    // Walks the lists of all values, so a value added there without a matching name fails here.
    for (const auto mode : allBackgroundModes) {
        EXPECT_EQ(backgroundModeFromRaw(rawValue(mode)), mode);
    }
    for (const auto style : allBlurStyles) {
        EXPECT_EQ(blurStyleFromRaw(rawValue(style)), style);
    }
    EXPECT_EQ(backgroundModeFromRaw("Blur"), std::nullopt);
    EXPECT_EQ(blurStyleFromRaw("SOFT"), std::nullopt);
    EXPECT_EQ(cameraLayoutFromString("Strip"), std::nullopt);
    EXPECT_EQ(cameraLayoutFromString("strip"), CameraLayout::strip);
}

TEST(BackgroundSettingTest, ImageURLStaysInsideTheBackgroundFolder) {
    const std::filesystem::path folder = "/data/dorediz/background";
    struct Case {
        BackgroundMode mode;
        std::optional<std::string> image;
        std::optional<std::filesystem::path> url;
    };
    // Only a bare file name in image mode gives a path. A slash, a NUL or two dots anywhere refuse
    // the name, even in a..b.png. The NUL row passes the length 3, since the text would otherwise
    // end after a.
    const Case cases[] = {
        {BackgroundMode::image, "beach.jpg", folder / "beach.jpg"},
        {BackgroundMode::image, "my photo (1).png", folder / "my photo (1).png"},
        {BackgroundMode::blur, "beach.jpg", std::nullopt},
        {BackgroundMode::image, std::nullopt, std::nullopt},
        {BackgroundMode::image, "", std::nullopt},
        {BackgroundMode::image, ".", std::nullopt},
        {BackgroundMode::image, "..", std::nullopt},
        {BackgroundMode::image, "../../.ssh/id_rsa", std::nullopt},
        {BackgroundMode::image, "/etc/passwd", std::nullopt},
        {BackgroundMode::image, "sub/beach.jpg", std::nullopt},
        {BackgroundMode::image, "a..b.png", std::nullopt},
        {BackgroundMode::image, std::string("a\0b", 3), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BackgroundSetting(c.mode, c.image).imageURL(folder), c.url)
            << c.image.value_or("<none>");
    }
}

// One row: a document and the settings it reads as.
struct DecodeCase {
    const char* name;
    std::string text;
    // Empty means that the document is refused as a whole, which differs from a document read as
    // the defaults.
    std::optional<ControlConfig> expected;
};

ControlConfig with(const std::function<void(ControlConfig&)>& change) {
    // Starts from the defaults, so a row names only what its document changes.
    ControlConfig config;
    change(config);
    return config;
}

BackgroundSetting blur(BlurStyle style, double strength, std::optional<std::string> image = {}) {
    return BackgroundSetting(BackgroundMode::blur, std::move(image), style, strength);
}

TEST(ControlConfigDecode, LenientReadingTable) {
    const ControlConfig defaults;
    // A schema of 1.9 still reads as 1 and one given as text counts as 1, while 2.5 is newer, and
    // a newer schema makes the reader ignore the other keys. 1e300 fits no integer type, so it
    // needs handling before any conversion. Of the numbers tried for enabled, 0 and 0.0 switch the
    // overlay off, and 5 gives true like the default.
    const DecodeCase cases[] = {
        {"not json", "{\"overlay\":", std::nullopt},
        {"empty bytes", "", std::nullopt},
        {"top level array", "[1,2]", std::nullopt},
        {"top level text", "\"full\"", std::nullopt},
        {"trailing garbage", "{} x", std::nullopt},
        {"invalid utf-8", "{\"cameraLayout\":\"full\xff\"}", std::nullopt},
        {"empty object", "{}", defaults},
        {"newer schema ignores all", R"({"schemaVersion":2,"cameraLayout":"strip"})", defaults},
        {"schema 2.5 is newer", R"({"schemaVersion":2.5,"cameraLayout":"strip"})", defaults},
        {"schema 1.9 is 1", R"({"schemaVersion":1.9,"cameraLayout":"strip"})",
         with([](auto& c) { c.cameraLayout = CameraLayout::strip; })},
        {"schema as text counts as 1", R"({"schemaVersion":"9","cameraLayout":"strip"})",
         with([](auto& c) { c.cameraLayout = CameraLayout::strip; })},
        {"huge schema", R"({"schemaVersion":1e300})", defaults},
        {"layout wrong case", R"({"cameraLayout":"Strip"})", defaults},
        {"layout not text", R"({"cameraLayout":1})", defaults},
        {"camera id", R"({"source":{"cameraId":"cam-7"}})",
         with([](auto& c) { c.cameraID = "cam-7"; })},
        {"camera id empty", R"({"source":{"cameraId":""}})", defaults},
        {"camera id null", R"({"source":{"cameraId":null}})", defaults},
        {"camera id number", R"({"source":{"cameraId":7}})", defaults},
        {"source not object", R"({"source":"cam-7"})", defaults},
        {"overlay false", R"({"overlay":{"enabled":false}})",
         with([](auto& c) { c.overlayEnabled = false; })},
        {"overlay number 0", R"({"overlay":{"enabled":0}})",
         with([](auto& c) { c.overlayEnabled = false; })},
        {"overlay number 5", R"({"overlay":{"enabled":5}})", defaults},
        {"overlay number 0.0", R"({"overlay":{"enabled":0.0}})",
         with([](auto& c) { c.overlayEnabled = false; })},
        {"overlay text", R"({"overlay":{"enabled":"false"}})", defaults},
        {"overlay not object", R"({"overlay":false})", defaults},
        {"unknown keys", R"({"zoom":3,"source":{"cameraId":"x","extra":1},"cameraLayout":"strip"})",
         with([](auto& c) {
             // Unknown keys, zoom and extra, are passed over without harm to those beside them.
             c.cameraID = "x";
             c.cameraLayout = CameraLayout::strip;
         })},
        {"one bad key keeps the rest", R"({"overlay":"off","cameraLayout":"strip"})",
         with([](auto& c) { c.cameraLayout = CameraLayout::strip; })},
        {"access request",
         R"({"cameraAccessRequest":{"id":"R1","requestedAt":"2026-12-19T13:53:30Z"}})",
         with([](auto& c) {
             c.cameraAccessRequest = CameraAccessRequest{"R1", at()};
         })},
        {"access request with offset",
         R"({"cameraAccessRequest":{"id":"R1","requestedAt":"2026-12-19T14:53:30+01:00"}})",
         with([](auto& c) {
             // 14:53:30 at +01:00 is 13:53:30 UTC, the moment at() stands for.
             c.cameraAccessRequest = CameraAccessRequest{"R1", at()};
         })},
        {"access request fractional seconds",
         R"({"cameraAccessRequest":{"id":"R1","requestedAt":"2026-12-19T13:53:30.5Z"}})", defaults},
        {"access request empty id",
         R"({"cameraAccessRequest":{"id":"","requestedAt":"2026-12-19T13:53:30Z"}})", defaults},
        {"access request no time", R"({"cameraAccessRequest":{"id":"R1"}})", defaults},
        {"access request not object", R"({"cameraAccessRequest":"R1"})", defaults},
        {"background without mode", R"({"background":{"blur":"lens","strength":0.2}})", defaults},
        {"background unknown mode", R"({"background":{"mode":"sepia","blur":"lens"}})", defaults},
        {"background not object", R"({"background":"blur"})", defaults},
        {"blur with bad style, no strength", R"({"background":{"mode":"blur","blur":"Lens"}})",
         with([](auto& c) { c.background = blur(BlurStyle::soft, 0.5); })},
        {"blur style not text", R"({"background":{"mode":"blur","blur":2,"strength":0.7}})",
         with([](auto& c) { c.background = blur(BlurStyle::soft, 0.7); })},
        {"strength above 1", R"({"background":{"mode":"blur","blur":"lens","strength":1.7}})",
         with([](auto& c) { c.background = blur(BlurStyle::lens, 1); })},
        {"strength below 0", R"({"background":{"mode":"blur","strength":-0.3}})",
         with([](auto& c) { c.background = blur(BlurStyle::soft, 0); })},
        {"strength as text", R"({"background":{"mode":"blur","strength":"0.9"}})",
         with([](auto& c) { c.background = blur(BlurStyle::soft, 0.5); })},
        {"image file name", R"({"background":{"mode":"image","image":"beach.jpg"}})",
         with([](auto& c) {
             c.background = BackgroundSetting(BackgroundMode::image, "beach.jpg");
         })},
        {"image relative path", R"({"background":{"mode":"image","image":"trips/2025/beach.jpg"}})",
         with([](auto& c) {
             // Only the last part of a path is kept; imageURL would refuse the whole one with its
             // slashes.
             c.background = BackgroundSetting(BackgroundMode::image, "beach.jpg");
         })},
        {"image folder name", R"({"background":{"mode":"image","image":"trips/"}})",
         with([](auto& c) { c.background = BackgroundSetting(BackgroundMode::image, "trips"); })},
        {"image absolute path", R"({"background":{"mode":"image","image":"/etc/passwd"}})",
         with([](auto& c) { c.background = BackgroundSetting(BackgroundMode::image, "passwd"); })},
        {"image slash", R"({"background":{"mode":"image","image":"/"}})", with([](auto& c) {
             // Without a usable name the image mode stays on and just has no image; the same holds
             // for the dots and the empty or non-text values below.
             c.background = BackgroundSetting(BackgroundMode::image, std::nullopt);
         })},
        {"image dot dot", R"({"background":{"mode":"image","image":"a/.."}})", with([](auto& c) {
             c.background = BackgroundSetting(BackgroundMode::image, std::nullopt);
         })},
        {"image dot", R"({"background":{"mode":"image","image":"."}})", with([](auto& c) {
             c.background = BackgroundSetting(BackgroundMode::image, std::nullopt);
         })},
        {"image empty", R"({"background":{"mode":"image","image":""}})", with([](auto& c) {
             c.background = BackgroundSetting(BackgroundMode::image, std::nullopt);
         })},
        {"image not text", R"({"background":{"mode":"image","image":["a"]}})", with([](auto& c) {
             c.background = BackgroundSetting(BackgroundMode::image, std::nullopt);
         })},
        {"deep nesting", std::string(100000, '[') + std::string(100000, ']'), std::nullopt},
    };
    for (const DecodeCase& c : cases) {
        // The last row nests 100,000 arrays. A parser that calls itself for each level could run
        // out of stack there; decode has to give up and return nothing.
        EXPECT_EQ(ControlConfig::decode(c.text), c.expected) << c.name;
    }
}

class ControlConfigFiles : public ::testing::Test {
  protected:
    TempFolder temp;
    // Built from temp, so it must follow it. The folders in between do not exist yet; saving has
    // to make them.
    std::filesystem::path url = temp / "share/dorediz/config.json";
};

TEST_F(ControlConfigFiles, SaveCreatesPrivateFolderAndFileAndReadsBack) {
    ControlConfigWriter writer(url);
    EXPECT_FALSE(writer.exists());
    EXPECT_EQ(writer.read(), std::nullopt);

    ControlConfig config;
    config.cameraLayout = CameraLayout::strip;
    // save returns an error, so false means that it worked.
    ASSERT_FALSE(writer.save(config, at()));
    EXPECT_TRUE(writer.exists());
    EXPECT_EQ(writer.read(), config);
    EXPECT_EQ(testing::readText(url), config.encoded(at()));
    // Folder and file are open to the owner alone.
    EXPECT_EQ(testing::modeOf(url.parent_path()), 0700u);
    EXPECT_EQ(testing::modeOf(url), 0600u);
    // Nothing but the document is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(url.parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(ControlConfigFiles, FailedSaveKeepsThePreviousDocument) {
    ControlConfigWriter writer(url);
    ASSERT_FALSE(writer.save(ControlConfig(), at()));
    const std::string before = testing::readText(url);
    ::chmod(url.parent_path().c_str(), 0500);
    // Mode 0500 forbids making files in the folder, but root passes over permission bits, so the
    // failure has to be brought about in another way.
    if (::geteuid() == 0) {
        // root writes anyway; make the folder's place a file instead.
        ::chmod(url.parent_path().c_str(), 0700);
        // The next line makes file a plain file, so it cannot serve as the folder that save needs.
        ControlConfigWriter blocked(temp / "file/config.json");
        testing::writeText(temp / "file", "x");
        EXPECT_TRUE(blocked.save(ControlConfig(), at()));
    } else {
        ControlConfig changed;
        changed.overlayEnabled = false;
        // The folder gets its write permission back afterwards, so that the temporary folder can
        // be cleared.
        EXPECT_TRUE(writer.save(changed, at()));
        ::chmod(url.parent_path().c_str(), 0700);
    }
    EXPECT_EQ(testing::readText(url), before);
}

TEST_F(ControlConfigFiles, UnreadableDocumentReadsAsNone) {
    std::filesystem::create_directories(url.parent_path());
    // Cut off in the middle of false. The file exists, yet read gives the same answer as for a
    // missing one.
    testing::writeText(url, "{\"overlay\": {\"enabled\": fal");
    EXPECT_EQ(ControlConfigWriter(url).read(), std::nullopt);
}

class ControlConfigPolling : public ControlConfigFiles {
  protected:
    platform::ManualClock clock;
    ControlConfigWriter writer{url};
    // Comes after url and clock, which it is built from; 250 ms is the least time between two
    // looks at the file.
    ControlConfigPoller poller{url, 250ms, clock};

    static ControlConfig layout(CameraLayout value) {
        ControlConfig config;
        config.cameraLayout = value;
        return config;
    }
    // Replaces the document and gives it the modification time of the one before.
    void saveKeepingTime(const ControlConfig& config) {
        struct stat before {};
        ASSERT_EQ(::stat(url.c_str(), &before), 0);
        ASSERT_FALSE(writer.save(config, at()));
        // Saving replaces the file and so renews its times; putting the old ones back imitates two
        // saves within one tick of the file system's clock.
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, url.c_str(), times, 0), 0);
    }
};

TEST_F(ControlConfigPolling, MissingFileGivesDefaults) {
    EXPECT_EQ(poller.current(), ControlConfig::defaults());
}

TEST_F(ControlConfigPolling, ChecksAtMostOncePerInterval) {
    ASSERT_FALSE(writer.save(layout(CameraLayout::strip), at()));
    // The first call reads at once and starts the interval.
    EXPECT_EQ(poller.current().cameraLayout, CameraLayout::strip);

    ASSERT_FALSE(writer.save(layout(CameraLayout::full), at()));
    clock.advance(100ms);
    EXPECT_EQ(poller.current().cameraLayout, CameraLayout::strip) << "0.1 s after the last check";
    clock.advance(149ms);
    EXPECT_EQ(poller.current().cameraLayout, CameraLayout::strip) << "0.249 s after";
    // 100 + 149 + 1 = 250 ms: the limit itself already counts. The two calls in between must not
    // start the interval again, or this one would still get strip.
    clock.advance(1ms);
    EXPECT_EQ(poller.current().cameraLayout, CameraLayout::full) << "0.25 s after";
}

TEST_F(ControlConfigPolling, ReplacementWithinOneTimestampIsStillSeen) {
    ASSERT_FALSE(writer.save(layout(CameraLayout::strip), at()));
    EXPECT_EQ(poller.current().cameraLayout, CameraLayout::strip);
    // With equal times the poller needs another sign of change. The size differs by one byte here,
    // strip against full, and the replaced file is a new one.
    saveKeepingTime(layout(CameraLayout::full));
    clock.advance(250ms);
    EXPECT_EQ(poller.current().cameraLayout, CameraLayout::full);
}

TEST_F(ControlConfigPolling, WallClockStepBackDoesNotStopPolling) {
    ASSERT_FALSE(writer.save(layout(CameraLayout::strip), at()));
    EXPECT_EQ(poller.current().cameraLayout, CameraLayout::strip);
    // If the interval were measured on the wall clock, the next look would be due only in two
    // hours.
    clock.setNow(clock.now() - std::chrono::hours(2));
    ASSERT_FALSE(writer.save(layout(CameraLayout::full), at()));
    clock.advance(250ms);
    EXPECT_EQ(poller.current().cameraLayout, CameraLayout::full);
}

TEST_F(ControlConfigPolling, BrokenDocumentKeepsLastGoodAndIsRetried) {
    ASSERT_FALSE(writer.save(layout(CameraLayout::strip), at()));
    EXPECT_EQ(poller.current().cameraLayout, CameraLayout::strip);

    testing::writeText(temp / "broken", "{\"cameraLayout\": \"fu");
    // Renaming puts the broken text in place in one step, as a new file.
    std::filesystem::rename(temp / "broken", url);
    clock.advance(250ms);
    EXPECT_EQ(poller.current().cameraLayout, CameraLayout::strip);

    // This text is valid JSON, but fu is no layout; full comes from the default, not from the
    // document.
    testing::writeText(url, "{\"cameraLayout\": \"fu\"}");
    clock.advance(250ms);
    EXPECT_EQ(poller.current().cameraLayout, CameraLayout::full);
}

// A large broken document (1 MB, deeply nested, unterminated) on the frame path: read once
// for its version, not on every check; a new version is read again.
TEST_F(ControlConfigPolling, ABrokenVersionIsReadOnceUntilItChanges) {
    ASSERT_FALSE(writer.save(layout(CameraLayout::strip), at()));
    EXPECT_EQ(poller.current().cameraLayout, CameraLayout::strip);
    EXPECT_EQ(poller.reads(), 1u);

    testing::writeText(temp / "broken", "{\"cameraLayout\": " + std::string(1'000'000, '['));
    std::filesystem::rename(temp / "broken", url);
    // 40 steps of 250 ms make each call due for a look at the file, but only the first may read
    // it. Remembering the failed version keeps the last good settings without parsing 1 MB four
    // times a second.
    for (int check = 0; check < 40; ++check) {
        clock.advance(250ms);
        EXPECT_EQ(poller.current().cameraLayout, CameraLayout::strip);
    }
    // One read for the good document and one for the broken one.
    EXPECT_EQ(poller.reads(), 2u);

    ASSERT_FALSE(writer.save(layout(CameraLayout::full), at()));
    clock.advance(250ms);
    EXPECT_EQ(poller.current().cameraLayout, CameraLayout::full);
    EXPECT_EQ(poller.reads(), 3u);
}

TEST_F(ControlConfigPolling, DeletedDocumentGivesDefaultsUntilWrittenAgain) {
    ASSERT_FALSE(writer.save(layout(CameraLayout::strip), at()));
    EXPECT_EQ(poller.current().cameraLayout, CameraLayout::strip);
    std::filesystem::remove(url);
    clock.advance(250ms);
    // A missing file is a clear answer, unlike a broken one: the last good settings are dropped
    // for the defaults.
    EXPECT_EQ(poller.current(), ControlConfig::defaults());
    ASSERT_FALSE(writer.save(layout(CameraLayout::strip), at()));
    clock.advance(250ms);
    EXPECT_EQ(poller.current().cameraLayout, CameraLayout::strip);
}

TEST_F(ControlConfigPolling, NewerSchemaReadsAsDefaults) {
    std::filesystem::create_directories(url.parent_path());
    // The text is readable, so this is not the broken case: the poller takes the defaults that
    // decode gives for a newer schema.
    testing::writeText(url, R"({"schemaVersion":2,"cameraLayout":"strip"})");
    EXPECT_EQ(poller.current(), ControlConfig::defaults());
}

}  // namespace
}  // namespace dorediz::core
