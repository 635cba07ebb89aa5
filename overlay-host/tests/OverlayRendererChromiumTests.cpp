// dorediz-overlay-renderer for real: headless Chromium on a page folder in a temporary
// channel folder, read back through DoredizCore's frame reader, fed through its input
// writer and channel control, crashed, and run by the supervisor. Every wait is bounded.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <png.h>
#include <signal.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "DoredizCore/Channels/OverlayChannelControl.h"
#include "DoredizCore/Channels/OverlayFrameReader.h"
#include "DoredizCore/Channels/OverlayInputWriter.h"
#include "DoredizCore/tests/helpers/ChannelTestSupport.h"
#include "DoredizCore/tests/helpers/PeerProcess.h"
#include "overlay-host/Records/OverlayHostPaths.h"
#include "overlay-host/Records/SmallFile.h"
#include "overlay-host/Renderer/ChromiumOverlayBrowser.h"
#include "overlay-host/Renderer/OverlayClient.h"
#include "overlay-host/tests/SupervisorTestSupport.h"
#include "platform/browser/BrowserProcesses.h"
#include "platform/browser/tests/BrowserTestSupport.h"
#include "platform/system/tests/Eventually.h"

namespace dorediz::overlay {
namespace {

// The parent of a process, from /proc; 0 when it is gone.
pid_t parentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    char state = 0;
    int parent = 0;
    return std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 ? parent : 0;
}

using namespace std::chrono_literals;
using core::testing::ChannelTestFolder;
using core::testing::PeerProcess;

template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 30s) {
    return platform::testing::eventually(condition, limit, 20ms);
}

std::string readAll(const std::filesystem::path& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// One card on a transparent page; clicks and loads are reported as layout messages. The first
// pointer move off the page's corner is too: the headless shell has the pointer enter a new
// page at its corner.
constexpr const char* cardPage = R"(<!doctype html><html><head><style>
html, body { margin: 0; background: transparent; width: 100%; height: 100%; }
#card { position: absolute; left: 100px; top: 60px; width: 200px; height: 120px;
        background: #2050ff; }
</style></head><body><div id="card"></div><script>
let loads = Number(sessionStorage.getItem('loads') || 0) + 1;
sessionStorage.setItem('loads', loads);
console.log('cc-layout:{"loads":' + loads + '}');
addEventListener('mousemove', function moved(e) {
  if (e.clientX || e.clientY) {
    removeEventListener('mousemove', moved);
    console.log('cc-layout:{"moved":true}');
  }
});
addEventListener('click', e => console.log(
    'cc-layout:{"click":[' + e.clientX + ',' + e.clientY + '],"shift":' + e.shiftKey + '}'));
</script></body></html>)";

class OverlayRendererChromiumTest : public ::testing::Test {
  protected:
    std::string channel() const { return (folder / "overlay.frame").string(); }

    void writePage(const std::string& html) const {
        std::ofstream(folder / "overlay.html") << html;
    }

