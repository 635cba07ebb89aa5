// The recording section and the recording sign over a recorder that counts a real folder:
// the kept text, the folder count with hostile folders, the count refreshed as recording
// starts and ends, the switch that springs back, and the sign's discard.

#include <QAction>
#include <QMenu>
#include <QPushButton>

#include <fstream>


#include "dorediz/Settings/RecordingSettings.h"
#include "dorediz/Settings/RecordingSign.h"
#include "dorediz/Settings/SettingsSwitch.h"
#include "dorediz/Settings/tests/SettingsTesting.h"
#include "platform/runtime/tests/TaskOutcome.h"

namespace dorediz::settings::testing {
namespace {

namespace fs = std::filesystem;
using Kept = model::CallRecorder::Kept;

// An output stream does not create missing directories, so the parents are made first. The
// temporary stream closes at the end of its statement, so all bytes are written out before a
// caller counts them.
void writeFile(const fs::path& path, std::size_t bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

// A recorded call: its record and one file of `bytes` (sparse, so 1.5 GB costs nothing).
void recordCall(const fs::path& folder, const std::string& id, std::uintmax_t bytes) {
    writeFile(folder / id / "call.json", 0);
    // `resize_file` needs a file that exists, so an empty one is created and closed first. The
    // record above is empty too, which makes `bytes` the size of the whole call.
    std::ofstream(folder / id / "camera.mp4", std::ios::binary).close();
    fs::resize_file(folder / id / "camera.mp4", bytes);
}

TEST(RecordingSettingsText, TheKeptTextCountsCallsAndWritesSizesInDecimalUnits) {
    struct Case {
        std::optional<Kept> kept;
        const char* text;
    };
    // Zero calls read "None yet." whatever the bytes say. 999 stays in bytes and 1000 is the first
    // kB. 999'960 bytes are 999.96 kB, which one decimal would round to "1000.0 kB", so the next
    // unit has to take over there and give 1.0 MB.
    const std::vector<Case> cases{
        {std::nullopt, "None yet."},
        {Kept{0, 5000}, "None yet."},
        {Kept{1, 1'500'000'000}, "1 call, 1.5 GB. Delete a folder to delete a call."},
        {Kept{3, 2'400'000'000}, "3 calls, 2.4 GB. Delete a folder to delete a call."},
        {Kept{2, 1}, "2 calls, 1 byte. Delete a folder to delete a call."},
        {Kept{2, 999}, "2 calls, 999 bytes. Delete a folder to delete a call."},
        {Kept{2, 1000}, "2 calls, 1.0 kB. Delete a folder to delete a call."},
        {Kept{2, 999'960}, "2 calls, 1.0 MB. Delete a folder to delete a call."},
        {Kept{12, 7'300'000'000'000}, "12 calls, 7.3 TB. Delete a folder to delete a call."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(keptText(c.kept), c.text);
    }
}

class RecordingTest : public SettingsFixture {
  protected:
    // The folder the fixture creates and hands to `TestRecorder`, so a file written here is one
    // the recorder counts.
    fs::path folder() const { return root / "recordings"; }
};

// Two entries hold a `call.json`: `call-1` with 1.5 GB and `linked` with 0 bytes of its own.
// Following `outside` or `big-link` would add 1,000,000 bytes, taking `call-link` for a call would
// make three, and `again` leads back into its own folder, so a walk through it would not end by
// itself.
TEST_F(RecordingTest, TheFolderCountsEntriesWithACallRecordAndNeverFollowsLinks) {
    recordCall(folder(), "call-1", 1'500'000'000);
    writeFile(folder() / "no-record" / "camera.mp4", 4096);  // no call.json: not a call
    writeFile(folder() / "stray.json", 10);
    fs::create_directories(folder() / "linked");
    writeFile(folder() / "linked" / "call.json", 0);
    // Links that loop, a link to a big folder elsewhere and a link posing as a call.
    fs::create_directory_symlink(folder() / "linked", folder() / "linked" / "again");
    writeFile(root / "elsewhere" / "big.bin", 1'000'000);
    fs::create_directory_symlink(root / "elsewhere", folder() / "linked" / "outside");
    fs::create_directory_symlink(folder() / "call-1", folder() / "call-link");
    fs::create_symlink(root / "elsewhere" / "big.bin", folder() / "linked" / "big-link");
    EXPECT_EQ(model::RecordingsFolder::count(folder()), (Kept{2, 1'500'000'000}));
    // A missing folder and a plain file in the folder's place both count as no calls and no bytes,
    // not as an error.
    EXPECT_EQ(model::RecordingsFolder::count(root / "missing"), Kept{});
    EXPECT_EQ(model::RecordingsFolder::count(folder() / "stray.json"), Kept{});
}

TEST_F(RecordingTest, AHundredThousandEntriesAreCountedAwayFromTheMainThread) {
    // These are empty files, not folders with a record, so they add work without adding calls: the
    // result below is the single call and its 10 bytes.
    for (int i = 0; i < 100'000; ++i) {
        std::ofstream(folder() / ("entry-" + std::to_string(i))).close();
    }
    recordCall(folder(), "call", 10);
    auto kept = model::RecordingsFolder::kept(folder());
    ASSERT_TRUE(platform::testing::spinUntil([&] { return kept.isReady(); }, std::chrono::seconds(60)));
    EXPECT_EQ(platform::testing::finish(std::move(kept))->value, (Kept{1, 10}));
}

TEST_F(RecordingTest, WithoutTheInternalMarkThereIsNoRecordingSection) {
    model::AppModel& m = makeSettingsModel();
    RecordingSettings pane(m.recorder(), m.defaults());
    pane.show();
    // Gives posted work a chance to run, so that an empty `asked` means no count was started and
    // not that the test looked too early.
    settle();
    EXPECT_FALSE(pane.shown());
    EXPECT_TRUE(asked.empty());  // nothing counted either
    picture(pane, "settings-calls");
}

TEST_F(RecordingTest, TheCountRunsWhenShownAndAgainWhenRecordingStartsAndEnds) {
    defaults->set("telemetry.internal", true);
    model::AppModel& m = makeSettingsModel();
    // A folder without a record makes the first count end at zero calls. Its text equals the one
    // for no count at all, so the test waits for `kept()` to have a value before it compares the
    // text.
    writeFile(folder() / "no-record" / "camera.mp4", 100);
    RecordingSettings pane(m.recorder(), m.defaults());
    RecordingSettings& recording = pane;
    ASSERT_TRUE(recording.shown());
    EXPECT_EQ(recording.counts(), 0);  // not counted before it is on screen
    pane.show();
    ASSERT_TRUE(platform::testing::spinUntil([&] { return recording.kept().has_value(); }));
    EXPECT_EQ(recording.keptDetail(), "None yet.");
    picture(pane, "settings-calls-internal");

    // The call is on disk before the flag changes, because the change is what starts the count.
    // Written afterwards, it could be missed and the wait below would run out.
    recordCall(folder(), "call-1", 1'500'000'000);
    recorder->isRecording.set(true);
    ASSERT_TRUE(platform::testing::spinUntil([&] { return recording.kept()->calls == 1; }));
    EXPECT_EQ(recording.keptDetail(), "1 call, 1.5 GB. Delete a folder to delete a call.");
    // The same value again is no change; the end of the recording is.
    recorder->isRecording.set(true);
    // One count came from showing the pane and one from the change to recording; setting `true`
    // twice adds none. The change to `false` below makes three.
    EXPECT_EQ(recording.counts(), 2);
    fs::remove_all(folder() / "call-1");
    recorder->isRecording.set(false);
    // Read before the result is waited for: the number goes up as a count starts, while `kept()`
    // changes when it ends.
    EXPECT_EQ(recording.counts(), 3);
    ASSERT_TRUE(platform::testing::spinUntil([&] { return recording.kept()->calls == 0; }));

    // Hidden, it counts nothing.
    pane.hide();
    recorder->isRecording.set(true);
    EXPECT_EQ(recording.counts(), 3);

    // `click()` needs an enabled button, not a visible one, so it works with the pane hidden.
    recording.showButton()->click();
    EXPECT_EQ(asked.back(), "show folder");
}

TEST_F(RecordingTest, TheSwitchFollowsTheRecorderAndSpringsBackWhenRefused) {
    defaults->set("telemetry.internal", true);
    model::AppModel& m = makeSettingsModel();
    RecordingSettings recording(m.recorder(), m.defaults());
    SettingsSwitch* toggle = recording.recordSwitch();
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(toggle->isOn());
    toggle->click();
    EXPECT_EQ(asked.back(), "turn on");
    EXPECT_TRUE(toggle->isOn());
    // From here `TestRecorder` logs a request and leaves `isOn` alone. The switch therefore asks
    // to turn off but has to go on showing the recorder's value, which is still on.
    recorder->allowed = false;
    toggle->click();
    EXPECT_EQ(asked.back(), "turn off");
    EXPECT_TRUE(toggle->isOn());  // refused: still on
    // Set on the recorder directly, without a click, so the switch has to follow changes it did
    // not ask for.
    recorder->isOn.set(false);
    EXPECT_FALSE(toggle->isOn());
}

TEST_F(RecordingTest, TheSignShowsWhileRecordingAndDiscardingHidesItAtOnce) {
    model::AppModel& m = makeSettingsModel();
    // The host owns the sign and deletes it. A child is visible only inside a shown parent, so the
    // host is shown first; otherwise the sign would count as invisible for the wrong reason.
    QWidget host;
    auto* sign = new RecordingSign(m.recorder(), &host);
    host.show();
    EXPECT_FALSE(sign->isVisible());
    recorder->isRecording.set(true);
    EXPECT_TRUE(sign->isVisible());
    EXPECT_EQ(sign->toolTip(), "This call is being recorded on this computer");
    EXPECT_EQ(sign->accessibleName(), "Recording this call");
    ASSERT_NE(sign->menu(), nullptr);
    std::vector<std::string> items;
    for (QAction* action : sign->menu()->actions()) {
        items.push_back(action->text().toStdString());
    }
    EXPECT_EQ(items, (std::vector<std::string>{"This call is kept on this computer: your camera, both voices and your "
                                               "cues.",
                                               "Don’t Keep This Call"}));
    const QImage image = picture(*sign, "settings-recording-sign", sign->sizeHint().width());
    EXPECT_EQ(RecordingSign::red(), QColor::fromRgbF(1.0f, 0.32f, 0.29f));
    const QColor dot = views::Screenshot::at(image, 4.5, sign->height() / 2.0);
    // The red is given in fractions: 1.0 is 255 and 0.32 × 255 = 81.6, about 82. Each channel may
    // be off by 30.
    EXPECT_NEAR(dot.red(), 255, 30);
    EXPECT_NEAR(dot.green(), 82, 30);

    sign->discardAction()->trigger();
    EXPECT_EQ(asked.back(), "discard");
    EXPECT_FALSE(sign->isVisible());
}

}  // namespace
}  // namespace dorediz::settings::testing
