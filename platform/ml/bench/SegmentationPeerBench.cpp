// Our runtime against LiteRT's web runtime (threaded wasm in headless Chromium) on the same
// two segmentation models and the same random input, for 1, 2 and 4 threads. The two sides
// alternate in blocks of predictions so that load on the machine falls on both alike.
// Each side's timing covers the input copied in, the prediction, and the output readable
// (read back into a typed array on the page). Prints p50 and p95 in ms of each side, the
// ratios ours/theirs (also against their prediction alone), the CPU each side uses while the
// other predicts, and the largest difference between the two outputs.

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/browser/Browser.h"
#include "platform/browser/BrowserPage.h"
#include "platform/browser/BrowserProcesses.h"
#include "platform/ml/Interpreter.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using dorediz::ml::Interpreter;
using dorediz::platform::Browser;
using dorediz::platform::BrowserOptions;
using dorediz::platform::BrowserPage;
using dorediz::platform::BrowserPageOptions;

// Predictions that each side makes before its timed blocks. Their times are dropped, because they
// run with keep set to false.
constexpr int warmUp = 30;
// Predictions kept per side. It is a multiple of block, so timed / block gives 330 / 30 = 11 turns
// with nothing left over; the integer division would drop a remainder.
constexpr int timed = 330;
constexpr int block = 30;  // predictions per turn of one side

// Browsers refuse module scripts without a JavaScript type, and streaming compilation of wasm
// requires application/wasm. Extensions not listed here, .tflite among them, go out as plain
// bytes.
std::string contentType(const fs::path& path) {
    const auto ext = path.extension().string();
    if (ext == ".html") {
        return "text/html; charset=utf-8";
    }
    if (ext == ".js") {
        return "text/javascript";
    }
    if (ext == ".wasm") {
        return "application/wasm";
    }
    if (ext == ".json" || ext == ".map") {
        return "application/json";
    }
    return "application/octet-stream";
}

// Reads in binary mode so the bytes arrive unchanged. A file that cannot be opened gives an empty
// string, not an error.
std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Serves a fixed set of files and in-memory bodies on loopback, each under an exact path
// registered beforehand (nothing is looked up from a request's path), with the headers that
// make the page cross-origin isolated: wasm threads need SharedArrayBuffer.
class PeerServer {
  public:
    // One catch-all handler answers GET requests from the two maps. It is installed before the
    // port is bound, and the port is bound before the listening thread starts, so port() is final
    // once the constructor returns.
    PeerServer() {
        server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            response.set_header("Cross-Origin-Opener-Policy", "same-origin");
            response.set_header("Cross-Origin-Embedder-Policy", "require-corp");
            response.set_header("Cross-Origin-Resource-Policy", "same-origin");
            response.set_header("Cache-Control", "no-store");
            std::string body;
            std::string type;
            {
                // The handler runs on the server's threads while the benchmark thread may be
                // registering more paths, so both maps are read under the lock. The body is copied
                // out here, and the response is filled after the lock is released.
                std::lock_guard lock(mutex_);
                // An in-memory body wins over a file registered under the same path.
                if (const auto memory = bodies_.find(request.path); memory != bodies_.end()) {
                    body = memory->second;
                    type = "application/octet-stream";
                } else if (const auto file = files_.find(request.path); file != files_.end()) {
                    type = contentType(file->second);
                    body = readWhole(file->second);
                } else {
                    response.status = 404;
                    response.set_content("not here", "text/plain");
                    return;
                }
            }
            response.set_content(std::move(body), type);
        });
        // The system picks a free port. When binding fails the port is not positive: no thread
        // starts and listening() returns false, which callers check before they use the server.
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ > 0) {
            thread_ = std::thread([this] { server_.listen_after_bind(); });
        }
    }
    // stop() makes listen_after_bind() return, so the join can finish. The thread was never
    // started if binding failed, hence the joinable() check. Joining here also means the handler
    // is done before the maps and the mutex are destroyed.
    ~PeerServer() {
        server_.stop();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    bool listening() const { return port_ > 0; }
    int port() const { return port_; }
    std::string url(const std::string& path) const {
        return fmt::format("http://127.0.0.1:{}{}", port_, path);
    }
    // Stores the location, not the contents: the file is read anew at each request, so it must
    // stay in place while the server runs. Registering a path again replaces its file.
    void serveFile(const std::string& path, const fs::path& file) {
        std::lock_guard lock(mutex_);
        files_[path] = file;
    }
    // Every regular file below `folder` (links are not followed), under `prefix`.
    void serveFolder(const std::string& prefix, const fs::path& folder) {
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file() && !entry.is_symlink()) {
                // generic_string() writes forward slashes, so the key has the form of a URL path.
                // With the prefix /models, a file BackgroundB0.tflite directly in the folder is
                // served as /models/BackgroundB0.tflite.
                serveFile(prefix + "/" + fs::relative(entry.path(), folder).generic_string(),
                          entry.path());
            }
        }
    }
    // Copies the bytes, so the caller may change or free its buffer afterwards. A second call with
    // the same path replaces the body, as happens when a model's input is published again for the
    // next thread count.
    void serveBytes(const std::string& path, const void* data, std::size_t size) {
        std::lock_guard lock(mutex_);
        bodies_[path].assign(static_cast<const char*>(data), size);
    }

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = -1;
    // Guards files_ and bodies_.
    std::mutex mutex_;
    std::map<std::string, fs::path> files_;
    std::map<std::string, std::string> bodies_;
};

