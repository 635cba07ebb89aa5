// The cue canvas renderer against real headless Chromium: measuring, pictures and their
// crops, hidden extras drawn alone, jobs in arrival order, and pages that hang or crash.

#include <signal.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "DoredizAgent/Canvas/CueRenderer.h"
#include "DoredizAgent/Overlay/OverlayComposer.h"
#include "DoredizAgent/Text/Base64.h"
#include "DoredizAgent/tests/TransportTesting.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/system/Iso8601.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ManualClock;
using platform::testing::TestFolder;

const fs::path sourceDir = DOREDIZ_TEST_SOURCE_DIR;

std::string chromium() {
    const char* chosen = std::getenv("DOREDIZ_CHROMIUM");
    return chosen && *chosen ? chosen : "/usr/bin/chromium";
}

// A cue written straight to the store, past the content checks (a test may need text below
// the type floor or a scale the store refuses).
void putCue(const Workspace& w, const std::string& id, std::int64_t x, std::int64_t y,
            const std::string& html, bool visible = true, std::optional<double> scale = {}) {
    static const auto created = *platform::parseInternetDateTime("2026-03-01T09:30:00Z");
    CueRecord record(id, id, "test", x, y, visible, std::nullopt, std::nullopt, created, created);
    record.scale = scale;
    const auto folder = w.cueFolderURL(id);
    Workspace::createFolder(folder);
    Workspace::writeDocument(folder / "cue.json", Workspace::encodeRecord(record));
    Workspace::writeDocument(folder / "cue.html", html);
}

std::string block(int width, int height, const std::string& color = "#888") {
    return "<div style=\"width:" + std::to_string(width) + "px;height:" + std::to_string(height) +
           "px;background:" + color + "\"></div>";
}

// A file of /proc, or nothing once its process is gone: the stream's read fails with ESRCH
// then, and the standard library throws for it.
std::string procFile(const fs::path& path) {
    try {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    } catch (const std::ios_base::failure&) {
        return {};
    }
}

// The processes below `root` whose command line holds `marker`.
std::vector<pid_t> descendants(pid_t root, const std::string& marker) {
    std::map<pid_t, pid_t> parents;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string text = procFile(entry.path() / "stat");
        const auto close = text.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        parents[std::stoi(name)] = parent;
    }
    std::vector<pid_t> out;
    for (const auto& [pid, parent] : parents) {
        for (pid_t up = parent; up > 1; up = parents.count(up) ? parents[up] : 0) {
            if (up != root) {
                continue;
            }
            const std::string line = procFile("/proc/" + std::to_string(pid) + "/cmdline");
            if (line.find(marker) != std::string::npos) {
                out.push_back(pid);
            }
            break;
        }
    }
    return out;
}

class CueRendererTest : public ::testing::Test {
  protected:
    CueRendererTest() : workspace_(folder_.path() / "workspace", clock_) {
        workspace_.prepare();
    }

    CueRenderer& renderer(CueRenderer::PresetCSS presets = {}, std::string base = {}) {
        CueRendererOptions options;
        options.clock = &clock_;
        options.executable = chromium();
        options.logPath = (folder_.path() / "chromium.log").string();
        renderer_ = std::make_unique<CueRenderer>(std::move(base), std::move(presets), options);
        return *renderer_;
    }

    // Runs the event loop; the settle after each load passes on the manual clock, the longer
    // limits do not.
    template <typename Done>
    bool driveUntil(Done done, std::chrono::seconds limit = 90s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const auto next = clock_.nextDeadline();
            if (next != platform::Clock::TimePoint::max() && next - clock_.uptime() <= 250ms) {
                clock_.advance(next - clock_.uptime());
            }
        }
        return true;
    }
    template <typename T>
    std::optional<T> run(platform::Task<std::optional<T>> task) {
        auto out = testing::launch(std::move(task));
        EXPECT_TRUE(driveUntil([&] { return out->done; })) << "the job did not end";
        return out->value ? *out->value : std::nullopt;
    }
    // Until the renderer waits for a load that will not end: its time limit is armed.
    bool untilLoadHangs() {
        const bool armed = driveUntil([&] {
            const auto next = clock_.nextDeadline();
            return next != platform::Clock::TimePoint::max() && next - clock_.uptime() > 5s;
        });
        const auto end = std::chrono::steady_clock::now() + 500ms;
        while (std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return armed;
    }

    TestFolder folder_;
    ManualClock clock_;
    Workspace workspace_;
    std::unique_ptr<CueRenderer> renderer_;
};

