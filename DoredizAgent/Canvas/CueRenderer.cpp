// Before any Qt header: Qt defines "emit" as a macro, and Log has a member of that name.
#include "platform/system/Log.h"

#include "DoredizAgent/Canvas/CueRenderer.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <coroutine>
#include <deque>
#include <span>

#include <fmt/format.h>

#include "DoredizAgent/Cues/FileEntry.h"
#include "DoredizAgent/Text/Base64.h"
#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Tools/Starters.h"
#include "platform/browser/Browser.h"
#include "platform/browser/BrowserPage.h"
#include "platform/browser/RequestGuard.h"
#include "platform/runtime/BlockingPool.h"
#include "platform/runtime/MainThread.h"
#include "platform/runtime/MainThreadOnce.h"
#include "platform/runtime/Sleep.h"

namespace dorediz::agent {

namespace {

using platform::BrowserEvent;
using platform::BrowserReply;
using platform::Clock;
using platform::MainThread;

const platform::Log& log() {
    static const platform::Log instance("com.revudizer.dorediz", "canvas");
    return instance;
}

// The browser's own wait for a reply: only a guard against a lost connection, since the
// renderer's limits (on its clock) decide first.
constexpr Clock::Duration replyGuard = std::chrono::seconds(120);

template <typename T>
using Once = platform::MainThreadOnce<T>;

// The engine switches of the canvas browser. Web security stays on; the page has no base
// address and reaches no file; the request guard keeps it off this machine's network.
std::vector<std::string> canvasSwitches() {
    return {"--disable-extensions",
            "--hide-scrollbars",
            "--no-pings",
            "--mute-audio",
            "--disable-gpu-shader-disk-cache",
            "--disable-features=BackForwardCache,OptimizationGuideOnDeviceModel,"
            "NetworkTimeServiceQuerying,PreconnectToSearch",
            // The discard port: background services that still try reach nothing.
            "--gcm-checkin-url=http://127.0.0.1:9/",
            "--gcm-registration-url=http://127.0.0.1:9/",
            "--gaia-url=http://127.0.0.1:9/"};
}

}  // namespace

namespace {

enum class LoadEnd { finished, failed, crashed, timedOut };

// Main-thread state that posted event handlers may still reach after the renderer is gone.
struct Core {
    int loadGeneration = 0;
    std::shared_ptr<Once<LoadEnd>> pendingLoad;
    std::atomic<int> currentLoad{0};
    // The script errors of the current load, from the page's binding.
    std::vector<std::string> errors;
    // The command waiting for its reply: a crash of the page ends it too.
    std::shared_ptr<Once<std::optional<BrowserReply>>> pendingCommand;

    void crashed() {
        if (pendingCommand) {
            pendingCommand->set(BrowserReply::failure(BrowserReply::Status::disconnected,
                                                      "the page's render process ended"));
        }
        finishLoad(loadGeneration, LoadEnd::crashed);
    }

    void noteError(int generation, std::string text) {
        if (generation != loadGeneration || errors.size() >= CueRenderer::maxErrors) {
            return;
        }
        errors.push_back(std::move(text));
    }

    // Whether the pending load ends only when the frame stops loading (the blank page before
    // each load, whose load event can come first).
    bool endsWhenStopped = false;

    void finishLoad(int generation, LoadEnd end, bool stopped = false) {
        if (generation != loadGeneration || !pendingLoad) {
            return;  // an older load's event
        }
        if (end == LoadEnd::finished && endsWhenStopped && !stopped) {
            return;
        }
        endsWhenStopped = false;
        auto pending = std::exchange(pendingLoad, nullptr);
        pending->set(end);
    }
};

}  // namespace

struct CueRenderer::Engine : std::enable_shared_from_this<CueRenderer::Engine> {
    Engine(std::string baseCSS, PresetCSS presetCSS, CueRendererOptions options);
    ~Engine();

    // One job at a time: the caller waits for its turn and hands it on when done.
    struct Turn {
        Engine* engine;
        bool await_ready() const noexcept {
            if (!engine->busy_) {
                engine->busy_ = true;
                engine->idle_.cancel();
                return true;
            }
            return false;
        }
        void await_suspend(std::coroutine_handle<> h) { engine->waiters_.push_back(h); }
        void await_resume() const noexcept {}
    };
    // What measuring a loaded page gave: the render, the cues whose element was gone (all of
    // them when the page could not be measured at all) and the measuring world.
    struct Measured {
        CanvasRender render;
        std::vector<std::string> missing;
        std::int64_t world = 0;
    };

    // The entries. `keep` is the job's hold on the engine, for the whole of the job.
    platform::Task<std::optional<CanvasRender>> render(
        std::shared_ptr<Engine> keep, Workspace workspace,
        std::optional<std::set<std::string>> pictures,
        std::optional<std::vector<std::string>> only);
    platform::Task<std::optional<QImage>> picture(std::shared_ptr<Engine> keep, Workspace workspace,
                                                  std::vector<std::string> ids, int width);
    platform::Task<std::optional<QImage>> cuePicture(std::shared_ptr<Engine> keep,
                                                     Workspace workspace, std::string id,
                                                     int width);
    platform::Task<std::optional<QImage>> lookPicture(std::shared_ptr<Engine> keep,
                                                      std::string base, std::string themeCSS,
                                                      int width);