    std::unique_ptr<PeerProcess> startRenderer(std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments = {
            DOREDIZ_OVERLAY_RENDERER, "--overlay-channel=" + channel(),
            "--overlay-run=5",        "--parent-pid=" + std::to_string(::getpid()),
            "--overlay-width=640",    "--overlay-height=360"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return std::make_unique<PeerProcess>(arguments);
    }

    std::string fragment(const char* name) const {
        return ReadSmallFile(RunFragmentPath(channel(), "5", name));
    }
    std::string layout() const { return readAll(folder / "overlay-layout.json"); }

    static std::uint64_t now() {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
    }

    // The renderer joins the ring's generation on its first drain and skips what was
    // written before: move until the page has seen one (it logs {"moved":true}).
    bool joinRing(core::OverlayInputWriter& input) const {
        core::OverlayInputEvent event;
        event.x = 5;
        event.y = 5;
        return eventually([&] {
            event.timestampMs = now();
            input.publish(event);
            std::this_thread::sleep_for(100ms);
            return layout() == R"({"moved":true})";
        });
    }

    // The newest frame once one satisfies `wanted`.
    std::optional<core::OverlayFrame> frameWhere(
        const std::function<bool(const core::OverlayFrame&)>& wanted,
        std::chrono::milliseconds limit = 30s) {
        std::optional<core::OverlayFrame> found;
        eventually(
            [&] {
                auto frame = reader.latest(std::chrono::system_clock::now());
                if (frame && wanted(*frame)) {
                    found = std::move(frame);
                    return true;
                }
                return false;
            },
            limit);
        return found;
    }

    static std::array<std::uint8_t, 4> pixel(const core::OverlayFrame& frame, int x, int y) {
        const std::uint8_t* p = frame.data->data() + y * frame.bytesPerRow + x * 4;
        return {p[0], p[1], p[2], p[3]};
    }

    // The renderer's browser: its own child of no type (the browser's crash handler has no
    // type either); 0 while there is none.
    static pid_t browserOf(pid_t renderer) {
        for (const auto& process : platform::browserProcesses(renderer)) {
            if (process.type.empty() && process.pid != renderer &&
                parentOf(process.pid) == renderer) {
                return process.pid;
            }
        }
        return 0;
    }

    std::vector<pid_t> pageRenderers(pid_t renderer) const {
        std::vector<pid_t> found;
        for (const auto& process : platform::browserProcesses(renderer)) {
            if (process.pageRenderer) {
                found.push_back(process.pid);
            }
        }
        return found;
    }

    void TearDown() override {
        testing::killChannelProcesses(channel());
        if (HasFailure()) {
            // The browser's own account of a failure is in the run's log.
            std::cerr << "--- renderer log\n" << readAll(RendererLogPath(channel(), "5")) << "\n";
        }
    }

    ChannelTestFolder folder;
    core::OverlayFrameReader reader{folder / "overlay.frame"};
};

TEST_F(OverlayRendererChromiumTest, PaintsTheCardOnTransparentPixelsAndFollowsTheCameraHeight) {
    writePage(cardPage);
    auto renderer = startRenderer();
    const auto frame = frameWhere(
        [](const core::OverlayFrame& f) { return f.width == 640 && pixel(f, 200, 120)[3] == 255; });
    ASSERT_TRUE(frame) << "no frame with the card";
    EXPECT_EQ(frame->height, 360);
    EXPECT_EQ(frame->writerPid, static_cast<std::uint32_t>(renderer->pid()));
    // Premultiplied BGRA: the card opaque, everything around it clear.
    EXPECT_EQ(pixel(*frame, 200, 120), (std::array<std::uint8_t, 4>{0xff, 0x50, 0x20, 0xff}));
    for (const auto& [x, y] : {std::pair{0, 0}, {639, 359}, {99, 120}, {200, 181}}) {
        EXPECT_EQ(pixel(*frame, x, y), (std::array<std::uint8_t, 4>{0, 0, 0, 0})) << x << "," << y;
    }
    EXPECT_EQ(fragment("phase"), "first_frame");

    // A camera of 180 lines asks for half the page's 360: a 320 × 180 frame at scale 0.5.
    const core::OverlayChannelControl control(channel());
    const auto halved = frameWhere([&](const core::OverlayFrame& f) {
        control.announceCameraHeight(180, std::chrono::system_clock::now());
        return f.width == 320 && f.height == 180;
    });
    ASSERT_TRUE(halved) << "the frame never became 320 x 180";
    EXPECT_NEAR(halved->pixelScale, 0.5, 1e-9);
    const auto card = frameWhere([&](const core::OverlayFrame& f) {
        control.announceCameraHeight(180, std::chrono::system_clock::now());
        return f.width == 320 && pixel(f, 100, 60)[3] == 255;
    });
    ASSERT_TRUE(card);
    EXPECT_EQ(pixel(*card, 10, 10)[3], 0);

    control.requestShutdown();
    const auto status = renderer->wait(30s);
    ASSERT_TRUE(status && WIFEXITED(*status)) << "renderer did not quit";
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(fragment("phase"), "shutdown");
    EXPECT_EQ(fragment("reason"), "shutdown");
    EXPECT_TRUE(eventually([&] { return platform::browserProcesses(renderer->pid()).empty(); }));
}

// A page that has painted nothing for a while is idle: the channel then holds no more than
// the frame shown, and the browser screencasts it at a few pixels only. What the page paints
// later of its own accord still reaches the channel whole.
TEST_F(OverlayRendererChromiumTest, AnIdlePageKeepsLittleAndStillShowsWhatItPaintsLater) {
    writePage(R"(<!doctype html><html><head><style>
html, body { margin: 0; background: transparent; }
#card { position: absolute; left: 100px; top: 60px; width: 200px; height: 120px;
        background: rgb(255, 0, 0); }
</style></head><body><div id="card"></div><script>
setTimeout(() => { document.getElementById('card').style.background = 'rgb(0, 0, 255)'; }, 14000);
</script></body></html>)");
    auto renderer = startRenderer();
    ASSERT_TRUE(frameWhere([](const core::OverlayFrame& f) {
        return f.width == 640 && pixel(f, 200, 120) == std::array<std::uint8_t, 4>{0, 0, 0xff, 0xff};
    })) << "no frame with the red card";
    const std::size_t frameBytes = 640 * 360 * 4;
    EXPECT_TRUE(eventually(
        [&] {
            struct stat status {};
            return ::stat(channel().c_str(), &status) == 0 &&
                   static_cast<std::size_t>(status.st_blocks) * 512 < frameBytes;
        },
        12s))
        << "the idle channel kept its buffers";
    const auto blue = frameWhere([](const core::OverlayFrame& f) {
        return pixel(f, 200, 120) == std::array<std::uint8_t, 4>{0xff, 0, 0, 0xff};
    });
    ASSERT_TRUE(blue) << "the paint after the page was idle never came";
    EXPECT_EQ(blue->width, 640);
    EXPECT_EQ(blue->height, 360);
    EXPECT_EQ(pixel(*blue, 10, 10)[3], 0);
}

TEST_F(OverlayRendererChromiumTest, ThePaintThatEndsAnAnimationReachesTheChannel) {
    // Four bursts of two seconds, a colour changed on every animation frame, far faster than
    // the frame rate, each ending on its own colour that then stays for a second: a paint
    // made while a frame is out must still be shown once the page goes still.
    writePage(R"(<!doctype html><html><head><style>
html, body { margin: 0; background: transparent; }
#card { position: absolute; left: 100px; top: 60px; width: 200px; height: 120px;
        background: rgb(0, 0, 255); }
</style></head><body><div id="card"></div><script>
const card = document.getElementById('card');
let burst = 0;
const animate = (left) => {
  if (left > 0) {
    card.style.background = 'rgb(0, 0, ' + (100 + left % 2 * 100) + ')';
    requestAnimationFrame(() => animate(left - 1));
  } else {
    card.style.background = 'rgb(' + (50 * burst) + ', 255, 0)';
    if (burst < 4) setTimeout(start, 1000);
  }
};
const start = () => { ++burst; animate(120); };
setTimeout(start, 1000);
</script></body></html>)");
    // At five frames a second a frame is out for most of every burst.
    auto renderer = startRenderer({"--overlay-fps=5"});
    std::set<int> ends;  // the bursts whose last colour was seen
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (ends.size() < 4 && std::chrono::steady_clock::now() < limit) {
        if (const auto frame = reader.latest(std::chrono::system_clock::now());
            frame && frame->width == 640) {
            const auto p = pixel(*frame, 200, 120);
            if (p[1] == 255 && p[3] == 255) {
                ends.insert(p[2] / 50);
            }
        }
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(ends, (std::set<int>{1, 2, 3, 4}));
}

// Wake-ups so far of the browser's display compositor thread; nullopt when it has none.
std::optional<std::uint64_t> compositorWakeups(pid_t browser) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(browser) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        if (readAll(task.path() / "comm").rfind("VizCompositor", 0) != 0) {
            continue;
        }
        std::ifstream status(task.path() / "status");
        std::uint64_t switches = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.find("ctxt_switches:") != std::string::npos) {
                switches += std::stoull(line.substr(line.find(':') + 1));
            }
        }
        return switches;
    }
    return std::nullopt;
}

