// The real renderer on headless Chromium at 1920 × 1080: sustained frames per second and CPU
// per frame (renderer and browser together) with an animated card, and the time from a DOM
// change in the page to its frame in the channel. The peer: a bare headless Chromium
// screencasting the same page, nothing decoded, every frame acknowledged at once (fps 0) or
// at most 30 acknowledgements a second, as the renderer paces them (fps 30).
// DOREDIZ_BENCH_RENDERER runs another renderer executable (an older build, to compare);
// DOREDIZ_BENCH_PNG names a PNG (a frame the browser sent) for PngOnly to decode instead of
// its drawn one.

#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "DoredizCore/Channels/OverlayChannelControl.h"
#include "DoredizCore/Channels/OverlayFrameReader.h"
#include "DoredizCore/Channels/OverlayInputWriter.h"
#include "DoredizCore/tests/helpers/PeerProcess.h"
#include "overlay-host/Renderer/ScreencastFrame.h"
#include "platform/browser/Browser.h"
#include "platform/browser/BrowserPage.h"
#include "platform/browser/BrowserProcesses.h"
#include "platform/system/Base64.h"

namespace {

using namespace dorediz;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The folder holds the page and the channel files of one run. Without it nothing can be measured,
// hence the abort.
std::filesystem::path benchFolder() {
    std::string pattern = "/dev/shm/dorediz-renderer-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::abort();
    }
    return pattern;
}

// CPU seconds of the renderer and of its browser processes.
std::pair<double, double> cpuSeconds(pid_t renderer) {
    // The totals run from the start of each process, so a caller takes one reading before and one
    // after and subtracts them.
    double own = 0;
    double browser = 0;
    for (const auto& process : platform::browserProcesses(renderer)) {
        (process.pid == renderer ? own : browser) += process.cpuSeconds;
    }
    return {own, browser};
}

// One renderer process with its own folder, alive as long as this object. The constructor starts
// it on the given page, watch observes its frames, and the destructor stops it.
struct RendererRun {
    explicit RendererRun(const std::string& page) : folder(benchFolder()) {
        // The temporary stream closes at the end of this statement, so the page is complete on
        // disk before the renderer starts.
        std::ofstream(folder / "overlay.html") << page;
        const char* other = std::getenv("DOREDIZ_BENCH_RENDERER");
        process = std::make_unique<core::testing::PeerProcess>(std::vector<std::string>{
            other ? other : DOREDIZ_OVERLAY_RENDERER, "--overlay-channel=" + (folder / "overlay.frame").string(),
            "--parent-pid=" + std::to_string(::getpid())});
    }
    ~RendererRun() {
        // The order matters: ask for shutdown through the channel, give the process up to 20 s to
        // leave, let go of it, and then delete the folder it was using.
        core::OverlayChannelControl((folder / "overlay.frame")).requestShutdown();
        process->wait(20s);
        process.reset();
        std::filesystem::remove_all(folder);
    }
    // Polls the channel for `span`, calling `seen(frame, when)` for every new frame.
    template <typename Seen>
    void watch(std::chrono::milliseconds span, Seen seen) {
        // Each watch has a fresh reader and starts from 0, so a frame already in the channel is
        // reported once as new even if it was published before the watch.
        core::OverlayFrameReader reader(folder / "overlay.frame");
        std::uint32_t last = 0;
        const auto end = Clock::now() + span;
        while (Clock::now() < end) {
            const auto frame = reader.latest(std::chrono::system_clock::now());
            // Polling sees the latest frame only: if the sequence goes from 5 to 7 between two
            // polls, there is one call, not two. The watch runs for its full span; the callback
            // cannot end it early.
            if (frame && frame->seq != last) {
                last = frame->seq;
                seen(*frame);
            }
            std::this_thread::sleep_for(1ms);
        }
    }

    std::filesystem::path folder;
    std::unique_ptr<core::testing::PeerProcess> process;
};

// The card slides 900 px in 2 s and back, so there is something new to paint all the time. With
// its padding it is 704 px wide and ends at most at 120 + 704 + 900 = 1724, inside the 1920 px
// page.
constexpr const char* animatedCard = R"(<!doctype html><style>
html, body { margin: 0; background: transparent; }
#card { position: absolute; left: 120px; top: 120px; width: 640px; height: 360px;
        border-radius: 32px; background: rgba(32, 80, 255, 0.9); color: white;
        font: 64px sans-serif; padding: 32px; animation: slide 2s linear infinite alternate; }
@keyframes slide { from { transform: translateX(0); } to { transform: translateX(900px); } }
</style><div id="card">Agenda</div>)";