TEST_F(CueRendererTest, OnCameraCuesAreMeasuredAndTheFirstThreeChangedArePictured) {
    auto& r = renderer();
    putCue(workspace_, "a-empty", 10, 10, "<div></div>");
    putCue(workspace_, "b", 100, 100, block(200, 100, "#c33"));
    putCue(workspace_, "c", 400, 100, block(400, 100), true, 1.5);
    putCue(workspace_, "d", 1800, 1000, block(300, 200));
    putCue(workspace_, "e", 100, 600, block(100, 100));
    putCue(workspace_, "f", 400, 600, block(100, 100));
    putCue(workspace_, "off", 100, 800, block(100, 100), false);

    const std::set<std::string> changed{"b", "c", "d", "e", "f"};
    const auto render = run(r.render(workspace_, changed, std::nullopt));
    ASSERT_TRUE(render);
    std::vector<std::string> ids;
    for (const auto& m : render->measurements) {
        ids.push_back(m.id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"a-empty", "b", "c", "d", "e", "f"}));
    EXPECT_EQ(render->measurements[2].width, 600);
    EXPECT_EQ(render->measurements[2].height, 150);
    EXPECT_TRUE(render->hidden.empty());
    EXPECT_TRUE(render->scriptErrors.empty());
    ASSERT_EQ(render->pictures.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& picture = render->pictures[i];
        const auto& m = render->measurements[i + 1];
        SCOPED_TRACE(m.id);
        EXPECT_EQ(picture.id, m.id);
        ASSERT_GE(picture.jpeg.size(), 2u);
        EXPECT_EQ(picture.jpeg[0], 0xFF);
        EXPECT_EQ(picture.jpeg[1], 0xD8);
        QImage image;
        ASSERT_TRUE(image.loadFromData(picture.jpeg.data(), static_cast<int>(picture.jpeg.size()),
                                       "JPEG"));
        const auto rect = CanvasRender::pictureRect(m);
        ASSERT_TRUE(rect);
        EXPECT_EQ(image.width(), rect->width);
        EXPECT_EQ(image.height(), rect->height);
    }
    // The crop shows the cue: the middle of b's picture is its red.
    QImage b;
    ASSERT_TRUE(b.loadFromData(render->pictures[0].jpeg.data(),
                               static_cast<int>(render->pictures[0].jpeg.size()), "JPEG"));
    const QColor middle = b.pixelColor(b.width() / 2, b.height() / 2);
    EXPECT_GT(middle.red(), 150);
    EXPECT_LT(middle.green(), 100);

    // A first cue without a picture rectangle still takes one of the three places.
    const auto fewer = run(r.render(workspace_, std::set<std::string>{"a-empty", "b", "c", "d"},
                                    std::nullopt));
    ASSERT_TRUE(fewer);
    ASSERT_EQ(fewer->pictures.size(), 2u);
    EXPECT_EQ(fewer->pictures[0].id, "b");
    EXPECT_EQ(fewer->pictures[1].id, "c");
    EXPECT_EQ(r.targetsOpened(), 1) << "one target serves every job";
    EXPECT_EQ(r.browserStarts(), 1);
}

TEST_F(CueRendererTest, AHiddenCueAskedForIsDrawnAloneAndListedAsHidden) {
    auto& r = renderer();
    putCue(workspace_, "shown", 800, 100, block(200, 100));
    putCue(workspace_, "blue", 100, 100, block(200, 200, "#0000ff"), false);
    putCue(workspace_, "red", 100, 100, block(200, 200, "#ff0000"), false);

    const auto render = run(r.render(workspace_, std::set<std::string>{"blue", "red"}, std::nullopt));
    ASSERT_TRUE(render);
    ASSERT_EQ(render->measurements.size(), 3u);
    EXPECT_EQ(render->measurements[0].id, "shown");
    EXPECT_EQ(render->hidden, (std::set<std::string>{"blue", "red"}));
    ASSERT_EQ(render->pictures.size(), 2u);
    const auto colour = [](const CanvasRender::Picture& p) {
        QImage image;
        EXPECT_TRUE(image.loadFromData(p.jpeg.data(), static_cast<int>(p.jpeg.size()), "JPEG"));
        return image.pixelColor(image.width() / 2, image.height() / 2);
    };
    EXPECT_EQ(render->pictures[0].id, "blue");
    // Red lies on top of blue; blue's picture shows blue because red is hidden for it.
    EXPECT_GT(colour(render->pictures[0]).blue(), 200);
    EXPECT_LT(colour(render->pictures[0]).red(), 60);
    EXPECT_GT(colour(render->pictures[1]).red(), 200);
    const std::string report = render->report(std::set<std::string>{"red"});
    EXPECT_NE(report.find("- red 200×200 at 100,100 · hidden, drawn where it would sit"),
              std::string::npos)
        << report;

    // Only the listed cues, no pictures: nothing hidden.
    const auto only = run(r.render(workspace_, std::set<std::string>{},
                                   std::vector<std::string>{"red", "nope", "shown"}));
    ASSERT_TRUE(only);
    ASSERT_EQ(only->measurements.size(), 2u);
    EXPECT_EQ(only->measurements[0].id, "red");
    EXPECT_EQ(only->measurements[1].id, "shown");
    EXPECT_TRUE(only->pictures.empty());
    EXPECT_TRUE(only->hidden.empty());
}