TEST_F(OverlayRendererChromiumTest, TheBrowserSleepsWhileThePageIsStill) {
    // Bursts of animation, each ending on its own colour that then stays: once the page is
    // still the browser's compositor waits for the next paint. (A screencast started as a
    // paint was on its way had it ask for the page 50 times a second until the next change.)
    writePage(R"(<!doctype html><html><head><style>
html, body { margin: 0; background: transparent; }
.card { position: absolute; left: 100px; top: 60px; width: 440px; height: 300px;
        animation: enter 220ms ease-out both; }
@keyframes enter { from { opacity: 0; transform: translateY(12px) scale(0.98); }
                   to { opacity: 1; transform: none; } }
</style></head><body><script>
let burst = 0;
const start = () => {
  ++burst;
  document.body.textContent = '';
  for (const [x, y] of [[100, 60], [1300, 600]]) {
    const card = document.body.appendChild(document.createElement('div'));
    card.className = 'card';
    card.style.left = x + 'px';
    card.style.top = y + 'px';
    card.style.background = 'rgb(' + (40 * burst) + ', 255, 0)';
  }
  if (burst < 6) setTimeout(start, 2500);
};
setTimeout(start, 500);
</script></body></html>)");
    auto renderer = startRenderer({"--overlay-width=1920", "--overlay-height=1080"});
    pid_t browser = 0;
    ASSERT_TRUE(eventually([&] {
        browser = browserOf(renderer->pid());
        return browser != 0 && compositorWakeups(browser);
    })) << "no browser with a compositor thread";
    std::vector<std::uint64_t> quiet;
    for (int burst = 1; burst <= 6; ++burst) {
        ASSERT_TRUE(frameWhere([&](const core::OverlayFrame& f) {
            const auto p = pixel(f, 200, 120);
            return f.width == 1920 && p[1] == 255 && p[2] == 40 * burst && p[3] == 255;
        })) << "burst " << burst << " never ended on its colour";
        // The screencast starts again once the page has been still a moment. Of two half
        // seconds the quieter one counts: the browser has work of its own now and then.
        std::this_thread::sleep_for(600ms);
        std::uint64_t quietest = std::numeric_limits<std::uint64_t>::max();
        for (int half = 0; half < 2; ++half) {
            const auto before = compositorWakeups(browser);
            std::this_thread::sleep_for(500ms);
            const auto after = compositorWakeups(browser);
            ASSERT_TRUE(before && after);
            quietest = std::min(quietest, *after - *before);
        }
        quiet.push_back(quietest);
    }
    for (std::size_t i = 0; i < quiet.size(); ++i) {
        EXPECT_LT(quiet[i], 8u) << "wake-ups in half a second after burst " << i + 1;
    }
}