// The server, the browser and the page with the runtime loaded, shared by every case.
struct PeerSession {
    // Declared first so that it is destroyed last, after the page and the browser that load from
    // it.
    PeerServer server;
    std::unique_ptr<Browser> browser;
    std::unique_ptr<BrowserPage> page;
    std::string failure;  // why the peer cannot run; empty when it can
    // As reported by the page, 0 if its answer has no such field. It appears in the benchmark's
    // label and controls nothing.
    int poolThreads = 0;

    // A failed start is kept as text, so peer() can skip its case with the reason.
    PeerSession() { failure = start(); }
    // The page was opened on the browser, so it goes first. The browser is null when start()
    // returned before creating it.
    ~PeerSession() {
        page.reset();
        if (browser) {
            browser->close();
        }
    }

    // Sets things up in order of dependency and returns the reason at the first step that fails,
    // or an empty string on success. The paths are registered before navigation because the page
    // requests them while it loads.
    std::string start() {
        const fs::path package = DOREDIZ_LITERT_WEB_PACKAGE;
        // The marker file is tested, not the folder, so a package folder without the marker counts
        // as missing.
        if (!fs::exists(package / ".complete")) {
            return fmt::format("LiteRT's web runtime is missing in {}: run scripts/install-deps",
                               package.string());
        }
        if (!server.listening()) {
            return "no loopback port for the page";
        }
        server.serveFile("/", DOREDIZ_SEGMENTATION_PEER_PAGE);
        server.serveFolder("/litert/core", package / "core");
        server.serveFolder("/litert/wasm-utils", package / "wasm-utils");
        server.serveFolder("/models", DOREDIZ_MODEL_DIR);

        BrowserOptions options;
        options.blockLocalNetwork = false;  // the page comes from our own loopback server
        // A page that counts as in the background gets its timers and workers slowed.
        options.switches = {"--disable-background-timer-throttling",
                            "--disable-renderer-backgrounding",
                            "--disable-backgrounding-occluded-windows"};
        options.launchLimit = 60s;
        browser = std::make_unique<Browser>(options);
        if (!browser->launch()) {
            return "Chromium did not start: " + browser->error();
        }
        std::string error;
        page = BrowserPage::open(*browser, BrowserPageOptions{}, &error);
        if (!page) {
            return "no page: " + error;
        }
        if (const auto load = page->navigate(server.url("/"), 30s); !load.ok) {
            return "the page did not load: " + load.errorText;
        }
        // The end of navigation does not prove that the page's module has run, so its flag is
        // polled: up to 100 probes with 50 ms pauses, about 5 s plus the time of the probes. A
        // probe that fails counts as not ready yet.
        bool ready = false;
        for (int i = 0; i < 100 && !ready; ++i) {
            const auto probe = page->evaluate("window.peerReady === true", false, 5s);
            ready = probe.ok && probe.value == true;
            if (!ready) {
                std::this_thread::sleep_for(50ms);
            }
        }
        if (!ready) {
            return "the page's module did not run (the runtime's scripts did not load)";
        }
        const auto visible = page->evaluate("document.visibilityState", false, 5s);
        if (!visible.ok || visible.value != "visible") {
            return "the page is not visible, so the browser would throttle it";
        }
        const auto loaded = page->evaluate("window.peer.load()", true, 120s);
        if (!loaded.ok) {
            return "LiteRT's threaded wasm did not load: " + loaded.error;
        }
        // A missing field reads as false and so counts as not isolated.
        if (loaded.value.value("crossOriginIsolated", false) != true) {
            return "the page is not cross-origin isolated: no SharedArrayBuffer for wasm threads";
        }
        poolThreads = loaded.value.value("poolThreads", 0);
        return {};
    }