TEST_F(CueRendererTest, WaitingJobsAreServedInTheOrderTheyAsked) {
    auto& r = renderer();
    putCue(workspace_, "one", 0, 0, block(100, 100));
    putCue(workspace_, "two", 200, 0, block(100, 100));
    putCue(workspace_, "three", 400, 0, block(100, 100));

    std::vector<std::string> finished;
    const auto job = [&](std::string id) -> platform::Task<std::optional<bool>> {
        // Named first: g++ 12 cannot take braced lists straight into a co_await'ed call.
        std::set<std::string> none;
        std::vector<std::string> only(1, id);
        const auto render = co_await r.render(workspace_, std::move(none), std::move(only));
        finished.push_back(render && render->measurements.size() == 1
                               ? render->measurements[0].id
                               : "failed " + id);
        co_return true;
    };
    auto first = testing::launch(job("one"));
    auto second = testing::launch(job("two"));
    auto third = testing::launch(job("three"));
    EXPECT_TRUE(r.busy());
    EXPECT_EQ(r.waiting(), 2u);
    ASSERT_TRUE(driveUntil([&] { return first->done && second->done && third->done; }));
    EXPECT_EQ(finished, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_FALSE(r.busy());
    EXPECT_EQ(r.waiting(), 0u);
}

TEST_F(CueRendererTest, AnEndlessScriptGivesNoRenderAndTheNextJobGetsAFreshTarget) {
    auto& r = renderer();
    putCue(workspace_, "loop", 0, 0, block(100, 100) + "<script>while (true) {}</script>");
    putCue(workspace_, "fine", 300, 0, block(100, 100), false);

    auto hung = testing::launch(r.render(workspace_, std::nullopt, std::nullopt));
    auto next = testing::launch(
        r.render(workspace_, std::set<std::string>{}, std::vector<std::string>{"fine"}));
    ASSERT_TRUE(untilLoadHangs());
    EXPECT_FALSE(hung->done);
    EXPECT_EQ(r.waiting(), 1u);
    clock_.advance(10s);
    ASSERT_TRUE(driveUntil([&] { return hung->done && next->done; }));
    ASSERT_TRUE(hung->value);
    EXPECT_FALSE(*hung->value);
    ASSERT_TRUE(next->value && *next->value);
    ASSERT_EQ((*next->value)->measurements.size(), 1u);
    EXPECT_EQ((*next->value)->measurements[0].id, "fine");
    EXPECT_EQ(r.targetsOpened(), 2);
    EXPECT_EQ(r.browserStarts(), 1);
}

TEST_F(CueRendererTest, ARenderProcessKilledDuringALoadDoesNotLeaveTheCallerWaiting) {
    auto& r = renderer();
    putCue(workspace_, "loop", 0, 0, block(100, 100) + "<script>while (true) {}</script>");
    putCue(workspace_, "fine", 300, 0, block(100, 100), false);

    auto hung = testing::launch(r.render(workspace_, std::nullopt, std::nullopt));
    ASSERT_TRUE(untilLoadHangs());
    ASSERT_NE(r.browserPid(), 0);
    const auto renderers = descendants(r.browserPid(), "--type=renderer");
    ASSERT_FALSE(renderers.empty());
    for (const pid_t pid : renderers) {
        ::kill(pid, SIGKILL);
    }
    // No time passes on the renderer's clock: the crash itself ends the load.
    ASSERT_TRUE(driveUntil([&] { return hung->done; }, 30s));
    ASSERT_TRUE(hung->value);
    EXPECT_FALSE(*hung->value);

    const auto after =
        run(r.render(workspace_, std::set<std::string>{}, std::vector<std::string>{"fine"}));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->measurements.size(), 1u);
}

