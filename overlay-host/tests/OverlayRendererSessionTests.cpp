/*
 * Runs a renderer session inside the test process, over a real frame file and input ring in a
 * temporary folder, with a clock and a main loop that move when a test says so. A test builds a
 * session, starts its ticks or hands it an event, then changes what the session watches: the
 * channel, the parent, the page file or the render process. The results are read from the
 * session's state, from the frame and note files, and from a recording browser whose list of calls
 * shows both which calls came and in what order.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "DoredizCore/Channels/OverlayChannelControl.h"
#include "DoredizCore/Channels/OverlayFrameChannel.h"
#include "DoredizCore/Channels/OverlayFrameReader.h"
#include "DoredizCore/tests/helpers/ChannelTestSupport.h"
#include "overlay-host/Records/OverlayHostPaths.h"
#include "overlay-host/Records/OverlayNotes.h"
#include "overlay-host/Renderer/OverlayRendererSession.h"

namespace dorediz::overlay {
namespace {

using namespace std::chrono_literals;
using core::testing::ChannelTestFolder;
using core::testing::RawMapping;

// A browser that records what it is told, one line per call.
class RecordingBrowser final : public OverlayBrowser {
  public:
    // Filled in call order, so a test can compare sequences as well as single calls. Tests that
    // count over a long run read it directly instead of emptying it through take().
    std::vector<std::string> calls;

    void NotifyScreenInfoChanged() override { calls.push_back("screen"); }
    void WasResized() override { calls.push_back("resized"); }
    void Invalidate() override { calls.push_back("invalidate"); }
    // The forced and the plain close are recorded differently because the tests accept the forced
    // one alone.
    void CloseBrowser(bool force) override { calls.push_back(force ? "close force" : "close"); }
    void Reload() override { calls.push_back("reload"); }
    void LoadURL(const std::string& url) override { calls.push_back("load " + url); }
    void ExecuteJavaScript(const std::string& code) override { calls.push_back("js " + code); }
    void SendMouseMoveEvent(const OverlayMouseEvent& e, bool leave) override {
        calls.push_back(std::string(leave ? "leave " : "move ") + at(e));
    }
    void SendMouseClickEvent(const OverlayMouseEvent& e, OverlayMouseButton button, bool up,
                             int clicks) override {
        calls.push_back(std::string(up ? "up " : "down ") + at(e) + " b" +
                        std::to_string(static_cast<int>(button)) + " c" + std::to_string(clicks));
    }
    void SendMouseWheelEvent(const OverlayMouseEvent& e, int dx, int dy) override {
        calls.push_back("wheel " + at(e) + " " + std::to_string(dx) + " " + std::to_string(dy));
    }
    // Hands over the list and leaves it empty, so the next check sees just the calls made since
    // this one.
    std::vector<std::string> take() { return std::exchange(calls, {}); }

  private:
    // Gives position and modifiers one fixed form: x 10, y -3 and no modifiers become "10,-3 m0".
    static std::string at(const OverlayMouseEvent& e) {
        return std::to_string(e.x) + "," + std::to_string(e.y) + " m" + std::to_string(e.modifiers);
    }
};

// The members are public because the case tables' lambdas reach them through a reference to this
// base class, which protected access would refuse from a derived test.
class OverlayRendererSessionTest : public ::testing::Test {
  public:
    void SetUp() override {
        // The budget belongs to the process and not to a session, so notes from earlier tests
        // would count against this one; the crash test needs its three notes written.
        notes_detail::ResetNoteBudgetForTesting();
        options.channel = (folder / "overlay.frame").string();
        options.height = 1080;
        options.scale = 1.0;
        // The pixel buffers below are sized for this 320 by 180 frame. A fatal failure here keeps
        // the test body from running on a channel that isn't open.
        ASSERT_TRUE(writer.Open(options.channel, 320, 180, 1000));
        input.Open((folder / "overlay.input").string());
    }

    // The session works on the fixture's own writer, input, loop and clock, so it must be gone
    // before the fixture is. Options have to be set before this call.
    std::unique_ptr<OverlayRendererSession> makeSession() {
        auto session =
            std::make_unique<OverlayRendererSession>(options, writer, input, loop, clock);
        session->SetBrowser(&browser);
        // Reads the flag anew at each check, so a test can take the parent away and bring it back
        // while the session runs.
        session->SetParentCheck([this] { return parentPresent; });
        return session;
    }

    // A session on `ownLoop` over the channel opened afresh, its parent present.
    std::unique_ptr<OverlayRendererSession> freshSession(OverlayMainLoop& ownLoop) {
        // Needed between cases: a shutdown request or a foreign writer id left in the file would
        // end the next session as well. Callers must check for null.
        if (!writer.Open(options.channel, 320, 180, 1000)) {
            return nullptr;
        }
        // An earlier case may have taken the parent away.
        parentPresent = true;
        auto session = std::make_unique<OverlayRendererSession>(options, writer, input, ownLoop, clock);
        session->SetBrowser(&browser);
        session->SetParentCheck([this] { return parentPresent; });
        return session;
    }

    // One tick interval: the timer fires and the loop runs the posted tick.
    void tick() {
        // The clock has to move first, since that is what posts the tick; draining the loop first
        // would leave the tick waiting and put checks one interval behind.
        clock.advance(500ms);
        loop.RunPending();
    }

    ChannelTestFolder folder;
    // Declared before the writer, the input and the loop because they are constructed from it, and
    // it is destroyed after them.
    platform::ManualClock clock{std::chrono::system_clock::now()};
    OverlayRendererOptions options;
    OverlayFrameWriter writer{clock};
    OverlayInputReader input{clock};
    OverlayMainLoop loop{clock};
    RecordingBrowser browser;
    bool parentPresent = true;
};

TEST_F(OverlayRendererSessionTest, TicksBeatAndFollowTheCameraHeight) {
    auto session = makeSession();
    session->StartTicks();
    tick();
    // Looks at the stored bytes themselves, independently of the channel classes under test.
    RawMapping raw(options.channel, 4096);
    EXPECT_EQ(raw.u64(core::OverlayFrameChannel::Offset::heartbeat),
              core::channel::wallMilliseconds(clock.now()));
    // The two stamps use different time bases: the heartbeat in the file is wall time, which
    // another process can compare, while the session's own tick time is uptime.
    EXPECT_EQ(session->lastTickMs(), std::chrono::duration_cast<std::chrono::milliseconds>(
                                         clock.uptime().time_since_epoch())
                                         .count());

    core::OverlayChannelControl control(options.channel);
    struct Case {
        std::int64_t cameraHeight;
        // How old the announcement is when the tick looks at it, not when it is written.
        std::chrono::milliseconds age;
        double scale;
    };
    // The scale is the camera height divided by the option height of 1080, held between 0.25 and
    // 2. So 2160 gives 2, 4320 would give 4 and is cut to 2, and 200 would give about 0.19 and is
    // raised to 0.25.
    const std::vector<Case> cases = {
        {2160, 0ms, 2.0}, {4320, 0ms, 2.0},   {200, 0ms, 0.25},
        {540, 0ms, 0.5},  {540, 3001ms, 1.0},  // stale: back to the option scale
        {1080, 0ms, 1.0},
    };
    double previous = session->renderScale();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cameraHeight);
        browser.take();
        // The coming tick moves the clock 500 ms, so adding them here makes the age exact at that
        // tick. With an age of 3001 ms the stamp lies 2501 ms back now.
        control.announceCameraHeight(c.cameraHeight, clock.now() + 500ms - c.age);
        tick();
        EXPECT_DOUBLE_EQ(session->renderScale(), c.scale);
        const auto calls = browser.take();
        // Going from 2160 to 4320 keeps the scale at 2, so that step must not tell the browser
        // anything about its screen.
        if (c.scale != previous) {
            // The browser must learn of the new screen before it is resized, and repaint last.
            // Only the first three calls are compared, so later ones are allowed.
            EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3),
                      (std::vector<std::string>{"screen", "resized", "invalidate"}));
        } else {
            EXPECT_TRUE(std::find(calls.begin(), calls.end(), "screen") == calls.end());
        }
        previous = c.scale;
    }
}

TEST_F(OverlayRendererSessionTest, ThePageFileIsReloadedWhenItChanges) {
    auto session = makeSession();
    // Answers by whether the file exists now, so the name loaded tells which page the session
    // chose at that tick.
    session->SetPageResolver([this] {
        return std::filesystem::exists(folder / "overlay.html") ? std::string("page") : "default";
    });
    session->StartTicks();
    tick();
    EXPECT_TRUE(browser.take().empty());  // no page, none remembered: no change

    // The temporary stream closes at the end of the statement, so the tick meets a complete file.
    std::ofstream(folder / "overlay.html") << "<p>one</p>";
    tick();
    EXPECT_EQ(browser.take(), (std::vector<std::string>{"load page"}));
    tick();
    EXPECT_TRUE(browser.take().empty());
    // Grows the file from 10 to 20 bytes while the resolver still answers "page": the reload has
    // to follow from the file's change, not from a different address.
    std::ofstream(folder / "overlay.html", std::ios::app) << "<p>two</p>";
    tick();
    EXPECT_EQ(browser.take(), (std::vector<std::string>{"load page"}));
    // Removal counts as a change too, and the resolver then falls back to the default.
    std::filesystem::remove(folder / "overlay.html");
    tick();
    EXPECT_EQ(browser.take(), (std::vector<std::string>{"load default"}));
}

TEST_F(OverlayRendererSessionTest, AnExplicitUrlNeverFollowsThePageFile) {
    // Has to be set before the session is made. The page file appears only after the ticks have
    // started, which in the test above was enough for a load.
    options.url = "https://example.invalid/";
    auto session = makeSession();
    session->StartTicks();
    std::ofstream(folder / "overlay.html") << "<p>one</p>";
    tick();
    tick();
    EXPECT_TRUE(browser.take().empty());
}

TEST_F(OverlayRendererSessionTest, QuitsWithTheReasonTheChannelOrParentGives) {
    struct Case {
        const char* name;
        std::function<void(OverlayRendererSessionTest&)> cause;
        // How many ticks the end takes. The channel's reasons act at the first one, while a
        // missing parent needs four, as three misses are tolerated.
        int ticks;
        const char* reason;
    };
    // The takeover is staged by writing another process id into the frame file's writer field, as
    // a second writer would leave it.
    const std::vector<Case> cases = {
        {"shutdown",
         [](auto& t) { core::OverlayChannelControl(t.options.channel).requestShutdown(); }, 1,
         "shutdown"},
        {"taken over",
         [](auto& t) {
             RawMapping raw(t.options.channel, 4096);
             core::channel::store32(raw.data(), core::OverlayFrameChannel::Offset::writerPid, 1);
         },
         1, "taken_over"},
        {"parent gone", [](auto& t) { t.parentPresent = false; }, 4, "parent_gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One loop per case, so that nothing a finished session left posted runs in the next. It
        // is declared before the session and therefore outlives it.
        OverlayMainLoop localLoop(clock);
        auto made = freshSession(localLoop);
        ASSERT_TRUE(made);
        OverlayRendererSession& session = *made;
        browser.take();
        session.StartTicks();
        c.cause(*this);
        for (int i = 0; i < c.ticks; ++i) {
            // Checked before each tick, which pins the end to exactly the given count: one that
            // came a tick early would fail here.
            EXPECT_FALSE(session.closing()) << "tick " << i;
            clock.advance(500ms);
            localLoop.RunPending();
        }
        EXPECT_TRUE(session.closing());
        EXPECT_EQ(session.exitReason(), c.reason);
        EXPECT_EQ(browser.take(), (std::vector<std::string>{"close force"}));
        EXPECT_EQ(clock.pendingTimers(), 0u);  // the tick stopped re-posting
    }
    // Three misses are tolerated; a present parent resets the count.
    ASSERT_TRUE(writer.Open(options.channel, 320, 180, 1000));
    // Built on the fixture's loop again, because tick() drains that one and not the cases' local
    // loops.
    auto session = makeSession();
    session->StartTicks();
    parentPresent = false;
    tick();
    tick();
    tick();
    // A fourth miss in a row would have closed the session; seeing the parent once brings the
    // count from three back to zero.
    parentPresent = true;
    tick();
    EXPECT_EQ(session->parentMisses(), 0);
    EXPECT_FALSE(session->closing());
}

// The app rings the input doorbell as it asks for the shutdown: the drain it wakes ends the
// renderer, with no tick to wait for.
TEST_F(OverlayRendererSessionTest, TheDoorbellsDrainEndsTheSessionTheAppAskedToEnd) {
    auto session = makeSession();
    session->StartTicks();
    // The clock never moves in this test, so no tick can be what ends the session.
    session->DrainInputNow();
    EXPECT_FALSE(session->closing());  // a doorbell alone ends nothing
    core::OverlayChannelControl(options.channel).requestShutdown();
    session->DrainInputNow();
    EXPECT_TRUE(session->closing());
    EXPECT_EQ(session->exitReason(), "shutdown");
    EXPECT_EQ(browser.take(), (std::vector<std::string>{"close force"}));
}

TEST_F(OverlayRendererSessionTest, AnOrderlyQuitTakesTheFrameOffTheCameraAtOnce) {
    // Four bytes a pixel, which makes a row 320 * 4 = 1280 bytes, the stride given to Publish
    // below.
    const std::vector<std::uint8_t> pixels(320 * 180 * 4, 0x80);
    struct Case {
        const char* name;
        std::function<void(OverlayRendererSessionTest&, OverlayRendererSession&)> cause;
        bool quits;
    };
    const std::vector<Case> cases = {
        {"shutdown",
         [](auto& t, auto&) { core::OverlayChannelControl(t.options.channel).requestShutdown(); },
         true},
        {"parent gone", [](auto& t, auto&) { t.parentPresent = false; }, true},
        {"crash loop",
         [](auto&, auto& session) {
             // Three ends at one moment, with no clean run between them, reach the limit before
             // any tick has run.
             for (int crash = 0; crash < 3; ++crash) {
                 session.RenderProcessTerminated(2, 11, "crashed");
             }
         },
         true},
        // A renderer that dies just stops beating: the heartbeat's 3 s rule ends its frame.
        {"stalled", [](auto&, auto&) {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OverlayMainLoop localLoop(clock);
        auto made = freshSession(localLoop);
        ASSERT_TRUE(made);
        OverlayRendererSession& session = *made;
        // The camera service's reader.
        core::OverlayFrameReader camera{options.channel};
        writer.Publish(pixels.data(), 320 * 4, {});
        // The frame must be visible before the cause acts; otherwise its absence afterwards would
        // prove nothing.
        ASSERT_TRUE(camera.latest(clock.now()));
        // The stalled case never starts its ticks, so nothing beats after the publish and the
        // frame simply ages.
        if (c.quits) {
            session.StartTicks();
        }
        c.cause(*this, session);
        // Four ticks are enough for the slowest cause, the missing parent. The crash loop has
        // already closed the session, so it runs none.
        for (int i = 0; i < 4 && !session.closing() && c.quits; ++i) {
            clock.advance(500ms);
            localLoop.RunPending();
        }
        EXPECT_EQ(session.closing(), c.quits);
        // A frame the browser still hands over while it closes is not shown either.
        writer.Publish(pixels.data(), 320 * 4, {});
        EXPECT_EQ(camera.latest(clock.now()).has_value(), !c.quits);
        // For the stalled case the clock has stood still since the publish: at 2900 ms the frame
        // still shows, and 100 ms later, at exactly 3000 ms, it is gone.
        clock.advance(2900ms);
        EXPECT_EQ(camera.latest(clock.now()).has_value(), !c.quits);
        clock.advance(100ms);
        EXPECT_FALSE(camera.latest(clock.now()));
        browser.take();
    }
}

TEST_F(OverlayRendererSessionTest, WithoutABrowserQuittingEndsTheLoop) {
    OverlayRendererSession session(options, writer, input, loop, clock);
    session.SetParentCheck([] { return true; });
    session.StartTicks();
    core::OverlayChannelControl(options.channel).requestShutdown();
    clock.advance(500ms);
    loop.RunPending();
    // With a browser the session asks it to close; with none there is nothing to wait for, so the
    // loop itself is told to quit and from then on refuses new tasks.
    EXPECT_TRUE(loop.quitting());
    EXPECT_FALSE(loop.Post([] {}));
}

TEST_F(OverlayRendererSessionTest, RingEventsBecomeBrowserInput) {
    auto session = makeSession();
    struct Case {
        OverlayInputSlot slot;
        std::string call;
    };
    // Slots are given as kind, button, modifier bits, count, x, y and the two wheel distances.
    // Positions and distances lose their fraction toward zero, so -3.7 becomes -3. The four key
    // bits 1, 2, 4 and 8 turn into 2 + 4 + 8 + 128 = 142, while 16 + 32 + 64 = 112 passes
    // unchanged. A drawing height is rounded instead, 1499.5 to 1500, and a negative one becomes
    // 0.
    const std::vector<Case> cases = {
        {{1, 0, 0, 0, 10.9f, -3.7f}, "move 10,-3 m0"},
        {{2, 0, 1 | 2 | 4 | 8, 1, 1, 2}, "down 1,2 m142 b0 c1"},  // shift ctrl option command
        {{2, 1, 16 | 32 | 64, 2, 1, 2}, "down 1,2 m112 b1 c2"},   // held buttons stay
        {{3, 2, 0, 0, 1, 2}, "up 1,2 m0 b2 c1"},                  // click count at least 1
        {{2, 7, 0, 1, 0, 0}, "down 0,0 m0 b0 c1"},                // unknown button: left
        {{4, 0, 0, 0, 5, 6, -120.9f, 3.2f}, "wheel 5,6 m0 -120 3"},
        {{5, 0, 0, 0, 7, 8}, "leave 7,8 m0"},
        {{6, 0, 0, 5, 16777216.0f},
         "js window.dorediz && dorediz.__draw && dorediz.__draw(5, 16777216);"},
        {{6, 0, 0, 8, 1499.5f}, "js window.dorediz && dorediz.__draw && dorediz.__draw(8, 1500);"},
        {{6, 0, 0, 4, -2.0f}, "js window.dorediz && dorediz.__draw && dorediz.__draw(4, 0);"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // Hands the slot over directly, without the ring, so each case yields exactly one browser
        // call.
        session->DrainInput(c.slot);
        EXPECT_EQ(browser.take(), (std::vector<std::string>{c.call}));
    }
    // A kind the session doesn't know is dropped without a call.
    session->DrainInput({9});
    EXPECT_TRUE(browser.take().empty());
    session->MarkClosing();
    // This same kind produced a move above; once the session is closing, input no longer reaches
    // the browser.
    session->DrainInput({1});
    EXPECT_TRUE(browser.take().empty());
}

TEST_F(OverlayRendererSessionTest, TheThirdRenderProcessCrashEndsTheRenderer) {
    auto session = makeSession();
    session->RenderProcessTerminated(2, 11, "crashed");
    // The status written to the notes follows the number, not this text: 5 is noted as
    // "integrity_failure" and 9, below, as "unknown".
    session->RenderProcessTerminated(5, 0, "integrity");
    EXPECT_EQ(browser.take(), (std::vector<std::string>{"reload", "reload"}));
    EXPECT_FALSE(session->closing());
    session->RenderProcessTerminated(9, 1, "other");
    EXPECT_TRUE(session->closing());
    EXPECT_EQ(session->exitReason(), "renderer_crash_loop");
    EXPECT_EQ(browser.take(), (std::vector<std::string>{"close force"}));
    // An end reported after closing is ignored: the count stays at three, and neither a fourth
    // note nor a fourth timer appears.
    session->RenderProcessTerminated(2, 11, "after closing");
    EXPECT_EQ(session->crashCount(), 3);

    // Must come before the file is read, so that the notes are there to be counted.
    session->SettleBackgroundWork();
    std::ifstream notes(NotesFilePath(options.channel));
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(notes, line);) {
        lines.push_back(nlohmann::json::parse(line));
    }
    ASSERT_EQ(lines.size(), 3u);
    // Compares the whole object, so an added or renamed field fails here too.
    EXPECT_EQ(lines[0], (nlohmann::json{{"event", "overlay_host_degraded"},
                                        {"reason", "renderer_terminated"},
                                        {"status", "crashed"},
                                        {"error_code", 11},
                                        {"count", 1}}));
    EXPECT_EQ(lines[1]["status"], "integrity_failure");
    EXPECT_EQ(lines[2]["status"], "unknown");
    EXPECT_EQ(clock.pendingTimers(), 3u);  // a crash digest 45 s after each
}

TEST_F(OverlayRendererSessionTest, EndsSpreadOverALongDayNeverAddUpToACrashLoop) {
    auto session = makeSession();
    session->StartTicks();
    // Moves on tick by tick rather than in one jump, so the session gets to look at each interval.
    // A span that isn't a multiple of 500 ms is rounded up.
    const auto runFor = [&](platform::Clock::Duration span) {
        for (platform::Clock::Duration ran{}; ran < span; ran += 500ms) {
            tick();
        }
    };
    // Each end is followed by a page that runs clean: the count starts again each time.
    for (int end = 1; end <= 6; ++end) {
        SCOPED_TRACE(end);
        session->RenderProcessTerminated(2, 11, "crashed");
        EXPECT_EQ(session->crashCount(), 1);
        // Stops one tick short of a clean run and then goes one second on, which brackets the
        // moment the count falls back to zero.
        runFor(CueSetAside::cleanAfter - 500ms);
        EXPECT_EQ(session->crashCount(), 1) << "not clean yet";
        runFor(1s);
        EXPECT_EQ(session->crashCount(), 0);
        runFor(std::chrono::minutes(5));
    }
    EXPECT_FALSE(session->closing());
    // Six ends and six reloads: a count that returns to zero doesn't reload the page by itself.
    EXPECT_EQ(std::count(browser.calls.begin(), browser.calls.end(), "reload"), 6);

    // Ends closer together than a clean run still make a loop.
    session->RenderProcessTerminated(2, 11, "crashed");
    // Each gap is one second short of a clean run, so the count climbs 1, 2, 3 without a reset,
    // and the third end closes.
    runFor(CueSetAside::cleanAfter - 1s);
    session->RenderProcessTerminated(2, 11, "crashed");
    runFor(CueSetAside::cleanAfter - 1s);
    EXPECT_FALSE(session->closing());
    session->RenderProcessTerminated(2, 11, "crashed");
    EXPECT_TRUE(session->closing());
    EXPECT_EQ(session->exitReason(), "renderer_crash_loop");
}

TEST_F(OverlayRendererSessionTest, APageEndingLateSetsItsCardAsideAndReloadsToBringTheOthersBack) {
    // The page never ran clean; its oldest card hangs 25 s in, and the watch ends it 7 s later.
    std::ofstream(folder / "cues.json")
        << R"({"cues":[{"id":"late","print":"l1"},{"id":"title","print":"t1"}]})";
    std::ofstream(folder / "cues.version") << 1;
    auto session = makeSession();
    session->StartTicks();
    const auto runFor = [&](platform::Clock::Duration span) {
        for (platform::Clock::Duration ran{}; ran < span; ran += 500ms) {
            tick();
        }
    };
    // A second object over the same folder, which sees what the session recorded there.
    const CueSetAside records(folder.path(), clock);
    // Four ends, one more than makes a crash loop, yet each must reload the page: a run of 32 s is
    // the 25 s and 7 s above.
    for (int end = 1; end <= 4; ++end) {
        SCOPED_TRACE(end);
        runFor(32s);
        session->RenderProcessTerminated(1, 0, "hung");
    }
    EXPECT_EQ(records.aside(), (std::vector<CueSetAside::Card>{{"title", "t1"}, {"late", "l1"}}));
    EXPECT_EQ(std::count(browser.calls.begin(), browser.calls.end(), "reload"), 4);

    // Without the late card the page outlasts the runs that ended: the title comes back.
    runFor(CueSetAside::cleanAfter + 32s);
    EXPECT_EQ(records.aside(), (std::vector<CueSetAside::Card>{{"late", "l1"}}));
    // Four reloads belong to the four ends; the fifth has no end behind it and brings the title
    // back.
    EXPECT_EQ(std::count(browser.calls.begin(), browser.calls.end(), "reload"), 5);
    // The late card stays aside however well the page runs without it, and no end is reported any
    // more.
    runFor(std::chrono::minutes(5));
    EXPECT_EQ(records.aside(), (std::vector<CueSetAside::Card>{{"late", "l1"}}));
    EXPECT_EQ(records.clean(), (std::vector<CueSetAside::Card>{{"title", "t1"}}));
    EXPECT_FALSE(session->closing());
}

}  // namespace
}  // namespace dorediz::overlay
