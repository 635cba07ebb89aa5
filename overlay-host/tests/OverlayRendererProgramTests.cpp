// The renderer program's own parts without a browser: its options, watchdogs, frame
// decoding and damage, the client's page choice, painting and console relay, the engine
// cache sweep, and the translation into the browser's input terms.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "DoredizCore/Channels/OverlayFrameReader.h"
#include "DoredizCore/tests/helpers/ChannelTestSupport.h"
#include "overlay-host/Records/OverlayHostPaths.h"
#include "overlay-host/Records/OverlayNotes.h"
#include "overlay-host/Records/SmallFile.h"
#include "overlay-host/Renderer/ChromiumOverlayBrowser.h"
#include "overlay-host/Renderer/FrameSlots.h"
#include "overlay-host/Renderer/OverlayClient.h"
#include "overlay-host/Renderer/RendererCommandLine.h"
#include "overlay-host/Renderer/RendererEngineCache.h"
#include "overlay-host/Renderer/RendererWatchdogs.h"
#include "overlay-host/Renderer/ScreencastFrame.h"
#include "overlay-host/tests/RgbaPng.h"
#include "platform/system/ManualClock.h"

namespace dorediz::overlay {
namespace {

using namespace std::chrono_literals;
using core::testing::ChannelTestFolder;

// A missing file and an empty one both read as "", which the console relay test uses to mean that
// nothing was stored.
std::string readAll(const std::filesystem::path& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A value out of range brings back the default, not the nearest limit: a width of 4097 gives 1920,
// not 4096. Width and height fall back as a pair, so a width of 0 also discards the valid height
// of 720. For a repeated option the last usable value wins, and a bare --overlay-fps after it
// changes nothing. The nan row matters because NaN fails every ordered comparison and can slip
// through a range check.
TEST(RendererCommandLine, ParsesClampsAndDefaults) {
    const struct {
        std::vector<std::string> arguments;
        int width, height;
        double scale;
        int fps;
    } cases[] = {
        {{}, 1920, 1080, 1.0, 30},
        {{"--overlay-width=4096", "--overlay-height=2160", "--overlay-scale=2"},
         4096,
         2160,
         2.0,
         30},
        {{"--overlay-width=0", "--overlay-height=720"}, 1920, 1080, 1.0, 30},
        {{"--overlay-width=4097"}, 1920, 1080, 1.0, 30},
        {{"--overlay-width=1280", "--overlay-height=720"}, 1280, 720, 1.0, 30},
        {{"--overlay-scale=abc"}, 1920, 1080, 1.0, 30},
        {{"--overlay-scale=0.2"}, 1920, 1080, 1.0, 30},
        {{"--overlay-scale=0.25"}, 1920, 1080, 0.25, 30},
        {{"--overlay-scale=nan"}, 1920, 1080, 1.0, 30},
        {{"--overlay-fps=61"}, 1920, 1080, 1.0, 30},
        {{"--overlay-fps=60"}, 1920, 1080, 1.0, 60},
        {{"--overlay-fps=0"}, 1920, 1080, 1.0, 30},
        {{"--overlay-fps=10", "--overlay-fps=20", "--unrelated", "--overlay-fps"},
         1920,
         1080,
         1.0,
         20},
    };
    for (const auto& item : cases) {
        const auto options = RendererCommandLine::Parse(item.arguments, 4242);
        EXPECT_EQ(options.width, item.width) << ::testing::PrintToString(item.arguments);
        EXPECT_EQ(options.height, item.height) << ::testing::PrintToString(item.arguments);
        EXPECT_EQ(options.scale, item.scale) << ::testing::PrintToString(item.arguments);
        EXPECT_EQ(options.fps, item.fps) << ::testing::PrintToString(item.arguments);
    }
    // The second argument supplies the run name when no option does: 4242 becomes "4242". Below,
    // --overlay-run=77 takes precedence over the 1 passed there.
    const auto defaults = RendererCommandLine::Parse({}, 4242);
    EXPECT_EQ(defaults.run, "4242");
    EXPECT_EQ(defaults.channel, DefaultChannelPath());
    EXPECT_EQ(defaults.parentPid, 0);

    const auto given = RendererCommandLine::Parse(
        {"--overlay-channel=/x/overlay.frame", "--overlay-run=77", "--parent-pid=12",
         "--overlay-url=file:///p.html", "--overlay-width=1001", "--overlay-height=333",
         "--overlay-scale=0.333"},
        1);
    EXPECT_EQ(given.channel, "/x/overlay.frame");
    EXPECT_EQ(given.run, "77");
    EXPECT_EQ(given.parentPid, 12);
    EXPECT_EQ(given.url, "file:///p.html");
    // 1001 × 0.333 is 333.33 and becomes 334, which plain rounding would not give. 333 × 0.333 is
    // 110.89 and becomes 111 either way, so the width is the case that proves the rule.
    EXPECT_EQ(given.deviceWidth(), 334);  // rounded up
    EXPECT_EQ(given.deviceHeight(), 111);
    EXPECT_EQ(given.scaleMilli(), 333);
}

// Drives the watchdogs with a clock moved by hand. Their exit action only counts, so the test
// process survives, and the count is atomic because it is raised from the watchdogs' queue while
// the test reads it. Members are built in declaration order: folder, then the channel path made
// from it, then the breadcrumbs that use the path.
class RendererWatchdogsTest : public ::testing::Test {
  protected:
    std::string reason() const { return ReadSmallFile(RunFragmentPath(channel, "9", "reason")); }
    // Lets the watchdog queue run what the clock made due.
    void advance(platform::Clock::Duration by) {
        // Two kinds of time are at work: the manual clock jumps at once, then 50 ms of real time
        // let the queue catch up. Checks that nothing happened rest on this pause; checks that
        // something did happen poll for longer.
        clock.advance(by);
        std::this_thread::sleep_for(50ms);
    }

    ChannelTestFolder folder;
    std::string channel = (folder / "overlay.frame").string();
    platform::ManualClock clock;
    RendererBreadcrumbs breadcrumbs{channel, "9"};
    std::atomic<int> exits{0};
};

TEST_F(RendererWatchdogsTest, NoBrowserTwentySecondsAfterLaunchEndsTheProcess) {
    RendererWatchdogs watchdogs(breadcrumbs, clock, [this] { ++exits; });
    watchdogs.ArmStartupDeadline();
    // One millisecond short of the limit must do nothing, and the next millisecond must fire,
    // which pins the deadline at exactly 20,000 ms.
    advance(19'999ms);
    EXPECT_EQ(exits.load(), 0);
    advance(1ms);
    // Polls for up to another second of real time, since a loaded machine may need more than the
    // pause in advance(). Comparing with 1 also catches an exit action that ran twice.
    ASSERT_TRUE([&] {
        for (int i = 0; i < 100 && exits.load() == 0; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        return exits.load() == 1;
    }());
    EXPECT_EQ(reason(), "startup_deadline");
}

TEST_F(RendererWatchdogsTest, ABrowserInTimeDisarmsTheDeadline) {
    RendererWatchdogs watchdogs(breadcrumbs, clock, [this] { ++exits; });
    watchdogs.ArmStartupDeadline();
    // The watchdog learns of the browser through this shared flag alone; nothing is called on the
    // watchdog itself. The clock then goes 5 s past the deadline to show that the flag was
    // honoured.
    breadcrumbs.browserCreated = true;
    advance(25s);
    EXPECT_EQ(exits.load(), 0);
    EXPECT_EQ(reason(), "");
}

TEST_F(RendererWatchdogsTest, ASilentLoopEndsTheProcessWithTheStallReason) {
    // Both rounds share one clock, one run and so one reason file. The second round's reason must
    // therefore replace the tick_stall left by the first.
    for (const bool shuttingDown : {false, true}) {
        exits = 0;
        breadcrumbs.shuttingDown = shuttingDown;
        RendererWatchdogs watchdogs(breadcrumbs, clock, [this] { ++exits; });
        // The last tick is kept on the watchdog's own uptime scale, because the stall is measured
        // as the distance between the two.
        std::atomic<std::int64_t> lastTick{watchdogs.uptimeMs()};
        // The second callback names the stage of the shutdown. It shows up only in the second
        // round, where it is appended to give "shutdown_stall:shutdown"; the first round reports
        // plain "tick_stall".
        watchdogs.StartStallWatchdog([&] { return lastTick.load(); },
                                     [] { return std::string("shutdown"); });
        // Ticking keeps it quiet for as long as it lasts.
        for (int i = 0; i < 6; ++i) {
            // Six steps make 60 s, twice the stall limit, so it is the silence since the last tick
            // that counts and not the time since the start.
            advance(10s);
            lastTick = watchdogs.uptimeMs();
        }
        EXPECT_EQ(exits.load(), 0);
        // From here lastTick stands still. The clock moves in 10 s steps so that the watchdog gets
        // a look at each stage: silence of 10, 20 and 30 s passes, and the look at 40 s is the
        // first to find more than 30,000 ms.
        advance(10s);
        advance(10s);
        EXPECT_EQ(exits.load(), 0) << "20 s of silence is not a stall";
        advance(10s);  // 30 s: not yet 30,001 ms
        EXPECT_EQ(exits.load(), 0);
        advance(10s);
        for (int i = 0; i < 100 && exits.load() == 0; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(exits.load(), 1);
        EXPECT_EQ(reason(), shuttingDown ? "shutdown_stall:shutdown" : "tick_stall");
    }
}

// The callback keeps returning the start time, so a watchdog still running would see 70 s of
// silence by the end and call exit. After the stop it may not even call the callback, since that
// would reach into a session that is already gone.
TEST_F(RendererWatchdogsTest, AStoppedStallWatchdogNeverLooksAtItsSessionAgain) {
    RendererWatchdogs watchdogs(breadcrumbs, clock, [this] { ++exits; });
    std::atomic<int> looks{0};
    const std::int64_t start = watchdogs.uptimeMs();
    watchdogs.StartStallWatchdog(
        [&] {
            ++looks;
            return start;
        },
        [] { return std::string("shutdown"); });
    advance(10s);
    for (int i = 0; i < 100 && looks.load() == 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    // One look must have happened before the stop. Otherwise an unchanged count afterwards could
    // simply mean that the watchdog had never run.
    ASSERT_EQ(looks.load(), 1);
    watchdogs.StopStallWatchdog();  // the session goes now
    advance(30s);
    advance(30s);
    EXPECT_EQ(looks.load(), 1);
    EXPECT_EQ(exits.load(), 0);
}

std::vector<std::uint8_t> pngOf(int width, int height, const std::vector<std::uint8_t>& rgba) {
    std::vector<std::uint8_t> png = testing::rgbaPng(rgba.data(), width, height);
    EXPECT_FALSE(png.empty());
    return png;
}

TEST(ScreencastFrame, DecodesStraightRgbaIntoPremultipliedBgra) {
    // Opaque red, half-transparent blue, clear (with colour left in), white at alpha 1.
    const std::vector<std::uint8_t> rgba = {255, 0,  0,  255, 0,   0,   255, 128,
                                            90,  80, 70, 0,   255, 255, 255, 1};
    const auto frame = DecodeScreencastPng(pngOf(4, 1, rgba), 1 << 20);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 4);
    EXPECT_EQ(frame->height, 1);
    // Each colour is multiplied by alpha / 255 and the order turns from RGBA to BGRA. Blue 255 at
    // alpha 128 becomes 128, 0, 0, 128; the clear pixel loses its leftover 90, 80, 70; white at
    // alpha 1 becomes 1 in every channel.
    EXPECT_EQ(frame->pixels, (std::vector<std::uint8_t>{0, 0, 255, 255, 128, 0, 0, 128,  //
                                                        0, 0, 0, 0, 1, 1, 1, 1}));

    std::string error;
    // The limit counts decoded bytes: 4 × 1 pixels at 4 bytes each need 16, one more than the 15
    // allowed.
    EXPECT_FALSE(DecodeScreencastPng(pngOf(4, 1, rgba), 15, &error));
    EXPECT_EQ(error, "frame too large");
    // Begins like a PNG and then breaks off, so a matching start is not enough. The error argument
    // may be left out.
    const std::vector<std::uint8_t> junk = {0x89, 'P', 'N', 'G', 1, 2, 3};
    EXPECT_FALSE(DecodeScreencastPng(junk, 1 << 20));
}

TEST(ScreencastFrame, DamageIsTheBoxOfTheTilesThatChanged) {
    DecodedFrame before{200, 100, std::vector<std::uint8_t>(200 * 100 * 4, 0), {}};
    // With no earlier frame the whole picture is damage; two equal frames give an empty rectangle.
    EXPECT_EQ(FrameDamage(nullptr, before), (OverlayFrameRect{0, 0, 200, 100}));
    EXPECT_TRUE(FrameDamage(&before, before).IsEmpty());

    const auto changed = [&](std::initializer_list<std::pair<int, int>> points) {
        DecodedFrame after = before;
        for (const auto& [x, y] : points) {
            // Only the alpha byte of the pixel changes, so the comparison has to cover all four
            // channels. For (70, 5) that is byte (5 × 200 + 70) × 4 + 3 = 4283.
            after.pixels[(y * 200 + x) * 4 + 3] = 255;
        }
        return FrameDamage(&before, after);
    };
    // Rectangles are x, y, width, height. Columns widen to tiles of 64 pixels while rows stay
    // exact: x 70 lies in the tile from 64 to 127. The last tile is cut at the frame's edge, so x
    // 199 gives 192 and a width of 8. Two points give one box around both: columns 0 to 191,
    // including the unchanged tile between them, and rows 20 to 60, which makes 41.
    EXPECT_EQ(changed({{70, 5}}), (OverlayFrameRect{64, 5, 64, 1}));
    EXPECT_EQ(changed({{0, 0}}), (OverlayFrameRect{0, 0, 64, 1}));
    EXPECT_EQ(changed({{199, 99}}), (OverlayFrameRect{192, 99, 8, 1}));
    EXPECT_EQ(changed({{10, 20}, {130, 60}}), (OverlayFrameRect{0, 20, 192, 41}));

    // Both frames are all zeros, yet a change of size makes the whole new frame damage.
    DecodedFrame other{100, 100, std::vector<std::uint8_t>(100 * 100 * 4, 0), {}};
    EXPECT_EQ(FrameDamage(&before, other), (OverlayFrameRect{0, 0, 100, 100}));
}

// The client on a real frame file and session, with a browser that records.
class OverlayClientTest : public ::testing::Test {
  protected:
    // Records the URLs the client asks to load, in order; the remaining calls do nothing.
    class Recorder final : public OverlayBrowser {
      public:
        std::vector<std::string> loads;
        void NotifyScreenInfoChanged() override {}
        void WasResized() override {}
        void Invalidate() override {}
        void CloseBrowser(bool) override {}
        void Reload() override {}
        void LoadURL(const std::string& url) override { loads.push_back(url); }
        void ExecuteJavaScript(const std::string&) override {}
        void SendMouseMoveEvent(const OverlayMouseEvent&, bool) override {}
        void SendMouseClickEvent(const OverlayMouseEvent&, OverlayMouseButton, bool, int) override {
        }
        void SendMouseWheelEvent(const OverlayMouseEvent&, int, int) override {}
    };

    void SetUp() override {
        // The note budget is shared by the whole process, so notes from an earlier test would
        // otherwise count against this one and spoil the exact count of four.
        notes_detail::ResetNoteBudgetForTesting();
        ASSERT_TRUE(writer.Open(options.channel, 64, 36, 1000));
        session.SetBrowser(&recorder);
    }

    std::unique_ptr<OverlayClient> makeClient(std::string defaultPage = {}) {
        return std::make_unique<OverlayClient>(options, writer, session, breadcrumbs,
                                               std::move(defaultPage));
    }
    // The notes file holds one JSON object per line. A malformed line makes parse throw and fails
    // the test; a missing file gives an empty list.
    std::vector<nlohmann::json> notes() const {
        std::vector<nlohmann::json> lines;
        std::ifstream file(NotesFilePath(options.channel));
        for (std::string line; std::getline(file, line);) {
            lines.push_back(nlohmann::json::parse(line));
        }
        return lines;
    }

    // The order of these members matters: options takes its channel path from folder, and session
    // is built from options, writer, input, loop and clock, which must all exist before it.
    ChannelTestFolder folder;
    platform::ManualClock clock{std::chrono::system_clock::now()};
    RendererCommandLine options =
        RendererCommandLine::Parse({"--overlay-channel=" + (folder / "overlay.frame").string(),
                                    "--overlay-width=64", "--overlay-height=36", "--overlay-run=3"},
                                   1);
    OverlayFrameWriter writer{clock};
    OverlayInputReader input{clock};
    OverlayMainLoop loop{clock};
    OverlayRendererSession session{options.sessionOptions(), writer, input, loop, clock};
    RendererBreadcrumbs breadcrumbs{options.channel, options.run};
    Recorder recorder;
};

TEST_F(OverlayClientTest, ResolvesThePageFolderThenTheDefaultPageThenBlank) {
    const auto defaultPage = folder / "share" / "default page.html";
    // One client is asked again after each change on disk, so every call has to look at the files
    // afresh and not keep its first answer.
    auto client = makeClient(defaultPage.string());
    EXPECT_EQ(client->ResolvePageURL(), "about:blank");

    std::filesystem::create_directories(defaultPage.parent_path());
    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // page is resolved.
    std::ofstream(defaultPage) << "<p>";
    EXPECT_EQ(client->ResolvePageURL(), FileURL(defaultPage.string()));
    EXPECT_NE(FileURL(defaultPage.string()).find("default%20page.html"), std::string::npos);
    // The default page is not recorded as the session's page file; only overlay.html beside the
    // channel is, with its 11 bytes for "<p>card</p>".
    EXPECT_FALSE(session.pageFile().exists);

    std::ofstream(folder / "overlay.html") << "<p>card</p>";
    EXPECT_EQ(client->ResolvePageURL(), FileURL((folder / "overlay.html").string()));
    EXPECT_TRUE(session.pageFile().exists);
    EXPECT_EQ(session.pageFile().size, 11);

    // overlay.html is still there, so this shows that a URL given in the options goes before both
    // files.
    options.url = "https://example.com/page";
    EXPECT_EQ(makeClient()->ResolvePageURL(), "https://example.com/page");
}

// Being consumed and being stored are separate answers: anything that starts with "cc-layout:" is
// taken, even when its body is refused. The body must open with a brace at once, so a list, an
// empty body and a leading space are refused. The long row is one byte over the limit, the brace
// plus maxLayoutBytes characters.
TEST_F(OverlayClientTest, RelaysLayoutReportsAndNotesAndLeavesTheRest) {
    auto client = makeClient();
    const auto layout = folder / "overlay-layout.json";
    const struct {
        std::string message;
        bool consumed;
        std::string stored;  // "" leaves the file as it was
    } cases[] = {
        {"cc-layout:{}", true, "{}"},
        {R"(cc-layout:{"cards":[{"id":"a","x":1}]})", true, R"({"cards":[{"id":"a","x":1}]})"},
        {"cc-layout:[]", true, ""},
        {"cc-layout:", true, ""},
        {"cc-layout: {}", true, ""},
        {"cc-layout:{" + std::string(OverlayClient::maxLayoutBytes, 'x'), true, ""},
        {"hello", false, ""},
        {"cc-layout", false, ""},
    };
    for (const auto& item : cases) {
        // A refused message leaves the file untouched, so without this removal a row would read
        // what an earlier one had stored.
        std::filesystem::remove(layout);
        EXPECT_EQ(client->OnConsoleMessage(item.message), item.consumed) << item.message;
        EXPECT_EQ(readAll(layout), item.stored) << item.message;
    }
    // The largest report that fits is stored whole, and no temporary file stays behind.
    const std::string largest = "{" + std::string(OverlayClient::maxLayoutBytes - 1, ' ');
    EXPECT_TRUE(client->OnConsoleMessage("cc-layout:" + largest));
    EXPECT_EQ(readAll(layout), largest);
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }

    // The fifth note is still consumed although it is not written. SettleNotes must come before
    // the file is read.
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(client->OnConsoleMessage("cc-note:cue_script_failed"));
    }
    client->SettleNotes();
    const auto written = notes();
    ASSERT_EQ(written.size(), 4u) << "the fifth note is dropped";
    EXPECT_EQ(written[0], (nlohmann::json{{"event", "overlay_host_degraded"},
                                          {"reason", "cue_script_failed"}}));
}

TEST_F(OverlayClientTest, ALoadErrorBlanksThePageAndForgetsThePageFile) {
    auto client = makeClient();
    std::ofstream(folder / "overlay.html") << "<p>";
    client->ResolvePageURL();
    ASSERT_TRUE(session.pageFile().exists);

    // ERR_ABORTED means that a navigation was cancelled, for instance by a newer one, so it must
    // not blank the page. The second error is a real failure: it loads about:blank and puts the
    // page file state back to its default.
    client->OnLoadError(OverlayClient::errAborted, "net::ERR_ABORTED", "file:///x");
    EXPECT_TRUE(recorder.loads.empty());
    EXPECT_TRUE(session.pageFile().exists);

    client->OnLoadError(-6, "net::ERR_FILE_NOT_FOUND", "file:///x");
    EXPECT_EQ(recorder.loads, std::vector<std::string>{"about:blank"});
    EXPECT_EQ(session.pageFile(), OverlayPageFileState{});
}

TEST_F(OverlayClientTest, PaintsReshapeTheFrameAndFramesTooLargeAreDropped) {
    auto client = makeClient();
    core::OverlayFrameReader reader(options.channel);
    std::vector<std::uint8_t> pixels(32 * 18 * 4, 0x80);
    // The writer was opened at 64 × 36, so this smaller paint has to change the published size.
    client->OnPaint(pixels.data(), 32, 18, {0, 0, 32, 18});
    EXPECT_TRUE(client->firstFramePublished());
    EXPECT_EQ(ReadSmallFile(RunFragmentPath(options.channel, "3", "phase")), "first_frame");
    auto frame = reader.latest(clock.now());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 32);
    EXPECT_EQ(frame->height, 18);
    EXPECT_EQ((*frame->data)[0], 0x80);

    // One column wider than 3840 × 2160. The buffer has its full size, so the drop comes from the
    // dimensions and not from missing data. The manual clock stands still, so the earlier frame
    // cannot have grown too old to read.
    std::vector<std::uint8_t> huge(3841 * 2160 * 4, 0);
    client->OnPaint(huge.data(), 3841, 2160, {});
    frame = reader.latest(clock.now());
    ASSERT_TRUE(frame) << "the last frame stays readable";
    EXPECT_EQ(frame->width, 32);
}

TEST_F(OverlayClientTest, FramesCarryTheScaleTheyWerePaintedAt) {
    auto client = makeClient();
    // The page is 64 × 36 CSS pixels at scale 1.
    EXPECT_EQ(client->FrameScaleMilli(64), 1000);
    // A browser that paints finer or coarser than asked: the frame's own scale.
    EXPECT_EQ(client->FrameScaleMilli(32), 500);
    EXPECT_EQ(client->FrameScaleMilli(128), 2000);

    core::OverlayFrameReader reader(options.channel);
    std::vector<std::uint8_t> pixels(32 * 18 * 4, 0);
    client->OnPaint(pixels.data(), 32, 18, {});
    const auto frame = reader.latest(clock.now());
    ASSERT_TRUE(frame);
    // The reader gets the same scale back as 0.5 and divides by it: 32 painted pixels stand for 64
    // on the page.
    EXPECT_DOUBLE_EQ(frame->pixelScale, 0.5);
    EXPECT_EQ(frame->logicalWidth(), 64);
}

TEST(FrameSlots, LateFramesKeepTheRateAndAStallStartsAgain) {
    // Each row: a frame ready at `ready` (ms) waits `wait` ms and then goes out.
    struct Row {
        int ready;
        int wait;
    };
    const Row rows[] = {
        {0, 0},     // the first goes at once: slots from 0, 100, 200, …
        {40, 60},   // early: waits for 100
        {230, 0},   // late for 200, goes at once …
        {300, 0},   // … and 300 keeps its place: the rate holds
        {330, 70},  // waits for 400
        {650, 0},   // more than a slot behind 500 …
        {700, 50},  // … so the slots start again from 650: 750
    };
    FrameSlots slots(100ms);
    const platform::Clock::TimePoint start{};
    for (const auto& row : rows) {
        const auto ready = start + std::chrono::milliseconds(row.ready);
        // wait() says how long to hold the frame and take() records when it went out, so they are
        // called in pairs. The second row is ready at 40, waits 60 and is taken at 100. The frame
        // at 230 is only 30 ms late and leaves the next slot at 300; the one at 650 is 150 ms
        // behind 500, so counting restarts there.
        const auto wait = slots.wait(ready);
        EXPECT_EQ(wait, std::chrono::milliseconds(row.wait)) << "ready at " << row.ready;
        slots.take(ready + wait);
    }
}

TEST(ChromiumOverlayBrowser, TranslatesFlagsShapesAndErrors) {
    // The results are the DevTools protocol's bits: Alt 1, Control 2, Command 4, Shift 8, so
    // Control with Alt gives 3. Mouse buttons are not modifiers and go into their own mask of left
    // 1, right 2 and middle 4, where right with middle gives 6.
    EXPECT_EQ(ChromiumOverlayBrowser::Modifiers(EventFlag::shiftDown), 8);
    EXPECT_EQ(ChromiumOverlayBrowser::Modifiers(EventFlag::controlDown | EventFlag::altDown), 3);
    EXPECT_EQ(ChromiumOverlayBrowser::Modifiers(EventFlag::commandDown), 4);
    EXPECT_EQ(ChromiumOverlayBrowser::Modifiers(EventFlag::leftMouseButton), 0);
    EXPECT_EQ(ChromiumOverlayBrowser::HeldButtons(EventFlag::leftMouseButton), 1);
    EXPECT_EQ(ChromiumOverlayBrowser::HeldButtons(EventFlag::rightMouseButton |
                                                  EventFlag::middleMouseButton),
              6);

    EXPECT_TRUE(ChromiumOverlayBrowser::HasPageShape(1920, 1080, 1920, 1080));
    EXPECT_TRUE(ChromiumOverlayBrowser::HasPageShape(960, 540, 1920, 1080));
    // Rounded device sizes must still match: 334 / 111 is about 3.009 and 1001 / 333 about 3.006.
    // A frame of 570 × 360 has a ratio of 1.58 against the page's 1.78 and is refused, as is an
    // empty frame.
    EXPECT_TRUE(ChromiumOverlayBrowser::HasPageShape(334, 111, 1001, 333));
    EXPECT_FALSE(ChromiumOverlayBrowser::HasPageShape(570, 360, 640, 360));
    EXPECT_FALSE(ChromiumOverlayBrowser::HasPageShape(0, 0, 640, 360));

    EXPECT_EQ(ChromiumOverlayBrowser::NetErrorCode("net::ERR_ABORTED"), -3);
    EXPECT_EQ(ChromiumOverlayBrowser::NetErrorCode("net::ERR_FILE_NOT_FOUND"), -6);
    EXPECT_EQ(ChromiumOverlayBrowser::NetErrorCode("net::ERR_ACCESS_DENIED"), -10);
    // Text that is not recognised becomes -2, Chromium's general failure, and so is not mistaken
    // for the -3 that the client ignores.
    EXPECT_EQ(ChromiumOverlayBrowser::NetErrorCode("something else"), -2);
}

TEST(RendererEngineCache, SweepsEntriesOlderThanAWeekAndKeepsTheRest) {
    ChannelTestFolder folder;
    const auto root = folder / "cache";
    RendererEngineCache cache(root, 321);
    const std::string instance = cache.CreateInstanceFolder();
    ASSERT_EQ(instance, (root / "instance-321").string());
    struct stat status {};
    ASSERT_EQ(::stat(instance.c_str(), &status), 0);
    // A browser profile holds private data such as cookies, so only the owner may enter the
    // folder.
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    const auto now = std::chrono::system_clock::now();
    // Sets both the access and the modification time back, without following a symbolic link.
    const auto age = [&](const std::filesystem::path& path, std::chrono::hours hours) {
        const auto when = std::chrono::system_clock::to_time_t(now - hours);
        const timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    std::filesystem::create_directories(root / "instance-1" / "Default");
    std::ofstream(root / "instance-1" / "Default" / "Cookies") << "x";
    // Ageing comes after the contents are made, because adding an entry would renew the folder's
    // time. The Cookies file inside stays new, so the age that counts is that of the entry
    // directly under the root.
    age(root / "instance-1", std::chrono::hours(24 * 8));
    std::ofstream(root / "stray-file") << "x";
    // At 169 hours this is one hour over the week, and it is a plain file: the sweep is not
    // limited to instance folders.
    age(root / "stray-file", std::chrono::hours(24 * 7 + 1));
    std::filesystem::create_directories(root / "instance-2");
    age(root / "instance-2", std::chrono::hours(24 * 6));

    cache.SweepOlderThan(std::chrono::hours(24 * 7), now);
    EXPECT_FALSE(std::filesystem::exists(root / "instance-1"));
    EXPECT_FALSE(std::filesystem::exists(root / "stray-file"));
    EXPECT_TRUE(std::filesystem::exists(root / "instance-2"));
    EXPECT_TRUE(std::filesystem::exists(instance));
    cache.RemoveInstanceFolder();
    EXPECT_FALSE(std::filesystem::exists(instance));
}

// An ending renderer only renames its profile, which a day's use fills with the browser's
// cache: removing it held the quit up. The next renderer's sweep removes what was set aside,
// however young, and leaves a running renderer's profile alone.
TEST(RendererEngineCache, AnEndingRendererSetsItsProfileAsideForTheNextSweep) {
    ChannelTestFolder folder;
    const auto root = folder / "cache";
    RendererEngineCache ending(root, 321);
    const std::filesystem::path instance = ending.CreateInstanceFolder();
    ASSERT_FALSE(instance.empty());
    std::filesystem::create_directories(instance / "Default" / "Cache");
    std::ofstream(instance / "Default" / "Cache" / "entry") << "x";
    // A second profile under the same root stands for a renderer still at work; neither the rename
    // nor the sweep may touch it.
    RendererEngineCache running(root, 654);
    const std::filesystem::path other = running.CreateInstanceFolder();
    ASSERT_FALSE(other.empty());

    ending.RemoveInstanceFolder();
    EXPECT_FALSE(std::filesystem::exists(instance));
    std::vector<std::filesystem::path> aside;
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        if (entry.path() != other) {
            aside.push_back(entry.path());
        }
    }
    ASSERT_EQ(aside.size(), 1u);
    // rfind with position 0 tests for a prefix, leaving whatever follows "ended-321-" open.
    EXPECT_EQ(aside[0].filename().string().rfind("ended-321-", 0), 0u) << aside[0];
    EXPECT_TRUE(std::filesystem::exists(aside[0] / "Default" / "Cache" / "entry"));
    // Removing twice must be harmless, although the instance folder has already gone.
    ending.RemoveInstanceFolder();  // nothing left to set aside

    RendererEngineCache next(root, 987);
    // The folder set aside is only moments old and far inside the week's limit, so it is the
    // "ended-" name and not the age that gets it removed.
    next.SweepOlderThan(std::chrono::hours(24 * 7), std::chrono::system_clock::now());
    EXPECT_FALSE(std::filesystem::exists(aside[0]));
    EXPECT_TRUE(std::filesystem::exists(other));
}

}  // namespace
}  // namespace dorediz::overlay