TEST_F(OverlayRendererChromiumTest, ThePageReadsItsCardListAndNoOtherFile) {
    const ChannelTestFolder outside;
    std::ofstream(outside / "secret.txt") << "secret";
    std::ofstream(folder / "cues.json") << "{}";
    std::filesystem::create_directories(folder / "files");
    std::ofstream(folder / "files" / "contract.txt") << "the user's contract";
    // Each box turns blue when its read gives text and red when it is refused.
    writePage(R"(<!doctype html><html><head><style>
html, body { margin: 0; background: transparent; }
div { position: absolute; top: 0; width: 100px; height: 100px; background: #808080; }
</style></head><body><div id="inside" style="left: 0"></div><div id="outside" style="left: 200px"></div>
<div id="files" style="left: 400px"></div>
<script>
function probe(url, id) {
  const box = document.getElementById(id);
  const request = new XMLHttpRequest();
  request.open('GET', url, true);
  request.onload = () => { box.style.background = request.responseText ? '#2050ff' : '#ff0000'; };
  request.onerror = () => { box.style.background = '#ff0000'; };
  try { request.send(); } catch (e) { box.style.background = '#ff0000'; }
}
probe('cues.json', 'inside');
probe('files/contract.txt', 'files');
probe(')" + ("file://" + (outside / "secret.txt").string()) +
              R"(', 'outside');
</script></body></html>)");
    auto renderer = startRenderer();
    const std::array<std::uint8_t, 4> blue{0xff, 0x50, 0x20, 0xff};
    const std::array<std::uint8_t, 4> red{0x00, 0x00, 0xff, 0xff};
    const auto frame = frameWhere([&](const core::OverlayFrame& f) {
        return f.width == 640 &&
               pixel(f, 50, 50) != std::array<std::uint8_t, 4>{0x80, 0x80, 0x80, 0xff} &&
               pixel(f, 250, 50) != std::array<std::uint8_t, 4>{0x80, 0x80, 0x80, 0xff} &&
               pixel(f, 450, 50) != std::array<std::uint8_t, 4>{0x80, 0x80, 0x80, 0xff} &&
               pixel(f, 50, 50)[3] == 255;
    });
    ASSERT_TRUE(frame) << "the page never finished its reads";
    EXPECT_EQ(pixel(*frame, 50, 50), blue) << "the card list must be readable";
    EXPECT_EQ(pixel(*frame, 250, 50), red) << "a file outside the page folder must be refused";
    EXPECT_EQ(pixel(*frame, 450, 50), red) << "script must not read the user's files";
}

TEST_F(OverlayRendererChromiumTest, AClickInTheInputRingReachesThePage) {
    writePage(cardPage);
    core::OverlayInputWriter input(folder / "overlay.input");
    auto renderer = startRenderer();
    ASSERT_TRUE(eventually([&] { return layout() == R"({"loads":1})"; })) << layout();

    ASSERT_TRUE(joinRing(input)) << layout();
    core::OverlayInputEvent event;
    event.x = 150.7f;
    event.y = 90.2f;
    event.modifiers = core::OverlayInputEvent::Modifiers::shift;
    event.clickCount = 1;
    for (const auto kind :
         {core::OverlayInputEvent::Kind::move, core::OverlayInputEvent::Kind::down,
          core::OverlayInputEvent::Kind::up}) {
        event.kind = kind;
        event.timestampMs = now();
        input.publish(event);
    }
    EXPECT_TRUE(eventually([&] { return layout() == R"({"click":[150,90],"shift":true})"; }))
        << layout();
}

TEST_F(OverlayRendererChromiumTest, DrawCommandsAndPointerEventsReachThePageInRingOrder) {
    // The page notes every draw command and press in the order it hears them.
    writePage(R"(<!doctype html><html><body style="margin:0"><script>
console.log('cc-layout:{"loads":1}');
addEventListener('mousemove', function moved(e) {
  if (e.clientX || e.clientY) {
    removeEventListener('mousemove', moved);
    console.log('cc-layout:{"moved":true}');
  }
});
const heard = [];
const note = what => {
  heard.push(what);
  console.log('cc-layout:' + JSON.stringify({heard}));
};
window.dorediz = {__draw: (command, argument) => note('draw ' + command + ' ' + argument)};
addEventListener('pointerdown', () => note('down'));
addEventListener('pointerup', () => note('up'));
</script></body></html>)");
    core::OverlayInputWriter input(folder / "overlay.input");
    auto renderer = startRenderer();
    ASSERT_TRUE(eventually([&] { return layout() == R"({"loads":1})"; })) << layout();
    ASSERT_TRUE(joinRing(input)) << layout();

    // A stroke as the app sends it: begin and color, then press, moves and release; undo
    // after it. Forty in a row at once (240 events: the ring keeps 255).
    nlohmann::json expected = nlohmann::json::array();
    using Event = core::OverlayInputEvent;
    for (int stroke = 0; stroke < 40; ++stroke) {
        const auto tool = stroke % 2 == 0 ? Event::DrawTool::arrow : Event::DrawTool::line;
        input.publish(Event::draw(Event::DrawCommand::begin, tool));
        input.publish(Event::draw(Event::DrawInk::rgb(0xFF3B30)));
        Event pointer;
        pointer.clickCount = 1;
        pointer.x = 100;
        pointer.y = 100;
        pointer.timestampMs = now();
        for (const auto kind : {Event::Kind::down, Event::Kind::move, Event::Kind::up}) {
            pointer.kind = kind;
            pointer.modifiers = kind == Event::Kind::up ? Event::Modifiers{} : Event::Modifiers::leftButton;
            pointer.x += 10;
            input.publish(pointer);
        }
        input.publish(Event::draw(Event::DrawCommand::undo));
        expected.push_back("draw 1 " + std::to_string(static_cast<int>(tool)));
        expected.push_back("draw 5 " + std::to_string(0xFF3B30));
        expected.push_back("down");
        expected.push_back("up");
        expected.push_back("draw 3 0");
    }
    const auto heard = [&] {
        const auto json = nlohmann::json::parse(layout(), nullptr, false);
        return json.is_object() ? json.value("heard", nlohmann::json::array()) : nlohmann::json::array();
    };
    ASSERT_TRUE(eventually([&] { return heard().size() >= expected.size(); })) << layout();
    EXPECT_EQ(heard(), expected);
}

// Off in the suite until the fault it shows is fixed: a press around a change of scale still
// lands now and then at its point divided by the new scale (run it with
// --gtest_also_run_disabled_tests).
TEST_F(OverlayRendererChromiumTest, PressesAcrossAChangeOfCameraHeightReachTheirPoints) {
    writePage(R"(<!doctype html><html><body style="margin:0"><script>
console.log('cc-layout:{"loads":1}');
addEventListener('mousemove', function moved(e) {
  if (e.clientX || e.clientY) {
    removeEventListener('mousemove', moved);
    console.log('cc-layout:{"moved":true}');
  }
});
const downs = [];
addEventListener('pointerdown', e => {
  downs.push([e.clientX, e.clientY]);
  console.log('cc-layout:' + JSON.stringify({downs}));
});
</script></body></html>)");
    core::OverlayInputWriter input(folder / "overlay.input");
    auto renderer = startRenderer();
    ASSERT_TRUE(eventually([&] { return layout() == R"({"loads":1})"; })) << layout();
    ASSERT_TRUE(joinRing(input)) << layout();
    core::OverlayInputEvent event;

    // Each round announces a new camera height (120 lines: scale 1/3, 360: scale 1) and
    // presses at once and on through the change, each press at a point of its own.
    const core::OverlayChannelControl control(channel());
    nlohmann::json expected = nlohmann::json::array();
    event.clickCount = 1;
    event.button = core::OverlayInputEvent::Button::left;
    for (int round = 0; round < 6; ++round) {
        for (int press = 0; press < 40; ++press) {
            control.announceCameraHeight(round % 2 == 0 ? 120 : 360,
                                         std::chrono::system_clock::now());
            const int x = 20 + 15 * press + 3 * round;
            const int y = 20 + 8 * press + 7 * round;
            event.x = static_cast<float>(x);
            event.y = static_cast<float>(y);
            for (const auto kind :
                 {core::OverlayInputEvent::Kind::down, core::OverlayInputEvent::Kind::up}) {
                event.kind = kind;
                event.modifiers = kind == core::OverlayInputEvent::Kind::down
                                      ? core::OverlayInputEvent::Modifiers::leftButton
                                      : core::OverlayInputEvent::Modifiers{};
                event.timestampMs = now();
                input.publish(event);
            }
            expected.push_back({x, y});
            std::this_thread::sleep_for(15ms);
        }
    }
    const auto downs = [&] {
        const auto json = nlohmann::json::parse(layout(), nullptr, false);
        return json.is_object() ? json.value("downs", nlohmann::json::array())
                                : nlohmann::json::array();
    };
    ASSERT_TRUE(eventually([&] { return downs().size() >= expected.size(); })) << layout();
    EXPECT_EQ(downs(), expected);
}

TEST_F(OverlayRendererChromiumTest, TwoPageCrashesReloadAndTheThirdEndsTheRenderer) {
    writePage(cardPage);
    auto renderer = startRenderer();
    ASSERT_TRUE(eventually([&] { return layout() == R"({"loads":1})"; })) << layout();
    for (int crash = 1; crash <= 2; ++crash) {
        const auto pages = pageRenderers(renderer->pid());
        ASSERT_FALSE(pages.empty());
        // The page reports each load: its report coming back shows the reload.
        std::filesystem::remove(folder / "overlay-layout.json");
        for (const pid_t page : pages) {
            ::kill(page, SIGKILL);
        }
        ASSERT_TRUE(eventually([&] { return layout().starts_with(R"({"loads":)"); }))
            << "no reload after crash " << crash;
        EXPECT_TRUE(renderer->running());
    }
    for (const pid_t page : pageRenderers(renderer->pid())) {
        ::kill(page, SIGKILL);
    }
    const auto status = renderer->wait(30s);
    ASSERT_TRUE(status && WIFEXITED(*status)) << "renderer did not end";
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(fragment("reason"), "renderer_crash_loop");

    std::vector<nlohmann::json> notes;
    std::ifstream lines(NotesFilePath(channel()));
    for (std::string line; std::getline(lines, line);) {
        notes.push_back(nlohmann::json::parse(line));
    }
    ASSERT_EQ(notes.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(notes[i]["event"], "overlay_host_degraded");
        EXPECT_EQ(notes[i]["reason"], "renderer_terminated");
        EXPECT_EQ(notes[i]["count"], i + 1);
    }
}

TEST_F(OverlayRendererChromiumTest, ANavigatingCueLeavesThePageInPlace) {
    // On its first load the page sends itself away to a page of its own making.
    std::string page = cardPage;
    page.replace(page.find("</script>"), 0,
                 "if (loads === 1) setTimeout(() => { location.href = URL.createObjectURL("
                 "new Blob(['<body style=\"background:#ff0000\">taken'], {type: 'text/html'})); "
                 "}, 300);\n");
    writePage(page);
    auto renderer = startRenderer();
    ASSERT_TRUE(eventually([&] { return layout() == R"({"loads":2})"; })) << layout();
    const std::array<std::uint8_t, 4> blue{0xff, 0x50, 0x20, 0xff};
    const auto card = frameWhere(
        [&](const core::OverlayFrame& f) { return f.width == 640 && pixel(f, 150, 100) == blue; });
    ASSERT_TRUE(card) << "the card is not on the picture";
    std::this_thread::sleep_for(1s);  // whatever the page did, it has done it
    const auto later = reader.latest(std::chrono::system_clock::now());
    ASSERT_TRUE(later);
    EXPECT_EQ(pixel(*later, 150, 100), blue);
    EXPECT_EQ(pixel(*later, 5, 5)[3], 0) << "the picture shows another page";
    EXPECT_TRUE(renderer->running());
}

TEST_F(OverlayRendererChromiumTest, ALoopingCueIsReloadedAndThePageComesBackOnceItIsDeleted) {
    // The page shows what its card list says; a card that loops never lets it finish.
    std::ofstream(folder / "cues.json") << R"({"loop": true})";
    writePage(
        std::string(cardPage).replace(std::string(cardPage).find("</script>"), 0,
                                      "fetch('cues.json').then(r => r.json()).then(list => {\n"
                                      "  if (list.loop) { for (;;) {} }\n"
                                      "  console.log('cc-layout:{\"shown\":' + loads + '}');\n"
                                      "});\n"));
    auto renderer = startRenderer();
    const auto notes = [&] {
        std::vector<nlohmann::json> found;
        std::ifstream lines(NotesFilePath(channel()));
        for (std::string line; std::getline(lines, line);) {
            found.push_back(nlohmann::json::parse(line));
        }
        return found;
    };
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return !notes().empty(); }, 30s)) << "the loop was never ended";
    // The probe's interval and limit, and some room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              ChromiumOverlayBrowser::probeInterval + ChromiumOverlayBrowser::probeLimit + 10s);
    EXPECT_EQ(notes()[0]["reason"], "renderer_terminated");
    // The cue is deleted: the reloaded page shows the current card list.
    std::ofstream(folder / "cues.json") << R"({"loop": false})";
    EXPECT_TRUE(eventually([&] { return layout().starts_with(R"({"shown":)"); }, 40s)) << layout();
    EXPECT_TRUE(renderer->running());
    EXPECT_LT(notes().size(), 3u);
}

