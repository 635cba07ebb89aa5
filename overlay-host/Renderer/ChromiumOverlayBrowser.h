#pragma once

// The renderer's off-screen browser on headless Chromium: one page of the overlay's logical
// size at the session's render scale on a transparent background, painted through the
// screencast (the newest frame decoded, published no faster than the frame rate), fed mouse
// input and page calls, guarded so that it reaches only the page folder and the
// public network, keeps its own document and is reloaded when it stops answering. The page's
// console, load failures and the end of its render process (or of the whole browser, which is
// relaunched on the next reload) reach the client and the session on the UI loop.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "overlay-host/Renderer/FrameSlots.h"
#include "overlay-host/Renderer/OverlayBrowser.h"
#include "overlay-host/Renderer/OverlayClient.h"
#include "overlay-host/Renderer/OverlayMainLoop.h"
#include "overlay-host/Renderer/OverlayRendererSession.h"
#include "overlay-host/Renderer/PageFolderWatch.h"
#include "overlay-host/Renderer/RendererBreadcrumbs.h"
#include "overlay-host/Renderer/ScreencastFrame.h"
#include "platform/browser/Browser.h"
#include "platform/browser/BrowserPage.h"
#include "platform/browser/PageWatch.h"
#include "platform/browser/RequestGuard.h"
#include "platform/system/SerialQueue.h"

namespace dorediz::overlay {

struct ChromiumOverlaySetup {
    RendererCommandLine options;
    std::string executable;   // empty: found on PATH
    std::string userDataDir;  // the instance folder
    std::string logPath;      // the browser's output
    std::string defaultPage;  // the page shown while the page folder has none
};

class ChromiumOverlayBrowser final : public OverlayBrowser {
  public:
    // How often the page must answer, and how soon.
    static constexpr platform::Clock::Duration probeInterval = std::chrono::seconds(2);
    static constexpr platform::Clock::Duration probeLimit = std::chrono::seconds(5);
    static constexpr int pageHeapLimitMB = 512;
    static constexpr std::uint64_t pageMemoryLimitBytes = std::uint64_t{1536} << 20;
    // How long the browser, then its helpers, may take to end once asked before they are killed.
    static constexpr std::chrono::milliseconds closeLimit{300};
    // The frames of an idle page's watch fit this many pixels each way; the page's never do.
    static constexpr int watchSize = 8;

    ChromiumOverlayBrowser(ChromiumOverlaySetup setup, OverlayMainLoop& loop,
                           OverlayRendererSession& session, OverlayClient& client,
                           RendererBreadcrumbs& breadcrumbs,
                           platform::Clock& clock = platform::Clock::system());
    ~ChromiumOverlayBrowser() override;
    ChromiumOverlayBrowser(const ChromiumOverlayBrowser&) = delete;
    ChromiumOverlayBrowser& operator=(const ChromiumOverlayBrowser&) = delete;

    // Starts the browser (the engine's initialisation). False with error() set.
    bool Initialize();
    // Creates the page and loads the resolved page URL; the browser exists afterwards.
    bool CreateBrowser();
    // Ends the browser process (after the loop has returned).
    void Shutdown();
    const std::string& error() const { return error_; }
    platform::Browser& browser() { return *browser_; }

    void NotifyScreenInfoChanged() override;
    void WasResized() override;
    void Invalidate() override;
    void CloseBrowser(bool force) override;
    void Reload() override;
    void LoadURL(const std::string& url) override;
    void ExecuteJavaScript(const std::string& code) override;
    void SendMouseMoveEvent(const OverlayMouseEvent& event, bool leave) override;
    void SendMouseClickEvent(const OverlayMouseEvent& event, OverlayMouseButton button, bool up,
                             int clickCount) override;
    void SendMouseWheelEvent(const OverlayMouseEvent& event, int deltaX, int deltaY) override;

    // The net error code of a navigation error text ("net::ERR_FILE_NOT_FOUND" → −6).
    static int NetErrorCode(const std::string& errorText);
    // Whether a frame has the page's proportions; frames painted while the size changes
    // have others and are dropped.
    static bool HasPageShape(int frameWidth, int frameHeight, int pageWidth, int pageHeight);
    // The browser's mouse modifiers and held buttons of our event flags.
    static int Modifiers(std::uint32_t flags);
    static int HeldButtons(std::uint32_t flags);

  private:
    struct Frames;  // the decoding side, shared with queued work