void AnimatedCardAt1080p(benchmark::State& state) {
    RendererRun run(animatedCard);
    // Until the page paints.
    run.watch(3s, [](const core::OverlayFrame&) {});
    for (auto _ : state) {
        int frames = 0;
        const auto before = cpuSeconds(run.process->pid());
        const auto start = Clock::now();
        run.watch(10s, [&](const core::OverlayFrame&) { ++frames; });
        // The measured time is used instead of the nominal 10 s, since the last poll can run past
        // the end.
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const auto after = cpuSeconds(run.process->pid());
        const double own = after.first - before.first;
        // For example, 1 s of renderer time and 2 s of browser time over 10 s and 300 frames give
        // 10 ms per frame, 3.3 ms of it the renderer's, and 0.3 cores.
        const double cpu = own + after.second - before.second;
        state.counters["fps"] = frames / seconds;
        state.counters["cpu_ms_per_frame"] = frames > 0 ? cpu * 1000 / frames : 0;
        state.counters["renderer_ms_per_frame"] = frames > 0 ? own * 1000 / frames : 0;
        state.counters["cpu_cores"] = cpu / seconds;
    }
}
// The work happens in other processes, so real time is what counts here. One iteration is enough
// because the body spans 10 s by itself.
BENCHMARK(AnimatedCardAt1080p)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BareBrowserAnimatedCardAt1080p(benchmark::State& state) {
    const auto folder = benchFolder();
    std::ofstream(folder / "overlay.html") << animatedCard;
    platform::BrowserOptions options;
    options.fileAccessFromFiles = true;
    options.switches = {"--disable-gpu-compositing", "--in-process-gpu", "--hide-scrollbars"};
    platform::Browser browser(options);
    if (!browser.launch()) {
        state.SkipWithError("Chromium did not start");
        std::filesystem::remove_all(folder);
        return;
    }
    platform::BrowserPageOptions pageOptions;
    pageOptions.width = 1920;
    pageOptions.height = 1080;
    pageOptions.transparentBackground = true;
    auto page = platform::BrowserPage::open(browser, pageOptions);
    if (!page || !page->navigate("file://" + (folder / "overlay.html").string(), 10s).ok) {
        state.SkipWithError("the page did not load");
        std::filesystem::remove_all(folder);
        return;
    }
    const int fps = static_cast<int>(state.range(0));
    // Shared by the event callback, the pacing thread and this thread, hence atomic. In
    // pendingAck, 0 means that no frame waits for an acknowledgement.
    std::atomic<int> frames{0};
    std::atomic<int> pendingAck{0};
    page->subscribe([&](const platform::BrowserEvent& event) {
        if (event.method == "Page.screencastFrame") {
            ++frames;
            const int ack = event.params.value("sessionId", 1);
            // Unpaced, the frame is acknowledged right in the callback. Otherwise its number is
            // left for the pacing thread, a newer one replacing one not yet taken.
            if (fps == 0) {
                page->acknowledgeFrame(ack);
            } else {
                pendingAck = ack;
            }
        }
    });
    // With fps 0 this starts out false, so the thread ends at once and the join below still works.
    std::atomic<bool> pacing{fps > 0};
    std::thread pacer([&] {
        auto slot = Clock::now();
        while (pacing) {
            // Taking the number and clearing it is one atomic step, so a number stored at the same
            // moment is neither lost nor acknowledged twice.
            if (const int ack = pendingAck.exchange(0); ack != 0) {
                page->acknowledgeFrame(ack);
                // At 30 fps each slot lies 33,333,333 ns after the one before. Adding to the slot
                // rather than to the current time keeps small delays from building up.
                slot += std::chrono::nanoseconds(1'000'000'000 / std::max(fps, 1));
                std::this_thread::sleep_until(slot);
                // More than 100 ms behind, the schedule restarts from now; otherwise the missed
                // slots would be made up in a burst.
                if (Clock::now() > slot + 100ms) {
                    slot = Clock::now();
                }
            } else {
                std::this_thread::sleep_for(1ms);
                // While nothing waits, the slot trails the clock by at most 33 ms, so a quiet
                // spell does not save up slots to be spent at once afterwards.
                slot = std::max(slot, Clock::now() - 33ms);
            }
        }
    });
    // Started after the subscription and the pacing thread are in place, so the first frame
    // already finds someone to acknowledge it.
    page->startScreencast(1920, 1080);
    std::this_thread::sleep_for(3s);  // until it paints steadily
    const auto cpu = [&] {
        double seconds = 0;
        // Sums the processes found from the browser's pid. There is no renderer here, so this
        // compares with the combined figure of the renderer's benchmark.
        for (const auto& process : platform::browserProcesses(browser.pid())) {
            seconds += process.cpuSeconds;
        }
        return seconds;
    };
    for (auto _ : state) {
        const int framesBefore = frames.load();
        const double before = cpu();
        const auto start = Clock::now();
        std::this_thread::sleep_for(10s);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double used = cpu() - before;
        const int count = frames.load() - framesBefore;
        state.counters["fps"] = count / seconds;
        state.counters["cpu_ms_per_frame"] = count > 0 ? used * 1000 / count : 0;
        state.counters["cpu_cores"] = used / seconds;
    }
    // The pacing thread uses the page, so it has to end first. The page is then closed by hand
    // because it was declared before the counters its callback refers to and would otherwise
    // outlive them.
    pacing = false;
    pacer.join();
    page->stopScreencast();
    page.reset();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BareBrowserAnimatedCardAt1080p)
    ->ArgName("fps")
    ->Arg(0)
    ->Arg(30)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The count, median, 95th percentile and largest of `delays` (milliseconds, at least one).
void reportDelays(benchmark::State& state, const char* count, std::vector<double> delays) {
    // Sorts its own copy. Of 20 delays the median is index 10, the upper of the two middle ones,
    // and the 95th percentile is index 19, the same as the largest; of 30 it is index 28.
    std::sort(delays.begin(), delays.end());
    state.counters[count] = static_cast<double>(delays.size());
    state.counters["median_ms"] = delays[delays.size() / 2];
    state.counters["p95_ms"] = delays[std::min(delays.size() - 1, delays.size() * 95 / 100)];
    state.counters["max_ms"] = delays.back();
}

// The page changes its card every 400 ms and reports when (wall milliseconds) through a
// layout message; the card's red value carries the change's number.
constexpr const char* changingCard = R"(<!doctype html><style>
html, body { margin: 0; background: transparent; }
#card { position: absolute; left: 100px; top: 100px; width: 400px; height: 200px; }
</style><div id="card"></div><script>
let n = 0;
const change = () => {
  n = n % 200 + 1;
  document.getElementById('card').style.background = 'rgb(' + n + ', 0, 0)';
  console.log('cc-layout:{"n":' + n + ',"t":' + Date.now() + '}');
};
setInterval(change, 400);
</script>)";