TEST_F(OverlayRendererChromiumTest, AGreedyCueEndsOnlyItsPageProcess) {
    // On its first load the page reaches for 2 GB of script objects.
    std::string page = cardPage;
    page.replace(page.find("</script>"), 0,
                 "if (loads === 1) setTimeout(() => { const keep = []; "
                 "for (let i = 0; i < 2000; ++i) keep.push(new Array(131072).fill(i + 0.5)); "
                 "}, 100);\n");
    writePage(page);
    auto renderer = startRenderer();
    pid_t browser = 0;
    eventually([&] { return (browser = browserOf(renderer->pid())) != 0; });
    ASSERT_NE(browser, 0);
    ASSERT_TRUE(eventually([&] { return layout() == R"({"loads":2})"; }, 60s)) << layout();
    EXPECT_TRUE(renderer->running());
    EXPECT_EQ(::kill(browser, 0), 0) << "the whole browser went";
    std::ifstream lines(NotesFilePath(channel()));
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(nlohmann::json::parse(line)["reason"], "renderer_terminated");
}

// The page the app composes: its shell and script, and a card list of printed cards.
void writeComposedPage(const std::filesystem::path& folder, const nlohmann::json& cards,
                       int version) {
    std::ofstream(folder / "overlay.html")
        << "<!doctype html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<style>html, body { "
           "margin: 0; height: 100%; background: transparent; overflow: hidden; }</style>\n"
           "<script src=\"overlay-runtime.js\"></script>\n</head>\n<body></body>\n</html>\n";
    std::filesystem::copy_file(std::filesystem::path(DOREDIZ_SOURCE_DIR) /
                                   "resources/overlay/overlay-runtime.js",
                               folder / "overlay-runtime.js",
                               std::filesystem::copy_options::overwrite_existing);
    std::ofstream(folder / "cues.json")
        << nlohmann::json{{"version", version}, {"styleVersion", "0"}, {"cues", cards}}.dump();
    std::ofstream(folder / "cues.version") << version;
}

nlohmann::json printedCard(const std::string& id, const std::string& print,
                           const std::string& html) {
    return {{"id", id}, {"print", print}, {"html", html}, {"x", 0}, {"y", 0}};
}