TEST_F(CueRendererTest, WhatACueScriptPutsInThePageNeverBecomesTheMeasurement) {
    auto& r = renderer();
    struct Case {
        const char* name;
        const char* script;  // what a cue script puts in place of the page's own functions
    } cases[] = {
        {"a measuring answer longer than the cap",
         "window.__measure = function () { return 'x'.repeat(9 * 1024 * 1024); };"},
        {"one that is not JSON", "window.__measure = function () { return '{\"cues\": ['; };"},
        {"one that is not text", "window.__measure = function () { return 42; };"},
        {"one nested past the depth limit",
         "window.__measure = function () { return '['.repeat(100000); };"},
        {"one that lists no cue",
         "window.__measure = function () { return '{\"cues\": [], \"errors\": []}'; };"},
        {"boxes measured wrong",
         "Element.prototype.getBoundingClientRect = function () { return { left: 5, top: 5, "
         "right: 6, bottom: 6, width: 1, height: 1 }; };"},
        {"text turned into nothing", "JSON.stringify = function () { return ''; };"},
    };
    putCue(workspace_, "plain", 300, 200, block(200, 100));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        putCue(workspace_, "hostile", 0, 0,
               block(100, 100) + "<script>setTimeout(function () { " + c.script +
                   " }, 0);</script>");
        const auto render = run(r.render(workspace_, std::set<std::string>{}, std::nullopt));
        ASSERT_TRUE(render);
        ASSERT_EQ(render->measurements.size(), 2u);
        for (const auto& [m, x, y, w, h] :
             {std::tuple{render->measurements[0], 0, 0, 100, 100},
              std::tuple{render->measurements[1], 300, 200, 200, 100}}) {
            SCOPED_TRACE(m.id);
            EXPECT_EQ((std::vector<std::int64_t>{m.x, m.y, m.width, m.height}),
                      (std::vector<std::int64_t>{x, y, w, h}));
        }
        EXPECT_TRUE(render->unmeasured.empty());
    }
    workspace_.deleteCue("plain");
    // An infinite animation keeps running through the settle; the page still measures.
    putCue(workspace_, "hostile", 0, 0,
           "<style>@keyframes s { to { opacity: 0.5; } }</style><div style=\"width:100px;"
           "height:100px;animation:s 1s infinite\">glow</div>");
    const auto render = run(r.render(workspace_, std::set<std::string>{}, std::nullopt));
    ASSERT_TRUE(render);
    EXPECT_EQ(render->measurements.size(), 1u);
    EXPECT_EQ(r.browserStarts(), 1) << "the browser survived every answer";
}

TEST_F(CueRendererTest, ACueWhoseScriptLeavesOrWipesThePageSpoilsOnlyItsOwnMeasurement) {
    auto& r = renderer();
    struct Case {
        const char* name;
        const char* script;
        bool measured;  // the page stays as it is, so the cue is measured too
    } cases[] = {
        {"a navigation elsewhere", "location.href = 'https://example.com/';", true},
        // Queued at the load event, so they run before the page is measured however slowly
        // the machine goes (the settle passes on the manual clock).
        {"a navigation after the load",
         "addEventListener('load', function () { setTimeout(function () { "
         "location.href = 'https://example.com/'; }, 0); });",
         true},
        {"a reload", "location.reload();", false},
        {"a document written over the page",
         "addEventListener('load', function () { setTimeout(function () { "
         "document.write('<p>hello</p>'); }, 0); });",
         false},
    };
    putCue(workspace_, "plain", 300, 200, block(200, 100));
    const std::set<std::string> focus{"hostile", "plain"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        putCue(workspace_, "hostile", 0, 0, block(100, 100) + "<script>" + c.script + "</script>");
        const auto render = run(r.render(workspace_, std::set<std::string>{},
                                         std::vector<std::string>{"hostile", "plain"}));
        ASSERT_TRUE(render) << "nothing could be rendered";
        const std::string report = render->report(focus);
        EXPECT_NE(report.find("- plain 200×100 at 300,200"), std::string::npos) << report;
        EXPECT_EQ(report.find("none of the cues you changed is visible"), std::string::npos)
            << report;
        if (c.measured) {
            EXPECT_TRUE(render->unmeasured.empty());
            EXPECT_NE(report.find("- hostile 100×100 at 0,0"), std::string::npos) << report;
        } else {
            EXPECT_EQ(render->unmeasured, std::vector<std::string>{"hostile"});
            EXPECT_NE(report.find(CanvasRender::unmeasuredLine("hostile")), std::string::npos)
                << report;
            ASSERT_EQ(render->measurements.size(), 1u);
            EXPECT_EQ(render->measurements[0].id, "plain");
        }
    }
    EXPECT_EQ(r.browserStarts(), 1);
}

