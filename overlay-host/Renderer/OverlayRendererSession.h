#pragma once

// The renderer's side of the channels on its UI thread: the 500 ms tick (heartbeat, parent
// watch, camera-height follow, page-file reload, input fallback drain, quitting when the
// frame file says so), the translation of ring events into browser input, the rule that sets
// a card aside when the page's render process ends twice with it and reloads the page to bring
// back those set aside on the way (CueSetAside), and the rule that ends the renderer when it
// crashes a third time with nothing left to set aside.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "overlay-host/Channels/OverlayFrameWriter.h"
#include "overlay-host/Channels/OverlayInputReader.h"
#include "overlay-host/Renderer/CueSetAside.h"
#include "overlay-host/Renderer/OverlayBrowser.h"
#include "overlay-host/Renderer/OverlayMainLoop.h"
#include "platform/system/Clock.h"
#include "platform/system/SerialQueue.h"

namespace dorediz::overlay {

struct OverlayRendererOptions {
    std::string channel;
    std::string url;  // "--overlay-url": when set, the page file is never watched
    int width = 1920;
    int height = 1080;
    double scale = 1.0;
    int parentPid = 0;  // 0 or less: any running app
};

// What the renderer remembers of "overlay.html" to notice a change.
struct OverlayPageFileState {
    bool exists = false;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t size = 0;
    friend bool operator==(const OverlayPageFileState&, const OverlayPageFileState&) = default;
};

class OverlayRendererSession {
  public:
    static constexpr platform::Clock::Duration tickInterval = std::chrono::milliseconds(500);
    static constexpr const char* appExecutableName = "dorediz";

    OverlayRendererSession(OverlayRendererOptions options, OverlayFrameWriter& writer,
                           OverlayInputReader& input, OverlayMainLoop& loop,
                           platform::Clock& clock = platform::Clock::system());
    ~OverlayRendererSession();
    OverlayRendererSession(const OverlayRendererSession&) = delete;
    OverlayRendererSession& operator=(const OverlayRendererSession&) = delete;

    // The browser once it exists (none before and after it closed).
    void SetBrowser(OverlayBrowser* browser) { browser_ = browser; }
    OverlayBrowser* browser() const { return browser_; }
    // The page URL to load when "overlay.html" changed; it may update pageFile().
    void SetPageResolver(std::function<std::string()> resolve) {
        resolvePage_ = std::move(resolve);
    }
    // Whether the app is present; the default asks the process table.
    void SetParentCheck(std::function<bool()> present) { parentPresent_ = std::move(present); }

    // Posts the first tick one interval from now.
    void StartTicks();
    // One tick (TickTask); re-posts itself while the renderer keeps running.
    void Tick();
    // The doorbell's drain (InputDrainTask).
    void DrainInputNow();
    // Translates one ring event into browser input or a page call.
    void DrainInput(const OverlayInputSlot& event);
    // The page's render process ended: note it, digest crash records later, set a card
    // aside when this was the page's second end without holding, reload twice (counted
    // afresh after a card was set aside or 20 s without an end, CueSetAside::cleanAfter),
    // then end the renderer with "renderer_crash_loop".
    void RenderProcessTerminated(int status, int errorCode, const std::string& errorText);

    bool closing() const { return closing_; }
    void MarkClosing() { closing_ = true; }
    double renderScale() const { return renderScale_; }
    int parentMisses() const { return parentMisses_; }
    int crashCount() const { return crashCount_; }
    const std::string& exitReason() const { return exitReason_; }
    void SetExitReason(std::string reason) { exitReason_ = std::move(reason); }
    OverlayPageFileState& pageFile() { return pageFile_; }
    // Uptime milliseconds of the last tick, for the stall watchdog.
    std::int64_t lastTickMs() const { return lastTickMs_.load(); }
    const std::string& pagePath() const { return pagePath_; }
    // Flag the doorbell sets so that only one drain is pending at a time.
    std::atomic<bool>& drainPending() { return drainPending_; }
    // Waits for the note and digest work queued so far (tests).
    void SettleBackgroundWork();

  private:
    bool parentIsPresent() const;
    void followCameraHeight();
    void reloadPageWhenChanged();
    void quit();

    OverlayRendererOptions options_;
    OverlayFrameWriter& writer_;
    unsigned seenReopens_ = 0;
    OverlayInputReader& input_;
    OverlayMainLoop& loop_;
    platform::Clock& clock_;
    OverlayBrowser* browser_ = nullptr;
    std::function<std::string()> resolvePage_;
    std::function<bool()> parentPresent_;
    std::string pagePath_;
    bool closing_ = false;
    double renderScale_ = 1.0;
    int parentMisses_ = 0;
    int crashCount_ = 0;
    std::string exitReason_ = "clean";
    OverlayPageFileState pageFile_;
    std::atomic<std::int64_t> lastTickMs_{0};
    std::atomic<bool> drainPending_{false};
    CueSetAside setAside_;
    std::unique_ptr<platform::SerialQueue> utility_;
};

// The page call of a draw event, as run in the main frame.
std::string OverlayDrawScript(std::uint32_t clickCount, float x);

}  // namespace dorediz::overlay