TEST_F(OverlayRendererChromiumTest, AHostileCardIsSetAsideAndTheOthersStayOnCamera) {
    // A blue card in the canvas's top left corner (a third of it lands in the 640 frame).
    const nlohmann::json good = printedCard(
        "good", "g1",
        "<div style=\"position:absolute;left:0;top:0;width:400px;height:300px;"
        "background:#2050ff\"></div>");
    // Changed, the hostile card is a red box further right.
    const nlohmann::json mended = printedCard(
        "bad", "b2",
        "<div style=\"position:absolute;left:1050px;top:0;width:300px;height:300px;"
        "background:#ff0000\"></div>");
    struct Case {
        const char* name;
        const char* script;
    };
    const Case cases[] = {
        {"a card that never returns", "<script>for (;;) {}</script>"},
        {"a card that takes all memory",
         "<script>const keep = []; for (let i = 0; i < 4000; ++i) "
         "keep.push(new Array(131072).fill(i + 0.5));</script>"},
    };
    const std::array<std::uint8_t, 4> blue{0xff, 0x50, 0x20, 0xff};
    const std::array<std::uint8_t, 4> red{0x00, 0x00, 0xff, 0xff};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last case's cards are off the camera first.
        ASSERT_TRUE(eventually([&] { return !reader.latest(std::chrono::system_clock::now()); }));
        for (const char* name : {"cues-aside.json", "cues-clean.json", "overlay.notes"}) {
            std::filesystem::remove(folder / name);
        }
        // The good card ran clean before the hostile one came.
        std::ofstream(folder / "cues-clean.json")
            << R"({"cues":[{"id":"good","print":"g1"}]})";
        writeComposedPage(folder.path(), {good, printedCard("bad", "b1", c.script)}, 7);
        auto renderer = startRenderer();

        const auto card = frameWhere(
            [&](const core::OverlayFrame& f) {
                return f.width == 640 && pixel(f, 60, 50) == blue;
            },
            90s);
        ASSERT_TRUE(card) << "the good card never reached the camera";
        const auto aside = nlohmann::json::parse(readAll(folder / "cues-aside.json"), nullptr, false);
        EXPECT_EQ(aside, nlohmann::json::parse(R"({"cues":[{"id":"bad","print":"b1"}]})"));
        // It holds: the page ends no more, the renderer runs on.
        std::this_thread::sleep_for(10s);
        const auto later = reader.latest(std::chrono::system_clock::now());
        ASSERT_TRUE(later);
        EXPECT_EQ(pixel(*later, 60, 50), blue);
        EXPECT_TRUE(renderer->running());
        std::ifstream notes(NotesFilePath(channel()));
        EXPECT_EQ(std::count(std::istreambuf_iterator<char>(notes), {}, '\n'), 2);

        // Changing the card lifts it: the mended card shows beside the good one.
        writeComposedPage(folder.path(), {good, mended}, 8);
        const auto both = frameWhere([&](const core::OverlayFrame& f) {
            return f.width == 640 && pixel(f, 60, 50) == blue && pixel(f, 400, 50) == red;
        });
        EXPECT_TRUE(both) << "the changed card did not come back";
        EXPECT_TRUE(eventually([&] {
            return readAll(folder / "cues-aside.json") == R"({"cues":[]})";
        })) << readAll(folder / "cues-aside.json");
        EXPECT_TRUE(renderer->running());
        renderer.reset();
        testing::killChannelProcesses(channel());
    }
}

TEST_F(OverlayRendererChromiumTest, TheWholeBrowserDyingCountsAsACrashAndIsRelaunched) {
    writePage(cardPage);
    auto renderer = startRenderer();
    ASSERT_TRUE(eventually([&] { return layout() == R"({"loads":1})"; })) << layout();
    const pid_t browser = browserOf(renderer->pid());
    ASSERT_GT(browser, 0);
    ::unlink((folder / "overlay-layout.json").c_str());
    ::kill(browser, SIGKILL);
    // A fresh browser has a fresh session storage: the page counts its first load again.
    ASSERT_TRUE(eventually([&] { return layout() == R"({"loads":1})"; })) << layout();
    EXPECT_TRUE(renderer->running());
    EXPECT_NE(readAll(NotesFilePath(channel())).find(R"("status":"killed")"), std::string::npos);
}

TEST_F(OverlayRendererChromiumTest, ASignalLeavesItsNameAndTakesTheBrowserWithIt) {
    writePage(cardPage);
    auto renderer = startRenderer();
    ASSERT_TRUE(eventually([&] { return fragment("phase") == "first_frame"; }));
    const auto family = platform::browserProcesses(renderer->pid());
    ASSERT_GT(family.size(), 1u);
    renderer->kill(SIGTERM);
    const auto status = renderer->wait(30s);
    ASSERT_TRUE(status && WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), SIGTERM);
    EXPECT_EQ(fragment("signal"), "SIGTERM");
    EXPECT_EQ(fragment("phase"), "first_frame");
    EXPECT_EQ(fragment("reason"), "");
    EXPECT_TRUE(eventually([&] {
        for (const auto& process : family) {
            if (::kill(process.pid, 0) == 0) {
                return false;
            }
        }
        return true;
    })) << "browser processes outlived the renderer";
}