TEST_F(CueRendererTest, ACuesTimersEndWithItsPage) {
    auto& r = renderer();
    putCue(workspace_, "wiper", 0, 0,
           block(100, 100) +
               "<script>setInterval(function () { document.body.textContent = ''; }, 1);</script>");
    putCue(workspace_, "plain", 300, 200, block(200, 100));
    const auto first = run(r.render(workspace_, std::set<std::string>{},
                                    std::vector<std::string>{"wiper"}));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->unmeasured, std::vector<std::string>{"wiper"});
    // The next page is drawn in a window of its own, where the wiper's timer does not run.
    const auto next = run(r.render(workspace_, std::set<std::string>{},
                                   std::vector<std::string>{"plain"}));
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->unmeasured.empty());
    ASSERT_EQ(next->measurements.size(), 1u);
    EXPECT_EQ(next->measurements[0].width, 200);
}

TEST_F(CueRendererTest, ABrowserThatDiedIsStartedAgainForTheNextJob) {
    auto& r = renderer();
    putCue(workspace_, "one", 0, 0, block(100, 100));
    ASSERT_TRUE(run(r.render(workspace_, std::set<std::string>{}, std::nullopt)));
    const pid_t pid = r.browserPid();
    ASSERT_NE(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(driveUntil([&] { return r.browserPid() == 0; }, 30s));

    const auto again = run(r.render(workspace_, std::set<std::string>{}, std::nullopt));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->measurements.size(), 1u);
    EXPECT_EQ(r.browserStarts(), 2);
    EXPECT_NE(r.browserPid(), pid);
}

// An owner torn down mid-job (a session closed while a render check starts the browser, or
// while a page hangs) must not leave the jobs on freed state: they end with no result and
// the browser goes with the last of them.
TEST_F(CueRendererTest, ARendererLetGoWhileItsJobsRunEndsThemAndClosesTheBrowser) {
    putCue(workspace_, "one", 0, 0, block(100, 100));
    putCue(workspace_, "loop", 300, 0, block(100, 100) + "<script>while (true) {}</script>");
    struct Case {
        const char* name;
        bool whileLoadHangs;
    };
    for (const Case& c : {Case{"while the browser starts", false}, Case{"while a load hangs", true}}) {
        SCOPED_TRACE(c.name);
        auto& r = renderer();
        std::optional<std::vector<std::string>> first;
        if (!c.whileLoadHangs) {
            first = std::vector<std::string>{"one"};
        }
        auto running = testing::launch(r.render(workspace_, std::set<std::string>{}, first));
        auto waiting = testing::launch(r.cuePicture(workspace_, "one", 100));
        if (c.whileLoadHangs) {
            ASSERT_TRUE(untilLoadHangs());
        }
        const pid_t self = ::getpid();
        renderer_.reset();
        // No time passes on the clock: letting go wakes the hung load itself.
        ASSERT_TRUE(driveUntil([&] { return running->done && waiting->done; }, 60s));
        ASSERT_TRUE(running->value && waiting->value);
        EXPECT_FALSE(*running->value);
        EXPECT_FALSE(*waiting->value);
        EXPECT_TRUE(driveUntil([&] { return descendants(self, "--user-data-dir").empty(); }, 30s))
            << "the browser outlived its renderer";
    }
}

TEST_F(CueRendererTest, ARendererLetGoDuringTheSettleEndsTheJobWithoutTheClockMoving) {
    putCue(workspace_, "one", 0, 0, block(100, 100));
    auto& r = renderer();
    auto running = testing::launch(r.render(workspace_, std::set<std::string>{}, std::vector<std::string>{"one"}));
    // The page has loaded when the settle is the only wait left on the clock.
    ASSERT_TRUE(platform::testing::spinUntil(
        [&] {
            const auto next = clock_.nextDeadline();
            return next != platform::Clock::TimePoint::max() && next - clock_.uptime() <= 250ms;
        },
        90s));
    const pid_t self = ::getpid();
    renderer_.reset();
    ASSERT_TRUE(platform::testing::spinUntil([&] { return running->done; }, 30s))
        << "the job waited for a clock nobody moves";
    ASSERT_TRUE(running->value);
    EXPECT_FALSE(*running->value);
    EXPECT_TRUE(driveUntil([&] { return descendants(self, "--user-data-dir").empty(); }, 30s))
        << "the browser outlived its renderer";
}

// The middle of a picture of the canvas whose left half-top quarter is one block.
QRgb blockColour(const QImage& picture) {
    return picture.pixel(picture.width() / 4, picture.height() / 4) & 0xffffff;
}