    // The owner let go: the running job is woken from its wait and every job ends with no
    // result at its next step. A browser start still running is waited for, so none outlives
    // the owner (at exit it would run on into the process's teardown).
    void abandon();
    int browserPid() const;

    Turn turn();
    void handOver();
    // After the idle spell: closes the browser as a job of its own.
    platform::Task<void> closeIdle(std::shared_ptr<Engine> keep);
    std::string presetFor(std::string_view base) const;
    CanvasRender::PageCue pageCue(const CueRecord& record, const Workspace& workspace) const;

    platform::Task<bool> ensureTarget();
    // Loads the page and waits for its end; false when nothing usable was loaded.
    platform::Task<bool> load(std::string html);
    // Replaces the page by a blank one and waits until its frame stopped loading.
    platform::Task<bool> blankPage();
    // A load begun: its generation, its end, and the load limit running on the clock. With
    // `endsWhenStopped` only the frame's stop ends it.
    struct LoadWait {
        int generation;
        std::shared_ptr<Once<LoadEnd>> end;
        platform::MainTimer limit;
    };
    LoadWait beginLoad(bool endsWhenStopped);
    platform::Task<void> settle();
    // None when the target had to be dropped (a hang or a crash).
    platform::Task<std::optional<Measured>> measure(std::vector<std::string> ids);
    // Loads, settles and measures.
    platform::Task<std::optional<Measured>> drawAndMeasure(std::string page,
                                                           std::vector<std::string> ids);
    // A command on the page, answered within the script limit; none when it failed, timed
    // out or the target is gone.
    platform::Task<std::optional<nlohmann::json>> command(std::string method,
                                                          nlohmann::json params);
    platform::Task<std::optional<std::vector<std::uint8_t>>> capture(CanvasRender::Rect rect,
                                                                     std::string format,
                                                                     double scale);
    platform::Task<std::optional<QImage>> cropped(std::string page, std::string id, int width);
    platform::Task<std::optional<std::vector<CueRenderer::PagePicture>>> pagePictures(std::shared_ptr<Engine> keep,
                                                                    std::string page,
                                                                    std::vector<std::string> scripts,
                                                                    int width);
    // Drops the target after a hang or a crash; the next job opens a fresh one.
    void dropTarget(const char* why);
    // Blocking: starts (or restarts) the browser and opens a target. On the pool.
    bool openTarget();
    void closeTarget();

    std::string baseCSS_;
    PresetCSS presetCSS_;
    CueRendererOptions options_;

    // Main thread.
    bool busy_ = false;
    bool abandoned_ = false;
    // Cancelled when the owner lets go: ends the running job's settle at once.
    platform::CancelSource abandoning_;
    std::deque<std::coroutine_handle<>> waiters_;
    // Armed while the turn is free and a browser is up.
    platform::MainTimer idle_;
    bool targetAlive_ = false;
    int targetsOpened_ = 0;
    int browserStarts_ = 0;
    std::shared_ptr<Core> core_;

    // Starts the browser and opens targets (made at the first job); joined when the owner
    // lets go.
    std::unique_ptr<platform::BlockingPool> launcher_;

