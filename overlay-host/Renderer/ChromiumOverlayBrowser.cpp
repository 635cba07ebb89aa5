#include "overlay-host/Renderer/ChromiumOverlayBrowser.h"

#include <malloc.h>
#include <signal.h>

#include <cmath>
#include <filesystem>

#include "overlay-host/Records/OverlayHostPaths.h"
#include "overlay-host/Renderer/RendererLog.h"
#include "platform/system/Base64.h"

namespace dorediz::overlay {

namespace {

using platform::BrowserEvent;
using platform::MouseInput;

constexpr platform::Clock::Duration pageLimit = std::chrono::seconds(20);

// The engine switches of the overlay browser. Web security stays on and files outside the
// page folder are never readable: the page is written by a model.
std::vector<std::string> overlaySwitches(const RendererCommandLine& options) {
    std::vector<std::string> switches = {
        "--autoplay-policy=no-user-gesture-required",
        "--disable-extensions",
        "--disable-gpu-compositing",
        // No WebGL, which needs the software GL the browser would otherwise load and keep
        // ready (a seventh of its memory); cards draw with HTML, CSS and 2D canvases.
        "--disable-software-rasterizer",
        "--in-process-gpu",
        "--disable-gpu-shader-disk-cache",
        "--disable-features=SpareRendererForSitePerProcess,BackForwardCache,"
        "MacAppCodeSignClone,OptimizationGuideOnDeviceModel,NetworkTimeServiceQuerying,"
        "AimServerEligibilityEnabled,AimServerRequestOnStartupEnabled,PreconnectToSearch",
        "--enable-features=NetworkServiceInProcess2",
        "--renderer-process-limit=1",
        "--disable-site-isolation-trials",
        "--no-pings",
        // The discard port: background services that still try reach nothing.
        "--gcm-checkin-url=http://127.0.0.1:9/",
        "--gcm-registration-url=http://127.0.0.1:9/",
        "--gcm-mcs-endpoint=https://127.0.0.1:9",
        "--gaia-url=http://127.0.0.1:9/",
        "--hide-scrollbars",
        "--enable-logging=stderr",
        "--log-level=1",
    };
    if (options.scale > 1.0) {
        // The screencast delivers at most the view's size in physical pixels.
        switches.push_back("--force-device-scale-factor=" + std::to_string(options.scale));
    }
    return switches;
}

platform::Clock::Duration frameInterval(const RendererCommandLine& options) {
    return std::chrono::nanoseconds(1'000'000'000LL / std::max(1, options.fps));
}

// The pixels of frames no longer used, for the next ones: a fresh 1080p frame would have its
// 8 MB cleared before being written whole. Frames are let go on any thread.
struct SparePixels {
    std::mutex mutex;
    std::vector<std::vector<std::uint8_t>> kept;
    static constexpr std::size_t limit = 2;

    void put(std::vector<std::uint8_t> pixels) {
        std::lock_guard lock(mutex);
        if (kept.size() < limit) {
            kept.push_back(std::move(pixels));
        }
    }
    // Once the page is still: the next paint may be a long way off.
    void clear() {
        std::vector<std::vector<std::uint8_t>> gone;
        {
            std::lock_guard lock(mutex);
            gone.swap(kept);
        }
        if (!gone.empty()) {
            gone.clear();
            ::malloc_trim(0);  // a frame's pixels come from an arena that keeps what is freed
        }
    }
    std::vector<std::uint8_t> take() {
        std::lock_guard lock(mutex);
        if (kept.empty()) {
            return {};
        }
        auto pixels = std::move(kept.back());
        kept.pop_back();
        return pixels;
    }
};

}  // namespace

struct ChromiumOverlayBrowser::Frames {
    std::mutex mutex;
    std::optional<std::string> encoded;      // the newest frame not yet decoded
    int encodedAck = 0;                      // its acknowledgement
    std::shared_ptr<DecodedFrame> previous;  // decoder queue only
    std::shared_ptr<SparePixels> spare = std::make_shared<SparePixels>();
    // The size of the newest frame decoded, published or not (0: none since the start).
    std::atomic<int> newestWidth{0};
    std::atomic<int> newestHeight{0};
};

int ChromiumOverlayBrowser::NetErrorCode(const std::string& errorText) {
    static const std::pair<const char*, int> codes[] = {
        {"net::ERR_IO_PENDING", -1},
        {"net::ERR_FAILED", -2},
        {"net::ERR_ABORTED", -3},
        {"net::ERR_INVALID_ARGUMENT", -4},
        {"net::ERR_INVALID_HANDLE", -5},
        {"net::ERR_FILE_NOT_FOUND", -6},
        {"net::ERR_TIMED_OUT", -7},
        {"net::ERR_FILE_TOO_BIG", -8},
        {"net::ERR_ACCESS_DENIED", -10},
        {"net::ERR_BLOCKED_BY_CLIENT", -20},
        {"net::ERR_CONNECTION_REFUSED", -102},
        {"net::ERR_CONNECTION_RESET", -101},
        {"net::ERR_NAME_NOT_RESOLVED", -105},
        {"net::ERR_INTERNET_DISCONNECTED", -106},
        {"net::ERR_ADDRESS_UNREACHABLE", -109},
        {"net::ERR_INVALID_URL", -300},
        {"net::ERR_DISALLOWED_URL_SCHEME", -301},
        {"net::ERR_UNKNOWN_URL_SCHEME", -302},
    };
    for (const auto& [name, code] : codes) {
        if (errorText == name) {
            return code;
        }
    }
    return -2;
}

bool ChromiumOverlayBrowser::HasPageShape(int frameWidth, int frameHeight, int pageWidth,
                                          int pageHeight) {
    if (frameWidth <= 0 || frameHeight <= 0 || pageWidth <= 0) {
        return false;
    }
    const double expected = static_cast<double>(frameWidth) * pageHeight / pageWidth;
    return std::abs(expected - frameHeight) <= 1.0;
}

int ChromiumOverlayBrowser::Modifiers(std::uint32_t flags) {
    return ((flags & EventFlag::altDown) ? 1 : 0) | ((flags & EventFlag::controlDown) ? 2 : 0) |
           ((flags & EventFlag::commandDown) ? 4 : 0) | ((flags & EventFlag::shiftDown) ? 8 : 0);
}

int ChromiumOverlayBrowser::HeldButtons(std::uint32_t flags) {
    return ((flags & EventFlag::leftMouseButton) ? 1 : 0) |
           ((flags & EventFlag::rightMouseButton) ? 2 : 0) |
           ((flags & EventFlag::middleMouseButton) ? 4 : 0);
}

ChromiumOverlayBrowser::ChromiumOverlayBrowser(ChromiumOverlaySetup setup, OverlayMainLoop& loop,
                                               OverlayRendererSession& session,
                                               OverlayClient& client,
                                               RendererBreadcrumbs& breadcrumbs,
                                               platform::Clock& clock)
    : setup_(std::move(setup)),
      loop_(loop),
      session_(session),
      client_(client),
      breadcrumbs_(breadcrumbs),
      clock_(clock),
      ackSlots_(frameInterval(setup_.options)),
      publishSlots_(frameInterval(setup_.options)),
      frames_(std::make_shared<Frames>()),
      decoder_(std::make_unique<platform::SerialQueue>("com.revudizer.dorediz.overlay.frames",
                                                       platform::QueuePriority::userInteractive,
                                                       clock)) {}

ChromiumOverlayBrowser::~ChromiumOverlayBrowser() {
    Shutdown();
}

bool ChromiumOverlayBrowser::Initialize() {
    platform::BrowserOptions options;
    options.executable = setup_.executable;
    options.userDataDir = setup_.userDataDir;
    options.logPath = setup_.logPath;
    options.switches = overlaySwitches(setup_.options);
    // The page script reads its card list ("cues.json", "cues.version", "cues-aside.json")
    // beside the page; the request guard lets script read nothing else.
    options.fileAccessFromFiles = true;
    options.pageHeapLimitMB = pageHeapLimitMB;
    // Its profile is thrown away after it, so a browser slow to close loses nothing when it is
    // killed, and the host ends soon after it is asked to.
    options.closeLimit = closeLimit;
    browser_ = std::make_unique<platform::Browser>(std::move(options), clock_);
    browser_->setExitHandler([this](const platform::BrowserExit& exit) { onBrowserExit(exit); });
    if (!browser_->launch()) {
        error_ = browser_->error();
        return false;
    }
    return true;
}

bool ChromiumOverlayBrowser::openPage() {
    platform::BrowserPageOptions options;
    options.width = setup_.options.width;
    options.height = setup_.options.height;
    options.deviceScaleFactor = session_.renderScale();
    options.transparentBackground = true;
    options.isolatedContext = false;  // the whole profile is this page's alone
    std::string why;
    page_ = platform::BrowserPage::open(*browser_, options, &why);
    if (!page_) {
        error_ = why;
        return false;
    }
    page_->send("Emulation.setFocusEmulationEnabled", {{"enabled", true}});

    std::vector<std::filesystem::path> roots{ChannelDirectory(setup_.options.channel)};
    const std::string& url = setup_.options.url;
    if (url.rfind("file://", 0) == 0) {
        roots.push_back(std::filesystem::path(url.substr(7)).parent_path());
    }
    if (!setup_.defaultPage.empty()) {
        roots.push_back(std::filesystem::path(setup_.defaultPage).parent_path());
    }
    // Script reads only the card list and the cards set aside; the user's files beside it
    // only load as pictures, styles, fonts and media. The page never leaves its document.
    guard_ = platform::RequestGuard::contain(
        *page_,
        platform::RequestRules::containedPage("about:blank", std::move(roots),
                                              {"cues.json", "cues.version", "cues-aside.json"}),
        error_);
    if (!guard_) {
        return false;
    }
    // A page stuck in a loop or grown too big has its render process ended; that is then
    // a crash like any other (noted, reloaded with the current card list).
    platform::PageWatchOptions watch;
    watch.interval = probeInterval;
    watch.answerLimit = probeLimit;
    watch.memoryLimitBytes = pageMemoryLimitBytes;
    watch_ =
        std::make_unique<platform::PageWatch>(*page_, watch, [](const std::string& why, pid_t) {
            RendererLog().error("dorediz Overlay: ending the page's render process ({})", why);
        });
    const int generation = ++generation_;
    // A new page answers nothing sent to the old one.
    inputInFlight_ = 0;
    inputQueue_.clear();
    subscription_ =
        page_->subscribe([this, generation, page = page_.get()](const BrowserEvent& event) {
            if (generation == generation_.load()) {
                onEvent(*page, event);
            }
        });
    awaitFirstPaint();
    return true;
}

void ChromiumOverlayBrowser::awaitFirstPaint() {
    // The view paints opaque white until the transparent background reaches it; the
    // screencast starts once the page's document is there, so that frame is never shown.
    awaitingDocument_ = true;
    const int generation = generation_.load();
    const int token = ++documentToken_;
    loop_.PostDelayed(documentLimit, [this, generation, token] {
        if (generation == generation_.load() && token == documentToken_ && awaitingDocument_) {
            documentReady();
        }
    });
}

void ChromiumOverlayBrowser::documentReady() {
    if (closed_) {
        return;
    }
    announceVersion();
    if (awaitingDocument_) {
        awaitingDocument_ = false;
        beginScreencast();  // nothing to stop: a new page is not screencast yet
    } else {
        scheduleSettle();
    }
}

void ChromiumOverlayBrowser::watchPageFolder() {
    std::string folder;
    const std::string& url = setup_.options.url;
    if (url.empty()) {
        folder = ChannelDirectory(setup_.options.channel);
    } else if (url.rfind("file://", 0) == 0) {
        folder = std::filesystem::path(url.substr(7)).parent_path().string();
    } else {
        return;  // a page elsewhere keeps reading on its own
    }
    folderWatch_ = std::make_unique<PageFolderWatch>(
        folder,
        [this] {
            loop_.Post([this] { announceVersion(); });
        },
        clock_);
    folderWatch_->Start();
}

void ChromiumOverlayBrowser::announceVersion() {
    if (!page_ || closed_ || !folderWatch_ || !folderWatch_->watching()) {
        return;
    }
    wake();
    page_->send("Runtime.evaluate",
                {{"expression",
                  "window.dorediz && dorediz.__versionChanged && dorediz.__versionChanged();"}});
}

bool ChromiumOverlayBrowser::CreateBrowser() {
    if (!openPage()) {
        return false;
    }
    watchPageFolder();
    navigate(client_.ResolvePageURL());
    breadcrumbs_.browserCreated = true;
    breadcrumbs_.NotePhase("browser_created");
    session_.SetBrowser(this);
    return true;
}

void ChromiumOverlayBrowser::Shutdown() {
    // Its handler posts to the loop on our behalf.
    folderWatch_.reset();
    if (decoder_) {
        decoder_->shutdown(platform::SerialQueue::Shutdown::drop);
    }
    if (page_) {
        page_->unsubscribe(subscription_);
    }
    watch_.reset();
    guard_.reset();
    page_.reset();
    if (browser_) {
        browser_->setExitHandler({});
        browser_->close();
    }
}

void ChromiumOverlayBrowser::applyGeometry() {
    if (!page_) {
        return;
    }
    settleRestarts_ = 0;
    page_->send("Emulation.setDeviceMetricsOverride",
                {{"width", setup_.options.width},
                 {"height", setup_.options.height},
                 {"deviceScaleFactor", session_.renderScale()},
                 {"mobile", false}});
    page_->send("Emulation.setDefaultBackgroundColorOverride",
                {{"color", {{"r", 0}, {"g", 0}, {"b", 0}, {"a", 0}}}});
}

std::pair<int, int> ChromiumOverlayBrowser::paintSize() const {
    const double scale = session_.renderScale();
    return {static_cast<int>(std::ceil(scale * setup_.options.width)),
            static_cast<int>(std::ceil(scale * setup_.options.height))};
}

void ChromiumOverlayBrowser::startScreencast(bool watch) {
    if (!page_) {
        return;
    }
    watching_ = watch;
    watchStarted_ = false;
    page_->send("Page.stopScreencast");
    // Stopping the screencast has the page paint once more. The browser's first capture of a
    // screencast started while that paint is on its way fails, and the browser then counts
    // it out for good: it asks for the page again 50 times a second for as long as the page
    // stays still. Started once that paint is in, the first capture sends the page as it is.
    const int token = ++startToken_;
    startPending_ = true;
    loop_.PostDelayed(restartPause, [this, token, generation = generation_.load()] {
        if (token != startToken_) {
            return;
        }
        startPending_ = false;
        if (generation == generation_.load() && page_ && !closed_ && !awaitingDocument_) {
            watching_ ? beginWatch() : beginScreencast();
        }
    });
}

void ChromiumOverlayBrowser::beginWatch() {
    watchStarted_ = true;
    watchPrimed_ = false;
    watchStartedAt_ = clock_.uptime();
    RendererLog().debug("the page is idle: screencast watching for paints");
    page_->send("Page.startScreencast", {{"format", "png"},
                                         {"everyNthFrame", 1},
                                         {"maxWidth", watchSize},
                                         {"maxHeight", watchSize}});
}

void ChromiumOverlayBrowser::onWatchFrame() {
    if (!watching_ || !watchStarted_) {
        return;  // sent before the watch ended, or by the screencast stopped for it
    }
    const bool first = !watchPrimed_ && clock_.uptime() - watchStartedAt_ < watchStartLimit;
    watchPrimed_ = true;
    if (!first) {
        wake();
    }
}

void ChromiumOverlayBrowser::wake() {
    if (!watching_ || !page_ || closed_) {
        return;
    }
    if (watchStarted_) {
        const bool soon = clock_.uptime() - watchStartedAt_ < longIdleSpell;
        idleWait_ = soon ? std::min(2 * idleWait_, longestIdleWait) : shortestIdleWait;
    }
    startScreencast();
}

void ChromiumOverlayBrowser::beginScreencast() {
    ++startToken_;
    startPending_ = false;
    watching_ = false;
    watchStarted_ = false;
    RendererLog().debug("screencast at scale {:.3f}", session_.renderScale());
    frames_->newestWidth = 0;
    frames_->newestHeight = 0;
    sendScreencastStart();
    scheduleSettle();
}

void ChromiumOverlayBrowser::sendScreencastStart() {
    const auto [width, height] = paintSize();
    // While the page is still or changes now and then: one frame in flight, and the
    // browser keeps its newest paint back until that frame is acknowledged, so a change that
    // follows another at once is still sent, and soon. While it animates, keeping paints
    // back would have the browser encode every paint, about twice the frames sent: then it
    // sends only paints made while fewer than two frames are out (two, so that the time a
    // paint takes to arrive does not hold the rate back), and once the page goes still the
    // screencast starts again keeping paints, which also sends the page as it is.
    page_->send("Page.startScreencast", {{"format", "png"},
                                         {"everyNthFrame", 1},
                                         {"maxWidth", width},
                                         {"maxHeight", height},
                                         {"maxFramesInFlight", animating_ ? 2 : 1},
                                         {"sendLastFrame", !animating_}});
}

void ChromiumOverlayBrowser::noteFrameArrival() {
    const auto now = clock_.uptime();
    ++stillToken_;  // not still
    const bool close = lastArrival_ && now - *lastArrival_ < 2 * frameInterval(setup_.options);
    lastArrival_ = now;
    closeArrivals_ = close ? closeArrivals_ + 1 : 0;
    if (!animating_ && closeArrivals_ >= animationFrames && !awaitingDocument_) {
        // The running screencast takes the new limits; stopped, it would miss the
        // animation's next frames.
        animating_ = true;
        if (!startPending_) {
            sendScreencastStart();
        }
    }
}

void ChromiumOverlayBrowser::sendAcknowledgement(int ackId) {
    page_->acknowledgeFrame(ackId);
    if (!animating_) {
        return;
    }
    // A paint made while this frame was out is sent only if the page paints again; when no
    // frame follows soon, the page has gone still, maybe on such a paint.
    const int token = ++stillToken_;
    loop_.PostDelayed(stillDelay, [this, token, generation = generation_.load()] {
        if (token != stillToken_ || generation != generation_.load() || !page_ || closed_ ||
            !animating_) {
            return;
        }
        animating_ = false;
        closeArrivals_ = 0;
        if (!awaitingDocument_) {
            startScreencast();
        }
    });
}

void ChromiumOverlayBrowser::onEvent(platform::BrowserPage& page, const BrowserEvent& event) {
    // On the connection thread: hand everything on.
    const int generation = generation_.load();
    if (event.method == "Page.screencastFrame") {
        onFrame(page, event);
    } else if (event.method == "Runtime.consoleAPICalled") {
        loop_.Post([this, text = platform::BrowserPage::consoleText(event.params)] {
            if (!closed_) {
                client_.OnConsoleMessage(text);
            }
        });
    } else if (event.method == "Inspector.targetCrashed") {
        loop_.Post([this, generation] {
            if (generation == generation_.load()) {
                session_.RenderProcessTerminated(2, 0, "the page's render process ended");
            }
        });
    } else if (event.method == "Inspector.targetReloadedAfterCrash") {
        // A new render process starts from the engine's defaults.
        loop_.Post([this, generation] {
            if (generation == generation_.load() && !closed_ && page_) {
                page_->send("Page.stopScreencast");
                applyGeometry();
                awaitFirstPaint();
            }
        });
    } else if (event.method == "Page.frameNavigated") {
        // A failed load of the main frame commits an error page naming the URL it could not
        // reach. Failures of our own loads are reported by their navigation already.
        const auto frame = event.params.find("frame");
        if (frame == event.params.end() || !frame->is_object() || frame->contains("parentId")) {
            return;
        }
        const std::string unreachable = frame->value("unreachableUrl", std::string());
        if (unreachable.empty()) {
            return;
        }
        loop_.Post([this, generation, unreachable] {
            if (generation == generation_.load() && !closed_ && unreachable != currentUrl_) {
                client_.OnLoadError(NetErrorCode("net::ERR_FAILED"), "net::ERR_FAILED",
                                    unreachable);
            }
        });
    } else if (event.method == "Page.domContentEventFired" ||
               event.method == "Page.loadEventFired") {
        loop_.Post([this, generation] {
            if (generation == generation_.load()) {
                documentReady();
            }
        });
    }
}

int ChromiumOverlayBrowser::takeFrame(std::string encoded, int ackId) {
    bool schedule = false;
    int replaced = 0;
    {
        std::lock_guard lock(frames_->mutex);
        schedule = !frames_->encoded.has_value();
        replaced = frames_->encodedAck;
        frames_->encoded = std::move(encoded);
        frames_->encodedAck = ackId;
    }
    if (!schedule) {
        return replaced;
    }
    decoder_->async([this, frames = frames_, generation = generation_.load()] {
        std::string next;
        int ack = 0;
        {
            std::lock_guard lock(frames->mutex);
            if (!frames->encoded) {
                return;
            }
            next = std::move(*frames->encoded);
            frames->encoded.reset();
            ack = std::exchange(frames->encodedAck, 0);
        }
        if (ack != 0) {
            loop_.Post([this, ack, generation] {
                if (generation == generation_.load()) {
                    acknowledge(ack);
                }
            });
        }
        decode(next, generation);
    });
    return 0;
}

void ChromiumOverlayBrowser::acknowledge(int ackId) {
    // Acknowledgements keep to the frame rate, so the browser paints no faster than that.
    if (!page_ || closed_) {
        return;
    }
    const auto now = clock_.uptime();
    const auto wait = ackSlots_.wait(now);
    ackSlots_.take(now + wait);
    if (wait == platform::Clock::Duration{}) {
        sendAcknowledgement(ackId);
        return;
    }
    loop_.PostDelayed(wait, [this, ackId, generation = generation_.load()] {
        if (generation == generation_.load() && page_ && !closed_) {
            sendAcknowledgement(ackId);
        }
    });
}

void ChromiumOverlayBrowser::scheduleSettle() {
    if (!page_ || closed_) {
        return;
    }
    const int token = ++settleToken_;
    const int generation = generation_.load();
    lastActivity_ = clock_.uptime();
    if (!dormancyPending_) {
        dormancyPending_ = true;
        loop_.PostDelayed(idleWait_, [this] { checkDormancy(); });
    }
    loop_.PostDelayed(settleDelay, [this, token, generation] {
        if (token != settleToken_ || generation != generation_.load() || !page_ || closed_ ||
            awaitingDocument_) {
            return;
        }
        // Painting has gone quiet: the pixels kept for the next frames go until it paints.
        frames_->spare->clear();
        const auto [width, height] = paintSize();
        if (std::abs(frames_->newestWidth.load() - width) <= 1 &&
            std::abs(frames_->newestHeight.load() - height) <= 1) {
            settleRestarts_ = 0;
            return;
        }
        // The screencast drops the first frame after the view changes size and sends
        // nothing more while the page then stays still; started again it sends the page as
        // it is. A few times only, should the browser paint at another size for good.
        if (settleRestarts_ < settleRestartLimit) {
            ++settleRestarts_;
            startScreencast();
        }
    });
}

void ChromiumOverlayBrowser::checkDormancy() {
    dormancyPending_ = false;
    if (closed_) {
        return;
    }
    const auto quiet = clock_.uptime() - lastActivity_;
    if (quiet < idleWait_) {
        dormancyPending_ = true;
        loop_.PostDelayed(idleWait_ - quiet, [this] { checkDormancy(); });
        return;
    }
    // Long without a paint: what makes the next frame cheap (the last frame to compare with,
    // the decoder's rows) goes too, the next frame then counting as changed everywhere, the
    // channel gives back the pages it can, and the screencast only watches.
    decoder_->async([frames = frames_] {
        frames->previous.reset();
        frames->spare->clear();
        ReleaseScreencastDecodeBuffers();
        ::malloc_trim(0);
    });
    client_.OnStill();
    if (page_ && !watching_ && !startPending_ && !awaitingDocument_ && !animating_) {
        startScreencast(true);
    }
}

void ChromiumOverlayBrowser::onFrame(platform::BrowserPage& page, const BrowserEvent& event) {
    // Acknowledged once the decoder takes it (a frame it never takes, at once): the browser
    // paints no more while a frame waits, which is the back-pressure; it keeps its newest
    // paint meanwhile and sends that with the acknowledgement.
    const int ackId = std::max(1, event.params.value("sessionId", 1));
    const auto data = event.params.find("data");
    if (data == event.params.end() || !data->is_string()) {
        page.acknowledgeFrame(ackId);
        return;
    }
    if (const auto size = ScreencastPngSize(data->get_ref<const std::string&>());
        size && size->first <= watchSize && size->second <= watchSize) {
        page.acknowledgeFrame(ackId);
        loop_.Post([this, generation = generation_.load()] {
            if (generation == generation_.load() && page_ && !closed_) {
                onWatchFrame();
            }
        });
        return;
    }
    if (const int replaced = takeFrame(data->get<std::string>(), ackId); replaced != 0) {
        page.acknowledgeFrame(replaced);
    }
    loop_.Post([this, generation = generation_.load()] {
        if (generation == generation_.load() && page_ && !closed_) {
            noteFrameArrival();
            scheduleSettle();
        }
    });
}

void ChromiumOverlayBrowser::decode(const std::string& encoded, int generation) {
    const auto png = platform::decodeBase64(encoded);
    if (!png) {
        return;
    }
    std::string why;
    auto decoded = DecodeScreencastPng(*png, OverlayFrameWriter::bufferCapacity, &why,
                                       PngDecoder::fast, frames_->spare->take());
    if (!decoded) {
        RendererLog().error("dorediz Overlay: dropped a frame ({})", why);
        return;
    }
    frames_->newestWidth = decoded->width;
    frames_->newestHeight = decoded->height;
    if (!HasPageShape(decoded->width, decoded->height, setup_.options.width,
                      setup_.options.height)) {
        return;  // painted while the size was changing
    }
    auto frame = std::shared_ptr<DecodedFrame>(
        new DecodedFrame(std::move(*decoded)), [spare = frames_->spare](DecodedFrame* done) {
            spare->put(std::move(done->pixels));
            delete done;
        });
    const OverlayFrameRect damage = FrameDamage(frames_->previous.get(), *frame);
    frames_->previous = frame;
    RendererLog().debug("frame {}x{} changed in {},{} {}x{}", frame->width, frame->height, damage.x,
                        damage.y, damage.width, damage.height);
    if (damage.IsEmpty()) {
        return;
    }
    loop_.Post([this, frame, damage, generation] {
        if (generation == generation_.load()) {
            offer(frame, damage);
        }
    });
}

void ChromiumOverlayBrowser::offer(std::shared_ptr<DecodedFrame> frame, OverlayFrameRect damage) {
    // A frame held back for the frame rate carries the damage of the ones it replaced.
    if (held_ && held_->width == frame->width && held_->height == frame->height) {
        heldDamage_ = heldDamage_.Union(damage);
    } else {
        heldDamage_ = {0, 0, frame->width, frame->height};
        if (!held_ && lastFrameWidth_ == frame->width && lastFrameHeight_ == frame->height) {
            heldDamage_ = damage;
        }
    }
    held_ = std::move(frame);
    const auto wait = publishSlots_.wait(clock_.uptime());
    if (wait == platform::Clock::Duration{}) {
        flush();
    } else if (!flushPending_) {
        flushPending_ = true;
        loop_.PostDelayed(wait, [this, generation = generation_.load()] {
            flushPending_ = false;
            if (generation == generation_.load()) {
                flush();
            }
        });
    }
}

void ChromiumOverlayBrowser::flush() {
    if (!held_ || closed_) {
        return;
    }
    publishSlots_.take(clock_.uptime());
    lastFrameWidth_ = held_->width;
    lastFrameHeight_ = held_->height;
    client_.OnPaint(held_->pixels.data(), held_->width, held_->height, heldDamage_);
    held_.reset();
    heldDamage_ = {};
}

void ChromiumOverlayBrowser::onBrowserExit(const platform::BrowserExit& exit) {
    if (exit.requested) {
        return;
    }
    const int generation = generation_.load();
    loop_.Post([this, exit, generation] {
        if (generation != generation_.load()) {
            return;
        }
        session_.RenderProcessTerminated(exit.signal == SIGKILL ? 1 : 2,
                                         exit.signal != 0 ? exit.signal : exit.exitStatus,
                                         "the browser process ended");
    });
}

void ChromiumOverlayBrowser::navigate(const std::string& url) {
    if (!page_) {
        return;
    }
    currentUrl_ = url;
    if (guard_) {
        guard_->keepDocument(url);
    }
    const int generation = generation_.load();
    page_->send("Page.navigate", {{"url", url}},
                [this, url, generation](const platform::BrowserReply& reply) {
                    const auto error = reply.result.find("errorText");
                    if (!reply.ok() || error == reply.result.end() || !error->is_string()) {
                        return;
                    }
                    loop_.Post([this, url, generation, text = error->get<std::string>()] {
                        if (generation == generation_.load() && !closed_) {
                            client_.OnLoadError(NetErrorCode(text), text, url);
                        }
                    });
                });
}

void ChromiumOverlayBrowser::relaunch() {
    ++generation_;
    if (page_) {
        page_->unsubscribe(subscription_);
    }
    watch_.reset();
    guard_.reset();
    page_.reset();
    decoder_->async([frames = frames_] { frames->previous.reset(); });
    held_.reset();
    if (!browser_->restart() || !openPage()) {
        RendererLog().error("dorediz Overlay: the browser could not be restarted ({})",
                            browser_->error().empty() ? error_ : browser_->error());
        const int generation = generation_.load();
        loop_.Post([this, generation] {
            if (generation == generation_.load()) {
                session_.RenderProcessTerminated(4, 0, "the browser could not be restarted");
            }
        });
        return;
    }
    navigate(currentUrl_.empty() ? client_.ResolvePageURL() : currentUrl_);
}

void ChromiumOverlayBrowser::NotifyScreenInfoChanged() {
    applyGeometry();
}

void ChromiumOverlayBrowser::WasResized() {
    if (!awaitingDocument_) {
        startScreencast();
    }
}

void ChromiumOverlayBrowser::Invalidate() {
    // The next frame is published whole even when it looks the same.
    decoder_->async([frames = frames_] { frames->previous.reset(); });
    if (!awaitingDocument_) {
        startScreencast();
    }
}

void ChromiumOverlayBrowser::CloseBrowser(bool) {
    if (closed_) {
        return;
    }
    closed_ = true;
    if (page_) {
        page_->send("Page.stopScreencast");
    }
    // The browser is closed once the loop has returned; the loop ends now.
    loop_.Post([this] {
        session_.SetBrowser(nullptr);
        loop_.Quit();
    });
}

void ChromiumOverlayBrowser::Reload() {
    if (closed_) {
        return;
    }
    if (!browser_->running()) {
        relaunch();
        return;
    }
    if (page_) {
        page_->send("Page.reload");
    }
}

void ChromiumOverlayBrowser::LoadURL(const std::string& url) {
    if (!closed_) {
        navigate(url);
    }
}

void ChromiumOverlayBrowser::ExecuteJavaScript(const std::string& code) {
    if (page_ && !closed_) {
        wake();
        sendInput(InputKind::script, [this, code](platform::Browser::ReplyHandler done) {
            page_->send("Runtime.evaluate", {{"expression", code}}, std::move(done));
        });
    }
}

void ChromiumOverlayBrowser::dispatchMouse(const platform::MouseInput& input) {
    wake();
    sendInput(InputKind::mouse, [this, input](platform::Browser::ReplyHandler done) {
        page_->dispatchMouse(input, std::move(done));
    });
}

void ChromiumOverlayBrowser::sendInput(InputKind kind, InputSend send) {
    if (inputInFlight_ > 0 && (kind != inputKind_ || !inputQueue_.empty())) {
        inputQueue_.emplace_back(kind, std::move(send));
        return;
    }
    startInput(kind, send);
}

void ChromiumOverlayBrowser::startInput(InputKind kind, const InputSend& send) {
    inputKind_ = kind;
    ++inputInFlight_;
    // Answers come on the browser's threads; the count is the main loop's.
    send([this, generation = generation_.load()](const platform::BrowserReply&) {
        loop_.Post([this, generation] { inputAnswered(generation); });
    });
}

void ChromiumOverlayBrowser::inputAnswered(int generation) {
    if (generation != generation_.load() || inputInFlight_ == 0) {
        return;
    }
    --inputInFlight_;
    // What waits goes out once the other kind is answered, up to the next change of kind.
    while (!inputQueue_.empty() && (inputInFlight_ == 0 || inputQueue_.front().first == inputKind_)) {
        auto [kind, send] = std::move(inputQueue_.front());
        inputQueue_.pop_front();
        if (page_ && !closed_) {
            startInput(kind, send);
        }
    }
}

void ChromiumOverlayBrowser::SendMouseMoveEvent(const OverlayMouseEvent& event, bool leave) {
    if (!page_ || closed_) {
        return;
    }
    MouseInput input;
    input.type = MouseInput::Type::moved;
    // The browser has no leave event: a move off the page ends hovering there.
    input.x = leave ? -1 : event.x;
    input.y = leave ? -1 : event.y;
    input.modifiers = Modifiers(event.modifiers);
    input.buttons = HeldButtons(event.modifiers);
    input.button = (input.buttons & 1)   ? "left"
                   : (input.buttons & 2) ? "right"
                   : (input.buttons & 4) ? "middle"
                                         : "none";
    dispatchMouse(input);
}

void ChromiumOverlayBrowser::SendMouseClickEvent(const OverlayMouseEvent& event,
                                                 OverlayMouseButton button, bool up,
                                                 int clickCount) {
    if (!page_ || closed_) {
        return;
    }
    MouseInput input;
    input.type = up ? MouseInput::Type::released : MouseInput::Type::pressed;
    input.x = event.x;
    input.y = event.y;
    input.modifiers = Modifiers(event.modifiers);
    int bit = 1;
    switch (button) {
        case OverlayMouseButton::left:
            input.button = "left";
            bit = 1;
            break;
        case OverlayMouseButton::right:
            input.button = "right";
            bit = 2;
            break;
        case OverlayMouseButton::middle:
            input.button = "middle";
            bit = 4;
            break;
    }
    input.buttons =
        up ? (HeldButtons(event.modifiers) & ~bit) : (HeldButtons(event.modifiers) | bit);
    input.clickCount = std::max(1, clickCount);
    dispatchMouse(input);
}

void ChromiumOverlayBrowser::SendMouseWheelEvent(const OverlayMouseEvent& event, int deltaX,
                                                 int deltaY) {
    if (!page_ || closed_) {
        return;
    }
    MouseInput input;
    input.type = MouseInput::Type::wheel;
    input.x = event.x;
    input.y = event.y;
    input.modifiers = Modifiers(event.modifiers);
    input.buttons = HeldButtons(event.modifiers);
    // Ours are positive for scrolling up (towards the top), the page's for scrolling down.
    input.deltaX = -deltaX;
    input.deltaY = -deltaY;
    dispatchMouse(input);
}

}  // namespace dorediz::overlay