TEST_F(CueRendererTest, AnIdleBrowserClosesAfterItsSpellAndTheNextJobStartsANewOne) {
    auto& r = renderer();
    putCue(workspace_, "red", 0, 0, block(960, 540, "#ff0000"));
    const auto first = run(r.picture(workspace_, {"red"}, 480));
    ASSERT_TRUE(first);
    EXPECT_EQ(blockColour(*first), 0xff0000u);
    const pid_t pid = r.browserPid();
    ASSERT_NE(pid, 0);

    clock_.advance(29s);
    QCoreApplication::processEvents();
    EXPECT_EQ(r.browserPid(), pid) << "closed before its spell";
    clock_.advance(1s);
    // The close holds the turn while it waits off the main thread, which goes on at once.
    EXPECT_TRUE(r.busy());
    EXPECT_EQ(r.browserPid(), 0);
    ASSERT_TRUE(driveUntil([&] { return !r.busy(); }, 30s));
    EXPECT_TRUE(driveUntil([&] { return descendants(::getpid(), "--user-data-dir").empty(); }, 30s))
        << "the idle browser is still running";
    EXPECT_EQ(clock_.nextDeadline(), platform::Clock::TimePoint::max()) << "a closed browser needs no timer";

    putCue(workspace_, "blue", 0, 0, block(960, 540, "#0000ff"));
    const auto second = run(r.picture(workspace_, {"blue"}, 480));
    ASSERT_TRUE(second);
    EXPECT_EQ(blockColour(*second), 0x0000ffu);
    EXPECT_EQ(r.browserStarts(), 2);
    EXPECT_NE(r.browserPid(), 0);
    EXPECT_NE(r.browserPid(), pid);
}

TEST_F(CueRendererTest, JobsAskedWhileTheIdleBrowserClosesWaitForItAndGetANewOne) {
    auto& r = renderer();
    putCue(workspace_, "red", 0, 0, block(960, 540, "#ff0000"));
    ASSERT_TRUE(run(r.render(workspace_, std::set<std::string>{}, std::nullopt)));
    clock_.advance(30s);
    ASSERT_TRUE(r.busy());
    auto measured = testing::launch(r.render(workspace_, std::set<std::string>{}, std::nullopt));
    auto pictured = testing::launch(r.picture(workspace_, {"red"}, 480));
    EXPECT_EQ(r.waiting(), 2u);
    ASSERT_TRUE(driveUntil([&] { return measured->done && pictured->done; }));
    ASSERT_TRUE(measured->value && *measured->value);
    ASSERT_EQ((*measured->value)->measurements.size(), 1u);
    EXPECT_EQ((*measured->value)->measurements[0].width, 960);
    ASSERT_TRUE(pictured->value && *pictured->value);
    EXPECT_EQ(blockColour(**pictured->value), 0xff0000u);
    EXPECT_EQ(r.browserStarts(), 2);
}

TEST_F(CueRendererTest, ARendererLetGoWhileItIdlesOrClosesLeavesNoBrowserNorTimer) {
    putCue(workspace_, "one", 0, 0, block(100, 100));
    for (const bool closing : {false, true}) {
        SCOPED_TRACE(closing ? "while the idle browser closes" : "during the idle spell");
        auto& r = renderer();
        ASSERT_TRUE(run(r.render(workspace_, std::set<std::string>{}, std::nullopt)));
        std::shared_ptr<platform::testing::Outcome<std::optional<CanvasRender>>> waiting;
        if (closing) {
            clock_.advance(30s);
            ASSERT_TRUE(r.busy());
            waiting = testing::launch(r.render(workspace_, std::set<std::string>{}, std::nullopt));
        }
        renderer_.reset();
        EXPECT_EQ(clock_.nextDeadline(), platform::Clock::TimePoint::max());
        if (waiting) {
            ASSERT_TRUE(driveUntil([&] { return waiting->done; }, 30s));
            ASSERT_TRUE(waiting->value);
            EXPECT_FALSE(*waiting->value);
        }
        EXPECT_TRUE(driveUntil([&] { return descendants(::getpid(), "--user-data-dir").empty(); }, 30s))
            << "the browser outlived its renderer";
    }
}

TEST_F(CueRendererTest, FontNamesOfCuesAreDrawnInTheirDebianStandIns) {
    auto& r = renderer();
    const auto text = [](const std::string& family) {
        return "<div style=\"display:inline-block;font-size:40px;font-family:" + family +
               "\">Hello world WWW</div>";
    };
    struct Case {
        const char* id;
        const char* family;
    } cases[] = {{"inter", "'Inter'"},         {"sf", "'SF Pro Text'"},
                 {"apple", "-apple-system"},   {"dejavu", "'DejaVu Sans'"},
                 {"mono", "'JetBrains Mono'"}, {"sfmono", "'SF Mono'"},
                 {"gothic", "'URW Gothic'"},   {"avenir", "'Avenir Next'"}};
    int y = 0;
    for (const Case& c : cases) {
        putCue(workspace_, c.id, 0, y, text(c.family));
        y += 100;
    }
    const auto render = run(r.render(workspace_, std::set<std::string>{}, std::nullopt));
    ASSERT_TRUE(render);
    std::map<std::string, std::int64_t> width;
    for (const auto& m : render->measurements) {
        width[m.id] = m.width;
    }
    ASSERT_EQ(width.size(), 8u);
    EXPECT_EQ(width["sf"], width["inter"]);
    EXPECT_EQ(width["apple"], width["inter"]);
    EXPECT_NE(width["dejavu"], width["inter"]) << "the stand-in is Inter, not the fallback";
    EXPECT_EQ(width["sfmono"], width["mono"]);
    EXPECT_EQ(width["avenir"], width["gothic"]);
}