// Matches two records by the change's number: the page's report of when it changed the card, and
// the first frame showing that red value. The numbers repeat after 200 changes, or 80 s, well
// beyond the 3 s warm-up and the 12 s watch, so a number means one change.
void DomChangeToFrame(benchmark::State& state) {
    RendererRun run(changingCard);
    run.watch(3s, [](const core::OverlayFrame&) {});
    const auto layout = run.folder / "overlay-layout.json";
    for (auto _ : state) {
        std::map<int, double> changedAt;  // the page's own time of each change
        std::map<int, double> shownAt;    // when its frame was first in the channel
        const auto wallMs = [] {
            return std::chrono::duration<double, std::milli>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
        // A change made before the watch began is first seen late: not counted.
        const double watchStart = wallMs();
        run.watch(12s, [&](const core::OverlayFrame& frame) {
            const double now = wallMs();
            // The pixel at (200, 200) lies inside the card, which covers 100 to 500 across and 100
            // to 300 down. Bytes are in BGRA order, so p[2] is red and p[3] is alpha.
            const std::uint8_t* p = frame.data->data() + 200 * frame.bytesPerRow + 200 * 4;
            // An opaque pixel with some red means the card is painted. Later frames with the same
            // number are ignored, as the first one ends the delay.
            if (p[3] == 255 && p[2] > 0 && !shownAt.count(p[2])) {
                shownAt[p[2]] = now;
            }
            std::ifstream file(layout);
            // Parsing without exceptions: a file that is missing or half written gives a discarded
            // value, which is not an object, and the next frame tries again.
            const auto report = nlohmann::json::parse(file, nullptr, false);
            if (report.is_object() && report.contains("n")) {
                // emplace keeps the first time stored for a number, so reading the same report
                // again changes nothing.
                changedAt.emplace(report.value("n", 0), report.value("t", 0.0));
            }
        });
        std::vector<double> delays;
        // A change counts only if both its frame and its report were caught. Both times come from
        // the system's wall clock, which is why they can be subtracted across processes.
        for (const auto& [n, shown] : shownAt) {
            if (const auto changed = changedAt.find(n);
                changed != changedAt.end() && changed->second >= watchStart) {
                delays.push_back(shown - changed->second);
            }
        }
        // reportDelays indexes into the list and needs at least one entry.
        if (delays.empty()) {
            state.SkipWithError("no change reached the channel");
            break;
        }
        reportDelays(state, "changes", delays);
    }
}
BENCHMARK(DomChangeToFrame)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A stroke drawn through the input ring on the overlay page's own script, the renderer
// otherwise idle: the time from publishing the press, moves and release to the first frame
// in the channel that shows the stroke, then undo until the frame is clear again. Goal: at
// most 60 ms to pixels.
void StrokeToFrame(benchmark::State& state) {
    RendererRun run(R"(<!doctype html><html><head><meta charset="utf-8">
<style>html, body { margin: 0; background: transparent; overflow: hidden; }</style></head>
<body><script src="overlay-runtime.js"></script></body></html>)");
    std::filesystem::copy_file(std::filesystem::path(DOREDIZ_SOURCE_DIR) / "resources/overlay/overlay-runtime.js",
                               run.folder / "overlay-runtime.js");
    std::ofstream(run.folder / "cues.json") << R"({"version":"1","cues":[]})";
    std::ofstream(run.folder / "cues.version") << "1";
    // The ring exists before the renderer's first look, so it joins it at once.
    core::OverlayInputWriter input(run.folder / "overlay.input");
    run.watch(3s, [](const core::OverlayFrame&) {});
    using Event = core::OverlayInputEvent;
    // Coordinates are given for a 1920 px wide page and scaled to the frame: at 960 px wide, (950,
    // 540) is read at (475, 270). The ink 0xFF3B30 has red 255, so an opaque pixel with red above
    // 200 is the stroke.
    const auto inkAt = [](const core::OverlayFrame& frame, int x, int y) {
        const double s = double(frame.width) / 1920;
        const std::uint8_t* p =
            frame.data->data() + std::size_t(y * s) * frame.bytesPerRow + std::size_t(x * s) * 4;
        return p[3] == 255 && p[2] > 200;
    };
    for (auto _ : state) {
        std::vector<double> delays;
        for (int stroke = 0; stroke < 20; ++stroke) {
            // The tool and the ink are sent before the press, since the ring delivers events in
            // order and the stroke has to start with both set.
            input.publish(Event::draw(Event::DrawCommand::begin, Event::DrawTool::line));
            input.publish(Event::draw(Event::DrawInk::rgb(0xFF3B30)));
            Event pointer;
            pointer.clickCount = 1;
            pointer.y = 540;
            pointer.timestampMs = std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::system_clock::now().time_since_epoch())
                                                    .count());
            // A level line from x = 600 to 1300 at y = 540; the sampled point, x = 950, is its
            // exact middle. The left button is held for the press and the moves and let go for the
            // release.
            for (const auto& [kind, x] : {std::pair{Event::Kind::down, 600}, {Event::Kind::move, 900},
                                          {Event::Kind::move, 1200}, {Event::Kind::up, 1300}}) {
                pointer.kind = kind;
                pointer.x = float(x);
                pointer.modifiers = kind == Event::Kind::up ? Event::Modifiers{} : Event::Modifiers::leftButton;
                input.publish(pointer);
            }
            // The clock starts once the release is in the ring, so the time spent publishing is
            // not part of the delay.
            const auto published = Clock::now();
            std::optional<double> delay;
            run.watch(1s, [&](const core::OverlayFrame& frame) {
                // The watch goes on for its full second after a hit; the check on delay keeps the
                // first frame's time.
                if (!delay && inkAt(frame, 950, 540)) {
                    delay = std::chrono::duration<double, std::milli>(Clock::now() - published).count();
                }
            });
            if (!delay) {
                state.SkipWithError("a stroke never reached the channel");
                return;
            }
            delays.push_back(*delay);
            input.publish(Event::draw(Event::DrawCommand::undo));
            // Gives the undo half a second to reach the channel. A stroke still in the latest
            // frame would match at once in the next round and give a delay near zero.
            run.watch(500ms, [](const core::OverlayFrame&) {});
        }
        reportDelays(state, "strokes", delays);
    }
}
BENCHMARK(StrokeToFrame)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