    // The session is built on first use and then reused, so the browser launch and the wasm load
    // are paid once. A failed start is remembered as well: later cases skip with the same reason
    // and do not try again.
    static PeerSession& get() {
        static PeerSession session;
        return session;
    }
};

// CPU time of the whole process, so it covers the runtime's workers and the server's threads as
// well as the caller. The callers use the difference of two readings.
double ownCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A browser spreads its work over several processes, so the main process alone would miss the
// page's share. The sum covers the processes listed at this moment and is meant to be subtracted
// from a later reading.
double browserCpuSeconds(pid_t browser) {
    double seconds = 0;
    for (const auto& process : dorediz::platform::browserProcesses(browser)) {
        seconds += process.cpuSeconds;
    }
    return seconds;
}

// CPU a side burns while the other one predicts (threads left spinning), in cores.
struct IdleCpu {
    double cpu = 0;
    double wall = 0;
    // For example, 1.5 s of CPU over 3 s of wall time is 0.5 cores. With no time recorded the
    // result is 0, which avoids a division by zero.
    double cores() const { return wall > 0 ? cpu / wall : 0; }
};

struct Quantiles {
    double p50 = 0;
    double p95 = 0;
};

// Takes a copy, so sorting leaves the caller's list in order. It picks the nearest rank without
// interpolating: for 330 values, p50 is index 0.5 * 329 + 0.5 = 165 and p95 is index 313 (312.55 +
// 0.5, cut off). The list must not be empty, because size() - 1 would wrap around.
Quantiles quantiles(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) {
        return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1) + 0.5)];
    };
    return {at(0.5), at(0.95)};
}

// `count` milliseconds from the page's answer under `name`.
bool readTimes(const nlohmann::json& answer, const char* name, int count,
               std::vector<double>& out) {
    if (!answer.is_object() || !answer.contains(name)) {
        return false;
    }
    const auto& list = answer[name];
    // Demanding the exact count keeps the lists of whole and run times equally long, and the
    // totals at the number of predictions asked for.
    if (!list.is_array() || list.size() != static_cast<std::size_t>(count)) {
        return false;
    }
    // Values before a bad one are already in `out` when this returns false, so the caller must
    // discard the list then. runTheirs() does, since it reads into local lists.
    for (const auto& value : list) {
        if (!value.is_number()) {
            return false;
        }
        out.push_back(value.get<double>());
    }
    return true;
}