TEST_F(CueRendererTest, SlideCueAndLookPicturesComeAtTheWidthAsked) {
    auto& r = renderer(OverlayComposer::presetsFrom(sourceDir / "resources" / "agent"),
                       OverlayComposer::baseCSSFrom(sourceDir / "resources" / "agent"));
    // Without a record nothing is loaded and the renderer stays free.
    EXPECT_FALSE(run(r.cuePicture(workspace_, "missing", 300)));
    EXPECT_EQ(r.browserStarts(), 0);
    EXPECT_FALSE(r.busy());

    const auto empty = run(r.picture(workspace_, {"nothing", "here"}, 480));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->width(), 480);
    EXPECT_EQ(empty->height(), 270);

    putCue(workspace_, "box", 100, 100, block(200, 100));
    const auto wide = run(r.cuePicture(workspace_, "box", 2000));
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->width(), 248);  // the picture rectangle, never wider
    EXPECT_EQ(wide->height(), 148);
    const auto narrow = run(r.cuePicture(workspace_, "box", 124));
    ASSERT_TRUE(narrow);
    EXPECT_EQ(narrow->width(), 124);

    const auto look = run(r.lookPicture("dark", "", 600));
    ASSERT_TRUE(look);
    EXPECT_LE(look->width(), 600);
    EXPECT_GT(look->width(), 50);
}

TEST_F(CueRendererTest, AnUnknownLookFallsBackToGlassAndThenToNoPreset) {
    std::map<std::string, std::string> presets{{"glass", ".sized { width: 333px; }"},
                                               {"dark", ".sized { width: 444px; }"}};
    auto& r = renderer([&](std::string_view base) -> std::optional<std::string> {
        const auto found = presets.find(std::string(base));
        return found == presets.end() ? std::nullopt : std::optional(found->second);
    });
    putCue(workspace_, "card", 0, 0, "<div class=\"sized\" style=\"height:10px\"></div>");
    const auto widthIn = [&](const std::string& base) -> std::int64_t {
        workspace_.writeStyleMD("base: " + base + "\n");
        const auto render = run(r.render(workspace_, std::set<std::string>{}, std::nullopt));
        return render && render->measurements.size() == 1 ? render->measurements[0].width : -1;
    };
    EXPECT_EQ(widthIn("dark"), 444);
    presets.erase("dark");
    EXPECT_EQ(widthIn("dark"), 333);
    presets.clear();
    EXPECT_EQ(widthIn("dark"), 0);  // no preset at all: the empty div has no width of its own
}

