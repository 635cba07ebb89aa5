/*
 * Pins down the format catalogue, the clamping of frame durations and the equality rules of
 * MediaTime and OutputSelection. The fixed catalogue serves both as a subject and as the source of
 * the entry used for clamping. Equality of times ignores how they are written, so tests that care
 * about the stored form compare value and timescale separately.
 */
#include <gtest/gtest.h>

#include "camera-extension/Extension/StreamFormat.h"

namespace dorediz::camera {
namespace {

TEST(StreamFormatCatalogTest, FourBGRAEntriesFromOneToThirtyFPS) {
    const auto& entries = StreamFormatCatalog::fixed().entries;
    // Must be an ASSERT: it ends the test on a wrong count, before the loop can index past the
    // four sizes.
    ASSERT_EQ(entries.size(), 4u);
    // The order matters too, since entries are compared by position.
    const std::pair<int, int> sizes[] = {{1920, 1080}, {1280, 720}, {960, 540}, {640, 360}};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].width, sizes[i].first);
        EXPECT_EQ(entries[i].height, sizes[i].second);
        EXPECT_EQ(entries[i].minFPS, 1);
        EXPECT_EQ(entries[i].maxFPS, 30);
        EXPECT_EQ(entries[i].minFrameDuration.value, 1);
        EXPECT_EQ(entries[i].minFrameDuration.timescale, 30);
        EXPECT_EQ(entries[i].maxFrameDuration.value, 1);
        EXPECT_EQ(entries[i].maxFrameDuration.timescale, 1);
        EXPECT_EQ(entries[i].defaultFrameDuration.timescale, 30);
        EXPECT_EQ(entries[i].formatDescription.pixelFormat,
                  VideoFormatDescription::pixelFormatBGRA);
    }
}

TEST(StreamFormatCatalogTest, BadModesAreLeftOutAndDefaultsFollowTheRange) {
    // The first mode has zero width and the second a minimum rate of zero, so both are dropped;
    // entries 0 and 1 below are the 640 and 320 wide modes.
    const auto catalog = StreamFormatCatalog::build(
        {{0, 720, 1, 30}, {1280, 720, 0, 30}, {640, 360, 1, 15}, {320, 240, 60, 120}});
    ASSERT_EQ(catalog.entries.size(), 2u);
    // 30 is above 15: the maximum rate, stored exactly.
    EXPECT_EQ(catalog.entries[0].defaultFrameDuration, (MediaTime{1, 15}));
    // 30 is below 60: the minimum rate.
    EXPECT_EQ(catalog.entries[1].defaultFrameDuration, (MediaTime{1, 60}));
}

TEST(StreamFormatEntryTest, ClampedFrameDuration) {
    // Entry 0 allows 1 to 30 fps, so durations from 1/30 s to 1 s. A request inside the range is
    // rewritten over a value of 1,000,000: 1001/30000 s is 29.97003 fps, which gives a timescale
    // of 29,970,030. At or beyond a limit the limit itself comes back, and zero, negative or
    // invalid requests give 1/30.
    const StreamFormatEntry& entry = StreamFormatCatalog::fixed().entries[0];
    const struct {
        MediaTime requested;
        MediaTime expected;
        bool exact;  // the stored value itself, not just an equal time
    } cases[] = {
        {MediaTime{1, 15}, MediaTime{1'000'000, 15'000'000}, true},
        {MediaTime{1001, 30000}, MediaTime{1'000'000, 29'970'030}, true},
        {MediaTime{1, 60}, MediaTime{1, 30}, true},
        {MediaTime{2, 1}, MediaTime{1, 1}, true},
        {MediaTime{1, 30}, MediaTime{1, 30}, true},
        {MediaTime{0, 30}, MediaTime{1, 30}, true},
        {MediaTime{-1, 30}, MediaTime{1, 30}, true},
        {MediaTime::invalid(), MediaTime{1, 30}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.requested.value) + "/" +
                     std::to_string(c.requested.timescale));
        const MediaTime result = entry.clampedFrameDuration(c.requested);
        // Compared field by field, because == would also accept 2/60 for 1/30.
        EXPECT_EQ(result.value, c.expected.value);
        EXPECT_EQ(result.timescale, c.expected.timescale);
    }
}

TEST(MediaTimeTest, ComparedAsTimes) {
    EXPECT_EQ((MediaTime{1, 30}), (MediaTime{2, 60}));
    EXPECT_FALSE((MediaTime{1, 30}) == (MediaTime{1, 29}));
    EXPECT_FALSE((MediaTime{1, 30}) == MediaTime::invalid());
    EXPECT_EQ(MediaTime::invalid(), MediaTime::invalid());
}

TEST(OutputSelectionTest, FpsAndDescriptionAreNotCompared) {
    OutputSelection a{1280, 720, MediaTime{1, 30}, 30, {}};
    OutputSelection b{
        1280, 720, MediaTime{2, 60}, 29, {VideoFormatDescription::pixelFormatBGRA, 1, 1}};
    // The durations 1/30 and 2/60 are equal times, while the differing fps and description must
    // not matter.
    EXPECT_EQ(a, b);
    b.height = 721;
    EXPECT_FALSE(a == b);
}

}  // namespace
}  // namespace dorediz::camera