// Runs one model at one thread count: loads it on both sides, gives both the same input, lets them
// take turns, then compares their last outputs and fills the counters. A failure on the page's
// side skips the case with its reason, and the session stays usable for the next one.
void peer(benchmark::State& state, const char* file) {
    auto& session = PeerSession::get();
    if (!session.failure.empty()) {
        state.SkipWithError(session.failure.c_str());
        return;
    }
    const auto threads = static_cast<int>(state.range(0));
    auto ours =
        Interpreter::load(fs::path(DOREDIZ_MODEL_DIR) / file, {static_cast<std::size_t>(threads)});
    // Kept apart from the model's own input buffer, because runOurs() copies it in again for each
    // prediction as part of the timed span.
    std::vector<float> input(ours->input(0).size());
    // The fixed seed gives the same input for each thread count and each run of the program.
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(0.0f, 1.0f);
    for (float& v : input) {
        v = d(rng);
    }
    // Publishes the raw floats for the page before it is asked to compile. For
    // BackgroundRun3.tflite that is 256 * 256 * 3 = 196608 floats, or 786432 bytes.
    session.server.serveBytes(std::string("/input/") + file, input.data(),
                              input.size() * sizeof(float));

    auto& page = *session.page;
    // Dumping the name as JSON quotes and escapes it, which makes it a valid JavaScript string
    // literal inside the expression. The same is done for the key and the output path in later
    // calls.
    const auto compiled = page.evaluate(
        fmt::format("window.peer.compile({}, {})", nlohmann::json(file).dump(), threads), true,
        60s);
    if (!compiled.ok) {
        state.SkipWithError(("LiteRT did not compile the model: " + compiled.error).c_str());
        return;
    }
    // The key identifies the compiled model in the later run, compare and release calls. A missing
    // thread count reads as 0 and fails the check below, as the cases ask for 1, 2 or 4.
    const std::string key = compiled.value.value("key", std::string());
    const int theirThreads = compiled.value.value("threads", 0);
    const bool fullyAccelerated = compiled.value.value("fullyAccelerated", false);
    if (theirThreads != threads) {
        state.SkipWithError(
            fmt::format("LiteRT took {} threads for {}", theirThreads, threads).c_str());
        return;
    }

    std::vector<double> oursMs;
    std::vector<double> theirsMs;
    std::vector<double> theirsRunMs;  // model.run alone, without the copies in and out
    // The copy in is inside the timed span. Our output is readable in the model's own buffer, so
    // there is no copy out to add.
    auto runOurs = [&](int count, bool keep) {
        for (int i = 0; i < count; ++i) {
            const auto start = std::chrono::steady_clock::now();
            std::memcpy(ours->input(0).data(), input.data(), input.size() * sizeof(float));
            ours->invoke();
            benchmark::DoNotOptimize(ours->output(0).data());
            const auto end = std::chrono::steady_clock::now();
            if (keep) {
                oursMs.push_back(std::chrono::duration<double, std::milli>(end - start).count());
            }
        }
    };
    std::string theirFailure;
    // The times come from the page's own answer, so the round trip of evaluate() is not part of
    // them. Both lists are checked in full before anything is appended, so a failed answer leaves
    // the totals as they were.
    auto runTheirs = [&](int count, bool keep) {
        const auto times = page.evaluate(
            fmt::format("window.peer.run({}, {})", nlohmann::json(key).dump(), count), true, 120s);
        std::vector<double> whole;
        std::vector<double> run;
        if (!times.ok || !readTimes(times.value, "whole", count, whole) ||
            !readTimes(times.value, "run", count, run)) {
            // Setting this text is what marks the case as failed; it is examined after the
            // benchmark loop.
            theirFailure = "LiteRT's predictions failed: " +
                           (times.ok ? "an answer of another shape" : times.error);
            return false;
        }
        if (keep) {
            theirsMs.insert(theirsMs.end(), whole.begin(), whole.end());
            theirsRunMs.insert(theirsRunMs.end(), run.begin(), run.end());
        }
        return true;
    };

    const pid_t browserPid = session.browser->pid();
    IdleCpu oursWhileTheirs;
    IdleCpu theirsWhileOurs;
    // While we predict, the browser has no prediction to make, so the growth of its CPU time is
    // what its threads use while waiting. The listing of processes happens outside the wall clock
    // span.
    auto oursTurn = [&] {
        const double cpu = browserCpuSeconds(browserPid);
        const auto start = std::chrono::steady_clock::now();
        runOurs(block, true);
        theirsWhileOurs.wall +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        theirsWhileOurs.cpu += browserCpuSeconds(browserPid) - cpu;
    };
    // The mirror image of oursTurn(). Our CPU here also includes waiting for the page's answer,
    // and the wall time includes that round trip.
    auto theirTurn = [&] {
        const double cpu = ownCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        const bool ok = runTheirs(block, true);
        oursWhileTheirs.wall +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        oursWhileTheirs.cpu += ownCpuSeconds() - cpu;
        return ok;
    };
    // The cases are registered with one iteration, so a single pass holds the whole measurement.
    // The time the library reports therefore mixes warm-up and both sides; the counters hold the
    // results.
    for (auto _ : state) {
        oursMs.clear();
        theirsMs.clear();
        theirsRunMs.clear();
        runOurs(warmUp, false);
        if (!runTheirs(warmUp, false)) {
            break;
        }
        // Alternate which side goes first so that neither always follows the other's heat.
        for (int turn = 0; turn < timed / block; ++turn) {
            // Even turns run ours then theirs, odd turns theirs then ours. Across a turn boundary
            // the same side thus runs two blocks in a row.
            const bool oursFirst = turn % 2 == 0;
            if (oursFirst) {
                oursTurn();
            }
            // This leaves only the loop over turns. The reason is already in theirFailure, which
            // is checked below before any quantile is taken.
            if (!theirTurn()) {
                break;
            }
            if (!oursFirst) {
                oursTurn();
            }
        }
    }
    // The page is shared with later cases, so the compiled model is released on this path too.
    if (!theirFailure.empty()) {
        page.evaluate(fmt::format("window.peer.release({})", nlohmann::json(key).dump()), false,
                      10s);
        state.SkipWithError(theirFailure.c_str());
        return;
    }

    // Same model, same input: the outputs must agree up to float rounding.
    const auto output = ours->output(0);
    // The thread count in the path keeps the outputs of different cases apart. The output is that
    // of our last timed prediction, still in the model's buffer.
    const std::string outputPath = fmt::format("/output/{}/{}", file, threads);
    session.server.serveBytes(outputPath, output.data(), output.size() * sizeof(float));
    const auto diff =
        page.evaluate(fmt::format("window.peer.compare({}, {})", nlohmann::json(key).dump(),
                                  nlohmann::json(outputPath).dump()),
                      true, 30s);
    // Released only after the comparison, which still refers to the model by its key.
    page.evaluate(fmt::format("window.peer.release({})", nlohmann::json(key).dump()), false, 10s);

    // Reached only when no turn failed, so each list holds 330 times and quantiles() gets the
    // non-empty input it needs.
    const auto o = quantiles(oursMs);
    const auto t = quantiles(theirsMs);
    state.counters["ours_p50_ms"] = o.p50;
    state.counters["ours_p95_ms"] = o.p95;
    state.counters["theirs_p50_ms"] = t.p50;
    state.counters["theirs_p95_ms"] = t.p95;
    const auto runOnly = quantiles(theirsRunMs);
    state.counters["theirs_run_p95_ms"] = runOnly.p95;
    // Against their prediction alone: our copies stay in, theirs are left out.
    state.counters["ratio_run_p95"] = o.p95 / runOnly.p95;
    // Below 1 means ours is faster: 4 ms against 5 ms gives 0.8.
    state.counters["ratio_p50"] = o.p50 / t.p50;
    state.counters["ratio_p95"] = o.p95 / t.p95;
    state.counters["ours_idle_cores"] = oursWhileTheirs.cores();
    state.counters["theirs_idle_cores"] = theirsWhileOurs.cores();
    state.counters["threads"] = static_cast<double>(ours->threadCount());
    // -1 marks a comparison that failed or gave no number; a largest absolute difference cannot be
    // negative.
    state.counters["max_abs_diff"] =
        diff.ok && diff.value.is_number() ? diff.value.get<double>() : -1.0;
    state.SetLabel(fmt::format("{}; LiteRT pool of {}{}", ours->kernelName(), session.poolThreads,
                               fullyAccelerated ? ", fully delegated" : ""));
}