    // Touched by the job holding the turn (on the main thread or, while it waits, the launcher).
    std::unique_ptr<platform::Browser> browser_;
    std::unique_ptr<platform::BrowserPage> page_;
    std::unique_ptr<platform::RequestGuard> guard_;
    std::string frameId_;
    int subscription_ = 0;
};

namespace {

// Hands the turn on when the job ends, on every way out.
struct TurnRelease {
    std::function<void()> release;
    ~TurnRelease() { release(); }
};

}  // namespace

CueRenderer::Engine::Engine(std::string baseCSS, PresetCSS presetCSS, CueRendererOptions options)
    : baseCSS_(std::move(baseCSS)),
      presetCSS_(std::move(presetCSS)),
      options_(std::move(options)),
      core_(std::make_shared<Core>()) {}

CueRenderer::Engine::~Engine() {
    closeTarget();
    if (browser_) {
        browser_->close();
    }
}

void CueRenderer::Engine::abandon() {
    abandoned_ = true;
    idle_.cancel();
    abandoning_.cancel();
    // Wakes the running job from a load or a command that could take up to its limit; its
    // waiter resumes from the event loop, never inside the owner's teardown.
    if (core_->pendingCommand) {
        core_->pendingCommand->set(std::nullopt);
    }
    core_->finishLoad(core_->loadGeneration, LoadEnd::failed);
    // The waiting job resumes from the event loop and finds the engine abandoned.
    launcher_.reset();
}

int CueRenderer::Engine::browserPid() const {
    return browser_ && browser_->running() ? static_cast<int>(browser_->pid()) : 0;
}

CueRenderer::Engine::Turn CueRenderer::Engine::turn() {
    return Turn{this};
}

void CueRenderer::Engine::handOver() {
    if (waiters_.empty()) {
        busy_ = false;
        if (browser_ && !abandoned_ && options_.idleClose > Clock::Duration::zero()) {
            idle_ = platform::MainTimer::after(
                options_.idleClose, [this] { closeIdle(shared_from_this()); }, *options_.clock);
        }
        return;
    }
    // The turn passes straight on (busy_ stays true); the waiter runs from the event loop,
    // not inside the job that just ended.
    const auto next = waiters_.front();
    waiters_.pop_front();
    MainThread::post([next] { next.resume(); });
}

platform::Task<void> CueRenderer::Engine::closeIdle([[maybe_unused]] std::shared_ptr<Engine> keep) {
    co_await turn();
    const TurnRelease release{[this] { handOver(); }};
    if (abandoned_ || !browser_) {
        co_return;
    }
    log().debug("CueRenderer: no job for {} s; the browser closes until the next one",
               std::chrono::duration_cast<std::chrono::seconds>(options_.idleClose).count());
    // The close owns what it ends, so an owner that goes meanwhile frees nothing it touches;
    // closing waits up to the browser's close limit, off the main thread.
    struct Closing {
        std::unique_ptr<platform::Browser> browser;
        std::unique_ptr<platform::BrowserPage> page;
        std::unique_ptr<platform::RequestGuard> guard;
        int subscription = 0;
        void operator()() {
            if (page && subscription != 0) {
                page->unsubscribe(subscription);
            }
            guard.reset();
            page.reset();
            browser->close();
            browser.reset();
        }
    };
    auto closing = std::make_shared<Closing>(
        Closing{std::move(browser_), std::move(page_), std::move(guard_), std::exchange(subscription_, 0)});
    targetAlive_ = false;
    frameId_.clear();
    // An owner that goes meanwhile does not cut the wait short: the close runs to its end
    // before the turn passes on, so nothing else touches the browser while it closes.
    try {
        // Made before the co_await: g++ 12 destroys a capturing lambda made inside one twice,
        // which gave up a share of the close while the pool thread still ran it.
        platform::Task<void> close = platform::BlockingPool::shared().run([closing] { (*closing)(); });
        co_await std::move(close);
    } catch (const std::exception& error) {
        log().error("CueRenderer: closing the idle browser failed: {}", error.what());
    }
}

std::string CueRenderer::Engine::presetFor(std::string_view base) const {
    if (!presetCSS_) {
        return {};
    }
    if (auto css = presetCSS_(base)) {
        return *css;
    }
    return presetCSS_("glass").value_or("");
}

std::string CueRenderer::inlineFiles(std::string html, const Workspace& workspace) {
    for (const FileEntry& file : workspace.files()) {
        const FileEntry::Kind kind = file.kind();
        if (kind.kind() != FileEntry::Kind::Case::image) {
            continue;
        }
        const std::string needle = "files/" + file.name;
        if (html.find(needle) == std::string::npos) {
            continue;
        }
        const auto path = workspace.fileURL(file.name);
        if (!path) {
            continue;
        }
        const auto bytes = Workspace::readDocument(workspace.root(), *path);
        if (!bytes) {
            continue;
        }
        const std::string address = "data:" + kind.mime() + ";base64," + text::encodeBase64(*bytes);
        for (auto at = html.find(needle); at != std::string::npos;
             at = html.find(needle, at + address.size())) {
            html.replace(at, needle.size(), address);
        }
    }
    return html;
}

std::map<std::string, double> CueRenderer::scales(const std::vector<CueRecord>& records) {
    std::map<std::string, double> out;
    for (const CueRecord& record : records) {
        if (record.scale) {
            out.emplace(record.id, *record.scale);
        }
    }
    return out;
}

std::string CueRenderer::isolating(std::string_view id, const std::vector<std::string>& ids) {
    std::string list;
    for (const std::string& each : ids) {
        list += (list.empty() ? "'" : ",'") + each + "'";
    }
    return "[" + list +
           "].forEach(function (c) { var el = document.getElementById('cue-' + c); if (el) "
           "el.style.visibility = c === '" +
           std::string(id) + "' ? '' : 'hidden'; }); true";
}

std::string CueRenderer::measuringScript(const std::vector<std::string>& ids) {
    // A cue's content may be vast: an answer too long to take in is not handed over at all.
    return fmt::format(
        "(function () {{ var t = ({})({}); "
        "return t.length > {} ? {{ tooLong: t.length }} : t; }})()",
        CanvasRender::measurer(), nlohmann::json(ids).dump(), maxMeasureCharacters);
}

CanvasRender::PageCue CueRenderer::Engine::pageCue(const CueRecord& record,
                                                   const Workspace& workspace) const {
    CanvasRender::PageCue cue;
    cue.id = record.id;
    cue.x = record.x;
    cue.y = record.y;
    cue.html = inlineFiles(workspace.cueHTML(record.id).value_or(""), workspace);
    cue.data = workspace.cueData(record.id);
    return cue;
}

// ---- The browser and its target

bool CueRenderer::Engine::openTarget() {
    closeTarget();
    if (!browser_ || !browser_->running()) {
        bool started = false;
        if (!browser_) {
            platform::BrowserOptions options;
            options.executable = options_.executable;
            options.logPath = options_.logPath;
            options.switches = canvasSwitches();
            browser_ = std::make_unique<platform::Browser>(std::move(options));
            started = browser_->launch();
        } else {
            log().notice("CueRenderer: the browser ended; starting it again");
            started = browser_->restart();
        }
        if (!started) {
            log().error("CueRenderer: the browser did not start: {}", browser_->error());
            return false;
        }
        ++browserStarts_;
    }
    platform::BrowserPageOptions options;
    options.width = static_cast<int>(CanvasRender::canvasWidth);
    options.height = static_cast<int>(CanvasRender::canvasHeight);
    options.isolatedContext = true;
    std::string why;
    page_ = platform::BrowserPage::open(*browser_, options, &why);
    if (!page_) {
        log().error("CueRenderer: no page: {}", why);
        return false;
    }
    // Contained as the overlay page is. No file roots: the page reaches workspace pictures
    // only as inlined data addresses.
    guard_ = platform::RequestGuard::contain(
        *page_, platform::RequestRules::containedPage("about:blank", {}, {}), why);
    if (!guard_) {
        log().error("CueRenderer: {}", why);
        closeTarget();
        return false;
    }
    const auto binding = page_->call("Runtime.addBinding", {{"name", errorBinding}});
    if (!binding.ok()) {
        log().error("CueRenderer: no error binding: {}", binding.error);
        closeTarget();
        return false;
    }
    const auto tree = page_->call("Page.getFrameTree");
    frameId_.clear();
    if (tree.ok()) {
        const auto& frame = tree.result["frameTree"]["frame"];
        if (frame.is_object()) {
            frameId_ = frame.value("id", std::string());
        }
    }
    if (frameId_.empty()) {
        log().error("CueRenderer: the page has no frame: {}", tree.error);
        closeTarget();
        return false;
    }
    std::weak_ptr<Core> weak = core_;
    subscription_ = page_->subscribe([weak, frameId = frameId_](const BrowserEvent& event) {
        if (event.method == "Runtime.bindingCalled") {
            if (event.params.value("name", std::string()) != errorBinding) {
                return;
            }
            const auto core = weak.lock();
            if (!core) {
                return;
            }
            const std::string payload = event.params.value("payload", std::string());
            MainThread::post([weak, generation = core->currentLoad.load(),
                              error = std::string(text::prefixCharacters(
                                  payload, maxErrorCharacters))]() mutable {
                if (const auto c = weak.lock()) {
                    c->noteError(generation, std::move(error));
                }
            });
            return;
        }
        std::optional<LoadEnd> end;
        const bool stopped = event.method == "Page.frameStoppedLoading" &&
                             event.params.value("frameId", std::string()) == frameId;
        if (event.method == "Page.loadEventFired" || stopped) {
            // A navigation the guard refused may leave the page without its load event; the
            // frame still stops loading.
            end = LoadEnd::finished;
        } else if (event.method == "Inspector.targetCrashed") {
            end = LoadEnd::crashed;
        }
        if (!end) {
            return;
        }
        const auto core = weak.lock();
        if (!core) {
            return;
        }
        const int generation = core->currentLoad.load();
        MainThread::post([weak, generation, end, stopped] {
            if (const auto c = weak.lock()) {
                if (*end == LoadEnd::crashed) {
                    c->crashed();
                } else {
                    c->finishLoad(generation, *end, stopped);
                }
            }
        });
    });
    return true;
}

void CueRenderer::Engine::closeTarget() {
    if (page_ && subscription_ != 0) {
        page_->unsubscribe(subscription_);
    }
    subscription_ = 0;
    guard_.reset();
    page_.reset();
    frameId_.clear();
}

void CueRenderer::Engine::dropTarget(const char* why) {
    log().notice("CueRenderer: {}; the page target is closed and made anew for the next job",
                 why);
    targetAlive_ = false;
    closeTarget();
}

platform::Task<bool> CueRenderer::Engine::ensureTarget() {
    if (abandoned_) {
        co_return false;
    }
    if (targetAlive_ && page_ && browser_ && browser_->running()) {
        co_return true;
    }
    targetAlive_ = false;
    if (!launcher_) {
        launcher_ = std::make_unique<platform::BlockingPool>(1);
    }
    platform::Task<bool> opening = launcher_->run([this] { return openTarget(); });
    bool opened = false;
    try {
        opened = co_await std::move(opening);
    } catch (const platform::CancelledError&) {
        co_return false;  // dropped unstarted as the owner let go
    }
    if (opened) {
        targetAlive_ = true;
        ++targetsOpened_;
    }
    co_return opened;
}

// ---- One job's steps

platform::Task<bool> CueRenderer::Engine::load(std::string html) {
    // A load still pending (it cannot be, one job at a time) ends first.
    if (core_->pendingLoad) {
        core_->finishLoad(core_->loadGeneration, LoadEnd::failed);
    }
    const bool ready = co_await ensureTarget();
    if (!ready) {
        co_return false;
    }
    // A fresh document and window first: content set over the old one keeps its window, and
    // with it the timers an earlier page's cues left running. The blank page is a load of its
    // own, waited for until its frame stops loading: its load events, read late on a busy
    // machine, would otherwise end the next load before its content is there.
    const bool blank = co_await blankPage();
    if (!blank) {
        co_return false;
    }
    LoadWait wait = beginLoad(false);
    const int generation = wait.generation;
    std::weak_ptr<Core> weak = core_;
    page_->browser().send(
        "Page.setDocumentContent", {{"frameId", frameId_}, {"html", std::move(html)}},
        page_->sessionId(),
        [weak, generation](const BrowserReply& reply) {
            if (reply.ok()) {
                return;  // the load event ends it
            }
            MainThread::post([weak, generation] {
                if (const auto c = weak.lock()) {
                    c->finishLoad(generation, LoadEnd::failed);
                }
            });
        },
        replyGuard);
    const LoadEnd end = co_await *wait.end;
    wait.limit.cancel();
    if (abandoned_) {
        co_return false;
    }
    switch (end) {
        case LoadEnd::finished:
            co_return true;
        case LoadEnd::timedOut:
            dropTarget("the page did not load in time");
            co_return false;
        case LoadEnd::crashed:
            dropTarget("the page's render process ended");
            co_return false;
        case LoadEnd::failed:
            break;
    }
    // The old page would still be there: measuring it would describe other cues.
    dropTarget("the page could not be loaded");
    co_return false;
}

CueRenderer::Engine::LoadWait CueRenderer::Engine::beginLoad(bool endsWhenStopped) {
    const int generation = ++core_->loadGeneration;
    core_->currentLoad = generation;
    core_->errors.clear();
    auto end = std::make_shared<Once<LoadEnd>>();
    core_->pendingLoad = end;
    core_->endsWhenStopped = endsWhenStopped;
    std::weak_ptr<Core> weak = core_;
    return LoadWait{generation, std::move(end),
                    platform::MainTimer::after(
                        options_.loadLimit,
                        [weak, generation] {
                            if (const auto c = weak.lock()) {
                                c->finishLoad(generation, LoadEnd::timedOut);
                            }
                        },
                        *options_.clock)};
}

platform::Task<bool> CueRenderer::Engine::blankPage() {
    LoadWait wait = beginLoad(true);
    nlohmann::json address = {{"url", "about:blank"}};
    const auto fresh = co_await command("Page.navigate", std::move(address));
    if (!fresh || fresh->contains("errorText")) {
        core_->finishLoad(wait.generation, LoadEnd::failed);
        // Let go (the app quitting) while the page was asked: the page is not at fault.
        if (targetAlive_ && !abandoned_) {
            dropTarget("the page could not be made blank");
        }
        co_return false;
    }
    const LoadEnd end = co_await *wait.end;
    wait.limit.cancel();
    if (abandoned_) {
        co_return false;
    }
    if (end != LoadEnd::finished) {
        if (targetAlive_) {
            dropTarget(end == LoadEnd::crashed ? "the page's render process ended"
                                               : "the page could not be made blank in time");
        }
        co_return false;
    }
    co_return true;
}

platform::Task<void> CueRenderer::Engine::settle() {
    // A settle cut short by the owner letting go is no failure; the job ends at its next step.
    co_await platform::sleepFor(options_.settle, abandoning_.token(), *options_.clock);
}

platform::Task<std::optional<nlohmann::json>> CueRenderer::Engine::command(std::string method,
                                                                           nlohmann::json params) {
    if (abandoned_ || !targetAlive_ || !page_) {
        co_return std::nullopt;
    }
    auto answer = std::make_shared<Once<std::optional<BrowserReply>>>();
    page_->browser().send(
        method, params, page_->sessionId(),
        [answer](const BrowserReply& reply) {
            MainThread::post([answer, reply] { answer->set(reply); });
        },
        replyGuard);
    platform::MainTimer limit = platform::MainTimer::after(
        options_.scriptLimit, [answer] { answer->set(std::nullopt); }, *options_.clock);
    core_->pendingCommand = answer;
    const std::optional<BrowserReply> reply = co_await *answer;
    core_->pendingCommand.reset();
    limit.cancel();
    if (abandoned_) {
        co_return std::nullopt;
    }
    if (!reply) {
        dropTarget(fmt::format("{} did not answer in time", method).c_str());
        co_return std::nullopt;
    }
    if (!reply->ok()) {
        if (reply->status != BrowserReply::Status::error) {
            dropTarget(fmt::format("{} failed: {}", method, reply->error).c_str());
        }
        co_return std::nullopt;
    }
    co_return reply->result;
}

platform::Task<std::optional<CueRenderer::Engine::Measured>> CueRenderer::Engine::measure(
    std::vector<std::string> ids) {
    // When the page cannot be measured at all while its target lives on, every cue counts
    // as gone.
    Measured gone{CanvasRender(), ids, 0};
    // A world of its own for each measuring: a page that left its document took the
    // last one with it, and no page script reaches it.
    nlohmann::json world = {{"frameId", frameId_}, {"worldName", "dorediz-measure"}};
    const auto created = co_await command("Page.createIsolatedWorld", std::move(world));
    const nlohmann::json contextID =
        created ? created->value("executionContextId", nlohmann::json()) : nlohmann::json();
    if (!contextID.is_number_integer()) {
        co_return targetAlive_ ? std::optional<Measured>(std::move(gone)) : std::nullopt;
    }
    const std::int64_t context = contextID.get<std::int64_t>();
    // Named first: g++ 12 cannot take a braced list straight into a co_await'ed call.
    nlohmann::json params = {
        {"expression", measuringScript(ids)}, {"contextId", context}, {"returnByValue", true}};
    const auto result = co_await command("Runtime.evaluate", std::move(params));
    if (!result) {
        co_return targetAlive_ ? std::optional<Measured>(std::move(gone)) : std::nullopt;
    }
    const nlohmann::json answer = result->value("result", nlohmann::json());
    const nlohmann::json measuring =
        answer.is_object() ? answer.value("value", nlohmann::json()) : nlohmann::json();
    if (result->contains("exceptionDetails") || !measuring.is_string()) {
        co_return std::move(gone);
    }
    const auto json = JSONValue::tryParse(measuring.get<std::string>());
    if (!json) {
        co_return std::move(gone);
    }
    Measured out{CanvasRender(*json, {}), {}, context};
    if (const JSONValue* missing = json->member("missing"); missing && missing->array()) {
        for (const JSONValue& id : *missing->array()) {
            if (const std::string* each = id.string()) {
                out.missing.push_back(*each);
            }
        }
    }
    out.render.scriptErrors = core_->errors;
    co_return out;
}

platform::Task<std::optional<CueRenderer::Engine::Measured>> CueRenderer::Engine::drawAndMeasure(
    std::string page, std::vector<std::string> ids) {
    const bool loaded = co_await load(std::move(page));
    if (!loaded) {
        co_return std::nullopt;
    }
    co_await settle();
    co_return co_await measure(std::move(ids));
}

platform::Task<std::optional<std::vector<std::uint8_t>>> CueRenderer::Engine::capture(
    CanvasRender::Rect rect, std::string format, double scale) {
    nlohmann::json params = {{"format", format},
                             {"fromSurface", true},
                             {"clip",
                              {{"x", rect.x},
                               {"y", rect.y},
                               {"width", rect.width},
                               {"height", rect.height},
                               {"scale", scale}}}};
    if (format == "jpeg") {
        params["quality"] = 85;
    }
    const auto result = co_await command("Page.captureScreenshot", std::move(params));
    if (!result || !result->contains("data") || !(*result)["data"].is_string()) {
        co_return std::nullopt;
    }
    co_return text::decodeBase64((*result)["data"].get<std::string>());
}

namespace {

std::optional<QImage> imageOf(const std::optional<std::vector<std::uint8_t>>& png) {
    if (!png) {
        return std::nullopt;
    }
    QImage image;
    if (!image.loadFromData(png->data(), static_cast<int>(png->size()), "PNG")) {
        return std::nullopt;
    }
    return image;
}

}  // namespace

// ---- Entries

platform::Task<std::optional<CanvasRender>> CueRenderer::Engine::render(
    [[maybe_unused]] std::shared_ptr<Engine> keep, Workspace workspace,
    std::optional<std::set<std::string>> pictures, std::optional<std::vector<std::string>> only) {
    co_await platform::toMainThread();
    co_await turn();
    const TurnRelease release{[this] { handOver(); }};
    if (abandoned_) {
        co_return std::nullopt;
    }

    const std::vector<CueRecord> records = workspace.cues();
    std::vector<const CueRecord*> selection;
    if (only) {
        for (const std::string& id : *only) {
            const auto found = std::find_if(records.begin(), records.end(),
                                            [&](const CueRecord& r) { return r.id == id; });
            if (found != records.end()) {
                selection.push_back(&*found);
            }
        }
    } else {
        const std::set<std::string> onCamera = workspace.onCamera();
        for (const CueRecord& record : records) {
            if (onCamera.count(record.id) > 0) {
                selection.push_back(&record);
            }
        }
    }
    std::vector<const CueRecord*> added;
    if (pictures && !pictures->empty()) {
        for (const CueRecord& record : records) {
            const bool selected =
                std::find(selection.begin(), selection.end(), &record) != selection.end();
            if (pictures->count(record.id) > 0 && !selected) {
                added.push_back(&record);
            }
        }
    }
    std::vector<CanvasRender::PageCue> cues;
    std::vector<std::string> addedIDs;
    for (const CueRecord* record : selection) {
        if (workspace.cueHTML(record->id)) {
            cues.push_back(pageCue(*record, workspace));
        }
    }
    for (const CueRecord* record : added) {
        addedIDs.push_back(record->id);
        if (workspace.cueHTML(record->id)) {
            cues.push_back(pageCue(*record, workspace));
        }
    }
    const std::string preset = presetFor(workspace.styleBase());
    const std::string theme = workspace.themeCSS();
    const std::map<std::string, double> scaled = scales(records);
    const auto pageOf = [&](const std::vector<CanvasRender::PageCue>& some) {
        return CanvasRender::page(baseCSS_, preset, theme, some, scaled);
    };
    const auto idsOf = [](const std::vector<CanvasRender::PageCue>& some) {
        std::vector<std::string> ids;
        for (const CanvasRender::PageCue& cue : some) {
            ids.push_back(cue.id);
        }
        return ids;
    };
    std::optional<Measured> drawn = co_await drawAndMeasure(pageOf(cues), idsOf(cues));
    if (!drawn) {
        co_return std::nullopt;
    }
    std::vector<std::string> unmeasured;
    if (!drawn->missing.empty()) {
        // Some cue's script wiped or left the page: each cue drawn alone tells which, and the
        // others are drawn and measured together without them.
        log().notice(
            "CueRenderer: {} of {} cues were gone at measuring time; drawing each "
            "alone",
            drawn->missing.size(), cues.size());
        std::vector<CanvasRender::PageCue> kept;
        for (const CanvasRender::PageCue& cue : cues) {
            std::vector<CanvasRender::PageCue> one{cue};
            const std::optional<Measured> alone = co_await drawAndMeasure(pageOf(one), idsOf(one));
            if (alone && alone->missing.empty()) {
                kept.push_back(cue);
            } else {
                unmeasured.push_back(cue.id);
            }
        }
        drawn = co_await drawAndMeasure(pageOf(kept), idsOf(kept));
        if (!drawn) {
            co_return std::nullopt;
        }
        // A cue that spoils the page only beside others.
        unmeasured.insert(unmeasured.end(), drawn->missing.begin(), drawn->missing.end());
    }
    CanvasRender* measured = &drawn->render;
    measured->unmeasured = std::move(unmeasured);
    std::vector<CanvasRender::Measurement> pictured;
    if (!pictures || !pictures->empty()) {
        pictured = measured->focused(pictures);
    }
    if (pictured.size() > CanvasRender::maxPictures) {
        pictured.resize(CanvasRender::maxPictures);
    }
    for (const CanvasRender::Measurement& m : pictured) {
        const auto rect = CanvasRender::pictureRect(m);
        if (!rect) {
            continue;
        }
        if (!addedIDs.empty()) {
            nlohmann::json params = {{"expression", isolating(m.id, addedIDs)},
                                     {"contextId", drawn->world},
                                     {"returnByValue", true}};
            co_await command("Runtime.evaluate", std::move(params));
        }
        auto jpeg = co_await capture(*rect, "jpeg", 1.0);
        if (jpeg) {
            measured->pictures.push_back({m.id, std::move(*jpeg)});
        }
    }
    measured->hidden = std::set<std::string>(addedIDs.begin(), addedIDs.end());
    co_return std::move(*measured);
}

platform::Task<std::optional<QImage>> CueRenderer::Engine::picture(
    [[maybe_unused]] std::shared_ptr<Engine> keep, Workspace workspace,
    std::vector<std::string> ids, int width) {
    co_await platform::toMainThread();
    co_await turn();
    const TurnRelease release{[this] { handOver(); }};
    if (abandoned_) {
        co_return std::nullopt;
    }

    const std::vector<CueRecord> records = workspace.cues();
    std::vector<CanvasRender::PageCue> cues;
    for (const std::string& id : ids) {
        const auto found = std::find_if(records.begin(), records.end(),
                                        [&](const CueRecord& r) { return r.id == id; });
        if (found != records.end() && workspace.cueHTML(id)) {
            cues.push_back(pageCue(*found, workspace));
        }
    }
    std::string page = CanvasRender::page(baseCSS_, presetFor(workspace.styleBase()),
                                          workspace.themeCSS(), cues, scales(records));
    const bool loaded = co_await load(std::move(page));
    if (!loaded || width < 1) {
        co_return std::nullopt;
    }
    co_await settle();
    const CanvasRender::Rect canvas{0, 0, CanvasRender::canvasWidth, CanvasRender::canvasHeight};
    const auto png = co_await capture(
        canvas, "png", static_cast<double>(width) / static_cast<double>(CanvasRender::canvasWidth));
    co_return imageOf(png);
}

platform::Task<std::optional<QImage>> CueRenderer::Engine::cuePicture(
    [[maybe_unused]] std::shared_ptr<Engine> keep, Workspace workspace, std::string id, int width) {
    co_await platform::toMainThread();
    const auto record = workspace.cue(id);
    if (!record || !workspace.cueHTML(id)) {
        co_return std::nullopt;
    }
    std::string page =
        CanvasRender::page(baseCSS_, presetFor(workspace.styleBase()), workspace.themeCSS(),
                           {pageCue(*record, workspace)}, scales({*record}));
    co_return co_await cropped(std::move(page), std::move(id), width);
}

platform::Task<std::optional<QImage>> CueRenderer::Engine::lookPicture(
    [[maybe_unused]] std::shared_ptr<Engine> keep, std::string base, std::string themeCSS,
    int width) {
    co_await platform::toMainThread();
    CanvasRender::PageCue cue;
    cue.id = std::string(Starters::lookSampleID);
    cue.x = 64;
    cue.y = 916;
    cue.html = Starters::lookSample();
    std::string page = CanvasRender::page(baseCSS_, presetFor(base), themeCSS, {cue}, {});
    co_return co_await cropped(std::move(page), cue.id, width);
}

platform::Task<std::optional<QImage>> CueRenderer::Engine::cropped(std::string page, std::string id,
                                                                   int width) {
    co_await turn();
    const TurnRelease release{[this] { handOver(); }};
    if (abandoned_) {
        co_return std::nullopt;
    }

    std::vector<std::string> ids{id};
    const auto measured = co_await drawAndMeasure(std::move(page), std::move(ids));
    if (!measured || !measured->missing.empty()) {
        co_return std::nullopt;
    }
    const auto& measurements = measured->render.measurements;
    const auto found = std::find_if(measurements.begin(), measurements.end(),
                                    [&](const CanvasRender::Measurement& m) { return m.id == id; });
    if (found == measurements.end()) {
        co_return std::nullopt;
    }
    const auto rect = CanvasRender::pictureRect(*found);
    if (!rect || width < 1) {
        co_return std::nullopt;
    }
    const double shown = static_cast<double>(std::min<std::int64_t>(rect->width, width));
    const auto png = co_await capture(*rect, "png", shown / static_cast<double>(rect->width));
    co_return imageOf(png);
}

namespace {

// The canvas part a picture script answers, grown to whole pixels and kept on the canvas; an
// empty rectangle when it lies wholly off it, none when the answer is no rectangle.
std::optional<QRect> answeredRect(const nlohmann::json& evaluated) {
    const nlohmann::json result = evaluated.value("result", nlohmann::json());
    const nlohmann::json value = result.is_object() ? result.value("value", nlohmann::json()) : nlohmann::json();
    if (evaluated.contains("exceptionDetails") || !value.is_array() || value.size() != 4) {
        return std::nullopt;
    }
    double v[4];
    for (std::size_t i = 0; i < 4; ++i) {
        if (!value[i].is_number() || !std::isfinite(value[i].get<double>())) {
            return std::nullopt;
        }
        v[i] = std::clamp(value[i].get<double>(), -1e6, 1e6);
    }
    const QRect asked = QRectF(v[0], v[1], std::max(0.0, v[2]), std::max(0.0, v[3])).toAlignedRect();
    return asked.intersected(QRect(0, 0, CanvasRender::canvasWidth, CanvasRender::canvasHeight));
}

}  // namespace

platform::Task<std::optional<std::vector<CueRenderer::PagePicture>>> CueRenderer::Engine::pagePictures(
    [[maybe_unused]] std::shared_ptr<Engine> keep, std::string page, std::vector<std::string> scripts,
    int width) {
    co_await platform::toMainThread();
    co_await turn();
    const TurnRelease release{[this] { handOver(); }};
    if (abandoned_ || width < 1) {
        co_return std::nullopt;
    }
    const bool loaded = co_await load(std::move(page));
    if (!loaded) {
        co_return std::nullopt;
    }
    co_await settle();
    nlohmann::json clear = {{"color", {{"r", 0}, {"g", 0}, {"b", 0}, {"a", 0}}}};
    if (!co_await command("Emulation.setDefaultBackgroundColorOverride", std::move(clear))) {
        co_return std::nullopt;
    }
    nlohmann::json world = {{"frameId", frameId_}, {"worldName", "dorediz-show"}};
    const auto created = co_await command("Page.createIsolatedWorld", std::move(world));
    const nlohmann::json contextID =
        created ? created->value("executionContextId", nlohmann::json()) : nlohmann::json();
    std::optional<std::vector<PagePicture>> out;
    if (contextID.is_number_integer()) {
        out.emplace();
        const double scale = static_cast<double>(width) / static_cast<double>(CanvasRender::canvasWidth);
        for (std::string& script : scripts) {
            nlohmann::json params = {
                {"expression", std::move(script)}, {"contextId", contextID}, {"returnByValue", true}};
            const auto ran = co_await command("Runtime.evaluate", std::move(params));
            std::optional<QImage> image;
            QRect part(0, 0, CanvasRender::canvasWidth, CanvasRender::canvasHeight);
            if (ran) {
                part = answeredRect(*ran).value_or(part);
                if (part.isEmpty()) {
                    image = QImage();
                } else {
                    const CanvasRender::Rect clip{part.x(), part.y(), part.width(), part.height()};
                    const auto png = co_await capture(clip, "png", scale);
                    image = imageOf(png);
                }
            }
            if (!image) {
                out.reset();
                break;
            }
            out->push_back({std::move(*image), part});
        }
    }
    // The other pictures of this target keep the page's own background.
    nlohmann::json restore = nlohmann::json::object();
    co_await command("Emulation.setDefaultBackgroundColorOverride", std::move(restore));
    co_return out;
}

// ---- The owner's handle

CueRenderer::CueRenderer(std::string baseCSS, PresetCSS presetCSS, CueRendererOptions options)
    : engine_(
          std::make_shared<Engine>(std::move(baseCSS), std::move(presetCSS), std::move(options))) {}

CueRenderer::~CueRenderer() {
    engine_->abandon();
}

platform::Task<std::optional<CanvasRender>> CueRenderer::render(
    Workspace workspace, std::optional<std::set<std::string>> pictures,
    std::optional<std::vector<std::string>> only) {
    return engine_->render(engine_, std::move(workspace), std::move(pictures), std::move(only));
}

platform::Task<std::optional<QImage>> CueRenderer::picture(Workspace workspace,
                                                           std::vector<std::string> ids,
                                                           int width) {
    return engine_->picture(engine_, std::move(workspace), std::move(ids), width);
}

platform::Task<std::optional<QImage>> CueRenderer::cuePicture(Workspace workspace, std::string id,
                                                              int width) {
    return engine_->cuePicture(engine_, std::move(workspace), std::move(id), width);
}

platform::Task<std::optional<QImage>> CueRenderer::lookPicture(std::string base,
                                                               std::string themeCSS, int width) {
    return engine_->lookPicture(engine_, std::move(base), std::move(themeCSS), width);
}

platform::Task<std::optional<std::vector<CueRenderer::PagePicture>>> CueRenderer::pagePictures(
    std::string page, std::vector<std::string> scripts, int width) {
    return engine_->pagePictures(engine_, std::move(page), std::move(scripts), width);
}

bool CueRenderer::busy() const {
    return engine_->busy_;
}

std::size_t CueRenderer::waiting() const {
    return engine_->waiters_.size();
}

int CueRenderer::browserPid() const {
    return engine_->browserPid();
}

int CueRenderer::targetsOpened() const {
    return engine_->targetsOpened_;
}

int CueRenderer::browserStarts() const {
    return engine_->browserStarts_;
}

}  // namespace dorediz::agent