TEST_F(CueRendererTest, APagesPicturesFollowEachScriptOnATransparentCanvas) {
    auto& r = renderer();
    const std::vector<CanvasRender::PageCue> cues{{"left", 60, 100, block(200, 100, "#f00"), std::nullopt},
                                                  {"right", 1360, 100, block(200, 100, "#00f"), std::nullopt}};
    const std::string page = CanvasRender::page(
        "", "", "html, body { background: transparent !important; } .cue { display: none; } .cue.shown { display: block; }",
        cues, {});
    const auto showing = [](const std::string& id) {
        return "document.querySelectorAll('.cue').forEach(function (c) { c.classList.toggle('shown', c.id === 'cue-" + id +
               "'); }); true";
    };
    const auto pictures = run(r.pagePictures(page, {showing("left"), showing("right"), showing("none")}, 960));
    ASSERT_TRUE(pictures);
    ASSERT_EQ(pictures->size(), 3u);
    // Half size: the left card's middle at (80, 75), the right one's at (730, 75).
    const QPoint left(80, 75), right(730, 75);
    struct Case {
        std::size_t index;
        bool leftShown;
        bool rightShown;
    };
    for (const Case& c : {Case{0, true, false}, Case{1, false, true}, Case{2, false, false}}) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ((*pictures)[c.index].rect, QRect(0, 0, 1920, 1080)) << "a script answering no part: the canvas";
        const QImage image = (*pictures)[c.index].image.convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(image.width(), 960);
        EXPECT_EQ(image.height(), 540);
        EXPECT_EQ(qAlpha(image.pixel(480, 400)), 0) << "the canvas itself is see-through";
        EXPECT_EQ(qAlpha(image.pixel(left)), c.leftShown ? 255 : 0);
        EXPECT_EQ(qAlpha(image.pixel(right)), c.rightShown ? 255 : 0);
        if (c.leftShown) {
            EXPECT_GT(qRed(image.pixel(left)), 200);
        }
        if (c.rightShown) {
            EXPECT_GT(qBlue(image.pixel(right)), 200);
        }
    }
    EXPECT_FALSE(run(r.pagePictures(page, {showing("left")}, 0))) << "no width, no pictures";

    // A script may answer the part to picture: kept on the canvas, an empty part none.
    struct Part {
        const char* answer;
        QRect rect;
        QSize size;
    };
    const Part parts[] = {
        {"[1300, 50, 400.5, 300]", QRect(1300, 50, 401, 300), QSize(200, 150)},
        {"[1800, 1000, 400, 300]", QRect(1800, 1000, 120, 80), QSize(60, 40)},
        {"[3000, 50, 10, 10]", QRect(), QSize()},
        {"[1, 2, 'x', 4]", QRect(0, 0, 1920, 1080), QSize(960, 540)},
    };
    for (const Part& p : parts) {
        SCOPED_TRACE(p.answer);
        const auto clipped = run(r.pagePictures(page, {showing("right") + "; " + p.answer}, 960));
        ASSERT_TRUE(clipped);
        ASSERT_EQ(clipped->size(), 1u);
        EXPECT_EQ((*clipped)[0].rect.isEmpty() ? QRect() : (*clipped)[0].rect, p.rect);
        EXPECT_NEAR((*clipped)[0].image.width(), p.size.width(), 1);
        EXPECT_NEAR((*clipped)[0].image.height(), p.size.height(), 1);
    }
    const auto part = run(r.pagePictures(page, {showing("right") + "; [1300, 50, 400, 300]"}, 960));
    ASSERT_TRUE(part);
    const QImage alone = (*part)[0].image.convertToFormat(QImage::Format_ARGB32);
    // The right card (1360..1560 by 100..200) lies at (30..130, 25..75) of the half-size part.
    EXPECT_GT(qBlue(alone.pixel(80, 50)), 200);
    EXPECT_EQ(qAlpha(alone.pixel(180, 120)), 0);

    // A later picture of the same target keeps the page's own background.
    putCue(workspace_, "box", 100, 100, block(200, 100));
    const auto whole = run(r.picture(workspace_, {"box"}, 480));
    ASSERT_TRUE(whole);
    EXPECT_EQ(qAlpha(whole->pixel(400, 250)), 255);
}

TEST(CueRendererSteps, PicturesAreInlinedAndOtherFilesStay) {
    TestFolder folder;
    Workspace w(folder.path() / "workspace");
    w.prepare();
    w.writeFile("logo.png", "PNGDATA");
    w.writeFile("chart.svg", "<svg/>");
    w.writeFile("photo.JPG", "JPEG");
    const std::string html =
        "<img src=\"files/logo.png\"><img src='files/logo.png'><img src=\"files/chart.svg\">"
        "<img src=\"files/photo.JPG\"><img src=\"files/gone.png\">";
    const std::string inlined = CueRenderer::inlineFiles(html, w);
    const std::string png = "data:image/png;base64," + text::encodeBase64(std::string_view("PNGDATA"));
    EXPECT_EQ(inlined, "<img src=\"" + png + "\"><img src='" + png +
                           "'><img src=\"files/chart.svg\"><img src=\"data:image/jpeg;base64," +
                           text::encodeBase64(std::string_view("JPEG")) +
                           "\"><img src=\"files/gone.png\">");
    EXPECT_EQ(inlined.find("files/logo.png"), std::string::npos);

    CueRecord scaled("a", "a", "s", 0, 0, true, std::nullopt, std::nullopt, {}, {});
    scaled.scale = 1.5;
    CueRecord plain("b", "b", "s", 0, 0, true, std::nullopt, std::nullopt, {}, {});
    EXPECT_EQ(CueRenderer::scales({scaled, plain}), (std::map<std::string, double>{{"a", 1.5}}));
    EXPECT_EQ(CueRenderer::isolating("b", {"a", "b"}),
              "['a','b'].forEach(function (c) { var el = document.getElementById('cue-' + c); if "
              "(el) el.style.visibility = c === 'b' ? '' : 'hidden'; }); true");
}

}  // namespace
}  // namespace dorediz::agent