namespace {

// One 1080p screencast frame as the browser sends it: a PNG of a card on transparent
// pixels, base64 in a JSON event.
std::string screencastMessage(int cardLeft) {
    const int width = 1920;
    const int height = 1080;
    // All zero means fully transparent, so just the card needs drawing.
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4, 0);
    for (int y = 120; y < 480; ++y) {
        for (int x = cardLeft; x < cardLeft + 640; ++x) {
            std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            p[0] = 32;
            p[1] = 80;
            // Blue runs from 200 to 255, which still fits a byte, and changes from pixel to pixel,
            // so the card is not one flat colour that compresses to almost nothing. Alpha 230
            // gives the premultiplying real work.
            p[2] = static_cast<std::uint8_t>(200 + (x + y) % 56);
            p[3] = 230;
        }
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // libpng's usual two calls: without a buffer the first one just reports the size needed, the
    // second writes the image. The vector is then cut to the size really written.
    png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
    std::vector<std::uint8_t> png(size);
    png_image_write_to_memory(&image, png.data(), &size, 0, rgba.data(), 0, nullptr);
    png.resize(size);
    // The two sessionId values differ: the number inside params identifies the frame for its
    // acknowledgement, the text outside names the browser session.
    nlohmann::json event = {{"method", "Page.screencastFrame"},
                            {"params",
                             {{"data", platform::encodeBase64(png)},
                              {"sessionId", 1},
                              {"metadata", {{"deviceWidth", width}}}}},
                            {"sessionId", "ABCDEF"}};
    return event.dump();
}

// What the renderer does with each frame before publishing it: parse the event, decode the
// base64 and the PNG into premultiplied BGRA, and compare with the previous frame.
// Argument: 0 decodes with libpng only, 1 with the renderer's fast reader.
void DecodeScreencastFrame(benchmark::State& state) {
    const auto decoder =
        state.range(0) == 0 ? overlay::PngDecoder::libpng : overlay::PngDecoder::fast;
    // The card sits 8 px further right in the second message, so two frames in a row differ and
    // the comparison finds damage.
    const std::string first = screencastMessage(120);
    const std::string second = screencastMessage(128);
    std::shared_ptr<overlay::DecodedFrame> previous;
    bool flip = false;
    for (auto _ : state) {
        // The flag flips before it is used, so the first round takes the second message and the
        // rounds alternate from there.
        const std::string& text = (flip = !flip) ? second : first;
        const auto message = nlohmann::json::parse(text);
        const auto png = platform::decodeBase64(message["params"]["data"].get<std::string>());
        auto frame = overlay::DecodeScreencastPng(*png, 33'177'600, nullptr, decoder);
        auto shared = std::make_shared<overlay::DecodedFrame>(std::move(*frame));
        // In the first round there is no previous frame and a null pointer is passed; from then on
        // it is the frame of the round before.
        benchmark::DoNotOptimize(overlay::FrameDamage(previous.get(), *shared));
        // Sharing ownership keeps the decoded pixels alive for the next round's comparison without
        // copying them.
        previous = shared;
    }
    state.counters["message_kb"] = static_cast<double>(first.size()) / 1024;
}
BENCHMARK(DecodeScreencastFrame)->ArgName("fast")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The first step of DecodeScreencastFrame by itself; with Base64Only and PngOnly it shows where
// the time of the whole goes.
void ParseOnly(benchmark::State& state) {
    const std::string text = screencastMessage(120);
    for (auto _ : state) {
        benchmark::DoNotOptimize(nlohmann::json::parse(text));
    }
}
BENCHMARK(ParseOnly)->Unit(benchmark::kMillisecond);

void Base64Only(benchmark::State& state) {
    const auto message = nlohmann::json::parse(screencastMessage(120));
    // Parsed and copied out before the loop, so the timing covers nothing but the base64 decoding.
    const std::string data = message["params"]["data"];
    for (auto _ : state) {
        benchmark::DoNotOptimize(platform::decodeBase64(data));
    }
}
BENCHMARK(Base64Only)->Unit(benchmark::kMillisecond);

void PngOnly(benchmark::State& state) {
    const auto decoder =
        state.range(0) == 0 ? overlay::PngDecoder::libpng : overlay::PngDecoder::fast;
    const auto message = nlohmann::json::parse(screencastMessage(120));
    auto png = platform::decodeBase64(message["params"]["data"].get<std::string>());
    // A file named in the environment replaces the drawn picture, and both decoders then run on
    // the same bytes.
    if (const char* file = std::getenv("DOREDIZ_BENCH_PNG")) {
        std::ifstream in(file, std::ios::binary);
        png = std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    for (auto _ : state) {
        // No previous frame is kept or compared here, unlike in DecodeScreencastFrame, so this is
        // the cost of decoding alone.
        benchmark::DoNotOptimize(overlay::DecodeScreencastPng(*png, 33'177'600, nullptr, decoder));
    }
}
BENCHMARK(PngOnly)->ArgName("fast")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