    bool openPage();
    void applyGeometry();
    // The page's size in pixels at the current render scale.
    std::pair<int, int> paintSize() const;
    // Stops the screencast and starts it again, sending the page as it is; with `watch`, as
    // the watch of an idle page.
    void startScreencast(bool watch = false);
    // Starts the screencast of a page not screencast now.
    void beginScreencast();
    // An idle page is screencast at a few pixels only: the browser then lets its frame-sized
    // buffers go, and a frame of the watch still says the page painted. The first one, sent
    // as the watch starts, shows the page as it was.
    void beginWatch();
    void onWatchFrame();
    // Back to whole frames when the page may be about to change (a new card list, input,
    // script) or a frame of the watch says it has.
    void wake();
    // Starts it, or sets the running one's limits, for the page still or animating.
    void sendScreencastStart();
    void onEvent(platform::BrowserPage& page, const platform::BrowserEvent& event);
    void onFrame(platform::BrowserPage& page, const platform::BrowserEvent& event);
    // Hands an encoded frame to the decoder, replacing one not yet decoded; returns the
    // acknowledgement of the frame it replaced (0: none).
    int takeFrame(std::string encoded, int ackId);
    void acknowledge(int ackId);
    void sendAcknowledgement(int ackId);
    // Whether the page animates: frames arriving about one frame interval apart.
    void noteFrameArrival();
    // Once painting has been quiet for a moment, the screencast is started again if its
    // newest frame is not of the size the page paints at now.
    void scheduleSettle();
    // Once the page has painted nothing for the idle wait: lets the memory kept for the next
    // frames go and starts the watch.
    void checkDormancy();
    // Holds the screencast back until the page's document has loaded (at most a few
    // seconds); documentReady() starts it, or settles the picture once it runs.
    void awaitFirstPaint();
    void documentReady();
    // The page learns of a new card list from us (it then reads the folder only now and then):
    // once a document is there, and whenever the folder watch sees a new stamp.
    void watchPageFolder();
    void announceVersion();
    void decode(const std::string& encoded, int generation);
    void offer(std::shared_ptr<DecodedFrame> frame, OverlayFrameRect damage);
    void flush();
    void onBrowserExit(const platform::BrowserExit& exit);
    void navigate(const std::string& url);
    void relaunch();
    // Page input in the ring's order. A draw script and a mouse event take different roads
    // inside the browser (script evaluation, the input pipeline), so either may overtake the
    // other: one of the other kind waits until every input in flight has been answered.
    enum class InputKind { mouse, script };
    using InputSend = std::function<void(platform::Browser::ReplyHandler done)>;
    void sendInput(InputKind kind, InputSend send);
    void startInput(InputKind kind, const InputSend& send);
    void dispatchMouse(const platform::MouseInput& input);
    void inputAnswered(int generation);

    ChromiumOverlaySetup setup_;
    OverlayMainLoop& loop_;
    OverlayRendererSession& session_;
    OverlayClient& client_;
    RendererBreadcrumbs& breadcrumbs_;
    platform::Clock& clock_;
    std::unique_ptr<platform::Browser> browser_;
    std::unique_ptr<platform::BrowserPage> page_;
    std::unique_ptr<platform::RequestGuard> guard_;
    std::unique_ptr<platform::PageWatch> watch_;
    std::unique_ptr<PageFolderWatch> folderWatch_;  // none: the page is not in a folder
    int subscription_ = 0;
    std::string error_;
    std::string currentUrl_;
    bool closed_ = false;
    // Publishing keeps to the frame rate: a frame that comes early is held (the newest
    // replacing it) until its time.
    FrameSlots ackSlots_;
    FrameSlots publishSlots_;
    std::shared_ptr<DecodedFrame> held_;
    OverlayFrameRect heldDamage_;
    bool flushPending_ = false;
    int settleToken_ = 0;
    int startToken_ = 0;
    bool startPending_ = false;
    // From a stop of the screencast to its start again: time for the paint the stop causes.
    static constexpr platform::Clock::Duration restartPause = std::chrono::milliseconds(100);
    bool awaitingDocument_ = false;
    int documentToken_ = 0;
    static constexpr platform::Clock::Duration documentLimit = std::chrono::seconds(5);
    static constexpr platform::Clock::Duration settleDelay = std::chrono::milliseconds(300);
    // Without a frame for this long the page counts as idle, not between two changes. A page
    // that paints again soon after it went idle paints now and then: it waits twice as long
    // the next time, up to a minute, and the shorter wait again after a long idle spell.
    static constexpr platform::Clock::Duration shortestIdleWait = std::chrono::seconds(5);
    static constexpr platform::Clock::Duration longestIdleWait = std::chrono::seconds(60);
    static constexpr platform::Clock::Duration longIdleSpell = std::chrono::seconds(60);
    platform::Clock::Duration idleWait_ = shortestIdleWait;
    platform::Clock::TimePoint lastActivity_{};
    bool dormancyPending_ = false;
    // A frame of the watch this soon after it started is the page as it was, if it is the
    // first.
    static constexpr platform::Clock::Duration watchStartLimit = std::chrono::seconds(1);
    bool watching_ = false;    // the watch runs or is about to start
    bool watchStarted_ = false;
    bool watchPrimed_ = false;  // its first frame came or can no longer come
    platform::Clock::TimePoint watchStartedAt_{};
    int settleRestarts_ = 0;
    bool animating_ = false;
    static constexpr int animationFrames = 3;  // close arrivals in a row that make it so
    int closeArrivals_ = 0;
    std::optional<platform::Clock::TimePoint> lastArrival_;
    // How long without a frame after an acknowledgement counts as the page gone still.
    static constexpr platform::Clock::Duration stillDelay = std::chrono::milliseconds(50);
    int stillToken_ = 0;
    static constexpr int settleRestartLimit = 3;
    int lastFrameWidth_ = 0;
    int lastFrameHeight_ = 0;
    std::shared_ptr<Frames> frames_;
    std::unique_ptr<platform::SerialQueue> decoder_;
    // Input waiting for the other kind to be answered, and what is in flight (main loop).
    std::deque<std::pair<InputKind, InputSend>> inputQueue_;
    int inputInFlight_ = 0;
    InputKind inputKind_ = InputKind::mouse;
    // Bumped with every new page; frames and events of an older one are ignored.
    std::atomic<int> generation_{0};
};

}  // namespace dorediz::overlay