// Everything the renderer's browser starts stays in the renderer's tree. The headless shell
// starts no crash handler; Chromium's own, which it hands to init as they start, are adopted,
// their database in the renderer's own instance folder, never in the user's
// ~/.config/chromium. Asked to end, the renderer ends with every one of them gone.
TEST_F(OverlayRendererChromiumTest, TheBrowsersProcessesStayInTheRenderersTreeAndEndWithIt) {
    writePage(cardPage);
    const ChannelTestFolder home;
    const char* given = std::getenv("HOME");
    const std::string previous = given ? given : "";
    ::setenv("HOME", home.path().c_str(), 1);
    auto renderer = startRenderer();
    ::setenv("HOME", previous.c_str(), 1);
    ASSERT_TRUE(eventually([&] { return fragment("phase") == "first_frame"; }));
    const pid_t browser = browserOf(renderer->pid());
    ASSERT_GT(browser, 0);
    std::string profile;
    {
        std::ifstream in("/proc/" + std::to_string(browser) + "/cmdline");
        const std::string line((std::istreambuf_iterator<char>(in)), {});
        const auto at = line.find("--user-data-dir=");
        ASSERT_NE(at, std::string::npos);
        // Chromium joins its arguments with spaces as it rewrites its title.
        const auto end = line.find_first_of(std::string("\0 ", 2), at);
        profile = line.substr(at + 16, end == std::string::npos ? end : end - at - 16);
    }
    const auto family = platform::browserProcesses(renderer->pid());
    std::vector<int> pidfds;
    int handlers = 0;
    for (const auto& process : family) {
        if (process.pid == renderer->pid()) {
            continue;
        }
        std::ifstream in("/proc/" + std::to_string(process.pid) + "/cmdline");
        const std::string line((std::istreambuf_iterator<char>(in)), {});
        if (line.find("chrome_crashpad_handler") != std::string::npos) {
            ++handlers;
            EXPECT_NE(line.find("--database=" + profile + "/"), std::string::npos) << line;
        }
        pidfds.push_back(static_cast<int>(::syscall(SYS_pidfd_open, process.pid, 0)));
    }
    EXPECT_GT(pidfds.size(), 2u);
    std::error_code unreadable;
    const auto engine =
        std::filesystem::read_symlink("/proc/" + std::to_string(browser) + "/exe", unreadable);
    if (engine.filename() == "chromium-headless-shell") {
        EXPECT_EQ(handlers, 0);
    } else {
        EXPECT_GT(handlers, 0) << "the crash handlers left the renderer's tree";
    }
    // None of the browser's is elsewhere: every process naming its profile is in the tree.
    for (const auto& process : platform::browserProcesses(-1, profile)) {
        EXPECT_TRUE(std::any_of(family.begin(), family.end(),
                                [&](const auto& member) { return member.pid == process.pid; }))
            << "pid " << process.pid << " (" << process.type << ") left the renderer's tree";
    }
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".config" / "chromium"));

    core::OverlayChannelControl(channel()).requestShutdown();
    const auto status = renderer->wait(30s);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    for (const int pidfd : pidfds) {
        pollfd ended{pidfd, POLLIN, 0};
        EXPECT_EQ(::poll(&ended, 1, 0), 1) << "a process of the browser outlived the renderer";
        ::close(pidfd);
    }
}

TEST_F(OverlayRendererChromiumTest, AFrameTooLargeForTheFileFailsTheChannelOpen) {
    auto renderer =
        startRenderer({"--overlay-width=4096", "--overlay-height=2160", "--overlay-scale=2"});
    const auto status = renderer->wait(30s);
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_EQ(fragment("reason"), "channel_open_failed:Invalid argument");
    EXPECT_EQ(fragment("phase"), "appkit_ready");
}

// A 1 × 1 opaque PNG.
std::string tinyPng() {
    const std::uint8_t rgba[4] = {10, 20, 30, 255};
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 1;
    image.height = 1;
    image.format = PNG_FORMAT_RGBA;
    std::string out(1024, '\0');
    png_alloc_size_t size = out.size();
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba, 0, nullptr)) {
        return {};
    }
    out.resize(size);
    return out;
}