// The page's server answers only the paths registered for it: requests that climb out of a
// served folder, spelled plainly or encoded, and an over-long path, all without a file.
void peerServerRefusesHostilePaths(benchmark::State& state) {
    // A server of its own, so this case needs neither the browser nor the web runtime.
    PeerServer server;
    if (!server.listening()) {
        state.SkipWithError("no loopback port");
        return;
    }
    const fs::path models = DOREDIZ_MODEL_DIR;
    server.serveFolder("/models", models);
    std::string deep = "/models";
    // Starts at 7 characters and grows by 3, so it stops at 7 + 3 * 2665 = 8002. The suffix below
    // brings the path to 8013.
    while (deep.size() < 8000) {
        deep += "/..";
    }
    deep += "/etc/passwd";
    // The double slash spells a model that is served, but the lookup is exact, so that path must
    // miss as well.
    const std::vector<std::string> paths = {
        "/models/../../../../etc/passwd",
        "/models/..%2f..%2f..%2f..%2fetc%2fpasswd",
        "/models/BackgroundB0.tflite/../../../../etc/passwd",
        "/models//BackgroundB0.tflite",
        deep,
    };
    httplib::Client client("127.0.0.1", server.port());
    std::size_t requests = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (const auto& path : paths) {
            const auto answer = client.Get(path);
            ++requests;
            // No answer at all is accepted, as is an error status. Only a 200 fails the case.
            if (answer && answer->status == 200) {
                state.SkipWithError(("served a file for " + path.substr(0, 80)).c_str());
                return;
            }
        }
        // The counterpart to the refusals: a server that answered nothing would pass the loop
        // above, so a registered model must still arrive at its full size.
        ++requests;
        if (const auto listed = client.Get("/models/BackgroundB0.tflite");
            !listed || listed->status != 200 ||
            listed->body.size() != fs::file_size(models / "BackgroundB0.tflite")) {
            state.SkipWithError("the listed model was not served whole");
            return;
        }
    }
    const std::chrono::duration<double, std::micro> spent =
        std::chrono::steady_clock::now() - start;
    // Each iteration makes 5 refused requests and 1 full download, so 20 iterations average over
    // 120 requests.
    state.counters["us_per_request"] = spent.count() / static_cast<double>(requests);
}

}  // namespace

// Real time is used because much of the work happens in the browser and in worker threads, which
// the CPU time of the benchmark's thread does not show.
BENCHMARK_CAPTURE(peer, run3, "BackgroundRun3.tflite")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(peer, b0, "BackgroundB0.tflite")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(peerServerRefusesHostilePaths)->Iterations(20)->Unit(benchmark::kMicrosecond);