TEST_F(OverlayRendererChromiumTest, ThePageReachesOnlyItsFolderAndThePublicNetwork) {
    // Something listening on loopback that the page must never reach.
    const platform::testing::LoopbackListener listener;
    const int port = listener.port();

    ChannelTestFolder outside;
    std::ofstream(outside / "secret.png") << tinyPng();
    std::filesystem::create_directories(folder / "files");
    std::ofstream(folder / "files" / "inside.png") << tinyPng();
    std::filesystem::create_symlink(outside / "secret.png", folder / "files" / "link.png");
    writePage(R"(<!doctype html><script>
const image = src => new Promise(done => {
  const img = new Image();
  img.onload = () => done('loaded');
  img.onerror = () => done('refused');
  img.src = src;
});
const request = url => fetch(url).then(() => 'loaded', () => 'refused');
const socket = url => new Promise(done => {
  const ws = new WebSocket(url);
  ws.onopen = () => done('loaded');
  ws.onerror = () => done('refused');
  ws.onclose = () => done('refused');
  setTimeout(() => done('no answer'), 5000);
});
Promise.all([
  image('files/inside.png'),
  image(')" + FileURL((outside / "secret.png").string()) +
              R"('),
  image('files/link.png'),
  image('../' + ')" +
              outside.path().filename().string() + R"(/secret.png'),
  request('http://127.0.0.1:)" +
              std::to_string(port) + R"(/'),
  request('http://localhost:)" +
              std::to_string(port) + R"(/'),
  request('http://[::ffff:127.0.0.1]:)" +
              std::to_string(port) + R"(/'),
  socket('ws://127.0.0.1:)" +
              std::to_string(port) + R"(/'),
]).then(results => console.log('cc-layout:' + JSON.stringify({results,
    bindings: Object.keys(window).filter(k => /cdp|devtools|binding/i.test(k))})));
</script>)");
    auto renderer = startRenderer();
    ASSERT_TRUE(eventually([&] { return !layout().empty(); })) << "the page never reported";
    const auto report = nlohmann::json::parse(layout());
    EXPECT_EQ(report["results"], nlohmann::json::parse(R"(["loaded", "refused", "refused",
        "refused", "refused", "refused", "refused", "refused"])"))
        << report.dump();
    EXPECT_EQ(report["bindings"], nlohmann::json::array());
    EXPECT_FALSE(listener.reached()) << "the page reached loopback";
}

TEST_F(OverlayRendererChromiumTest, FollowsThePageFileAndFallsBackToTheDefaultPage) {
    writePage(R"(<script>console.log('cc-layout:{"page":1}')</script>)");
    auto renderer = startRenderer();
    ASSERT_TRUE(eventually([&] { return layout() == R"({"page":1})"; })) << layout();
    writePage(R"(<script>console.log('cc-layout:{"page":2}')</script>)");
    ASSERT_TRUE(eventually([&] { return layout() == R"({"page":2})"; })) << layout();

    // A card, then the page file removed: the blank default page leaves nothing opaque.
    writePage(cardPage);
    ASSERT_TRUE(
        frameWhere([](const core::OverlayFrame& f) { return pixel(f, 200, 120)[3] == 255; }));
    std::filesystem::remove(folder / "overlay.html");
    EXPECT_TRUE(frameWhere([](const core::OverlayFrame& f) { return pixel(f, 200, 120)[3] == 0; }))
        << "the card stayed after the page file went";
}

TEST_F(OverlayRendererChromiumTest, ThePageIsToldOfEachNewCardListStamp) {
    // The page counts the renderer's announcements; it reads the folder itself only when told.
    writePage(R"(<!doctype html><html><body><script>
let calls = 0;
window.dorediz = {__versionChanged: () => console.log('cc-layout:{"calls":' + ++calls + '}')};
</script></body></html>)");
    auto renderer = startRenderer();
    const auto calls = [&] {
        const auto value = nlohmann::json::parse(layout(), nullptr, false);
        return value.is_object() ? value.value("calls", 0) : 0;
    };
    ASSERT_TRUE(eventually([&] { return calls() >= 1; })) << "no word once the page loaded";
    // Written in place, then renamed into place as the composer writes it.
    const struct {
        const char* how;
        std::function<void()> write;
    } writes[] = {
        {"written", [&] { std::ofstream(folder / "cues.version") << "1"; }},
        {"renamed", [&] {
             std::ofstream(folder / "cues.version.tmp") << "2";
             std::filesystem::rename(folder / "cues.version.tmp", folder / "cues.version");
         }},
    };
    for (const auto& write : writes) {
        SCOPED_TRACE(write.how);
        // The load's own words are over before the change.
        int before = calls();
        ASSERT_TRUE(eventually([&] {
            std::this_thread::sleep_for(300ms);
            return std::exchange(before, calls()) == calls();
        }));
        write.write();
        EXPECT_TRUE(eventually([&] { return calls() > before; }, 5s)) << layout();
    }
}

TEST_F(OverlayRendererChromiumTest, APageLeavingForAnotherFileStaysAsItIs) {
    // The page tries to leave for a file that is not there and for one that is: both
    // navigations are cancelled, so nothing fails to load, nothing is blanked and the page
    // is never loaded again.
    std::filesystem::create_directories(folder / "files");
    std::ofstream(folder / "files" / "other.html") << "<body style='background:#ff0000'>";
    std::string page = cardPage;
    page.replace(page.find("</script>"), 0,
                 "setTimeout(() => { location.href = 'missing.html'; }, 200);\n"
                 "setTimeout(() => { location.href = 'files/other.html'; }, 400);\n");
    writePage(page);
    auto renderer = startRenderer();
    ASSERT_TRUE(eventually([&] { return layout() == R"({"loads":1})"; })) << layout();
    const std::array<std::uint8_t, 4> blue{0xff, 0x50, 0x20, 0xff};
    ASSERT_TRUE(
        frameWhere([&](const core::OverlayFrame& f) { return pixel(f, 150, 100) == blue; }));
    std::this_thread::sleep_for(2s);  // both attempts are over
    const auto later = reader.latest(std::chrono::system_clock::now());
    ASSERT_TRUE(later);
    EXPECT_EQ(pixel(*later, 150, 100), blue);
    EXPECT_EQ(pixel(*later, 5, 5)[3], 0);
    EXPECT_EQ(layout(), R"({"loads":1})");
}

TEST_F(OverlayRendererChromiumTest, NoBrowserToStartEndsWithTheReasonForIt) {
    const struct {
        std::string chromium;
        std::string reason;
        std::string phase;
    } cases[] = {
        {(folder / "missing-chromium").string(), "framework_load_failed", "main"},
        {"/bin/false", "cef_init_failed", "channel_open"},
    };
    for (const auto& item : cases) {
        ::setenv("DOREDIZ_CHROMIUM", item.chromium.c_str(), 1);
        auto renderer = startRenderer();
        ::unsetenv("DOREDIZ_CHROMIUM");
        const auto status = renderer->wait(60s);
        ASSERT_TRUE(status && WIFEXITED(*status)) << item.chromium;
        EXPECT_EQ(WEXITSTATUS(*status), 1) << item.chromium;
        EXPECT_EQ(fragment("reason"), item.reason) << item.chromium;
        EXPECT_EQ(fragment("phase"), item.phase) << item.chromium;
    }
}

TEST_F(OverlayRendererChromiumTest, TheSupervisorRunsTheRealRenderer) {
    const std::string supervisor =
        testing::installProgram(folder / "bin", DOREDIZ_OVERLAY_SUPERVISOR, "dorediz-overlay");
    testing::installProgram(folder / "bin", DOREDIZ_OVERLAY_RENDERER, "dorediz-overlay-renderer");
    writePage(cardPage);
    PeerProcess process({supervisor, "--overlay-channel=" + channel(),
                         "--parent-pid=" + std::to_string(::getpid()), "--overlay-width=640",
                         "--overlay-height=360"});
    const auto frame =
        frameWhere([](const core::OverlayFrame& f) { return pixel(f, 200, 120)[3] == 255; });
    ASSERT_TRUE(frame) << "no card painted under the supervisor";
    const std::string run = std::to_string(process.pid());
    EXPECT_EQ(ReadSmallFile(RunFragmentPath(channel(), run, "phase")), "first_frame");

    core::OverlayChannelControl(channel()).requestShutdown();
    const auto status = process.wait(40s);
    ASSERT_TRUE(status && WIFEXITED(*status)) << "supervisor did not end";
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(ReadSmallFile(RunFragmentPath(channel(), run, "reason")), "shutdown");
    const auto record =
        nlohmann::json::parse(readAll(RunRecordPath(channel(), run)), nullptr, false);
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record.value("renderer_reason", std::string()), "shutdown") << record.dump();
    EXPECT_EQ(record.value("exit_code", -1), 0) << record.dump();
}

}  // namespace
}  // namespace dorediz::overlay
