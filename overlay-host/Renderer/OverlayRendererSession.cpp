#include "overlay-host/Renderer/OverlayRendererSession.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "overlay-host/Records/CrashRecord.h"
#include "overlay-host/Records/OverlayHostPaths.h"
#include "overlay-host/Records/OverlayNotes.h"
#include "overlay-host/Renderer/RendererLog.h"
#include "overlay-host/System/ProcessTable.h"

namespace dorediz::overlay {

namespace {

std::int64_t uptimeMs(const platform::Clock& clock) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.uptime().time_since_epoch())
        .count();
}

// Toward zero, with NaN as 0 and huge values held inside int.
int toInt(float value, float limit) {
    return std::isnan(value) ? 0 : static_cast<int>(std::clamp(value, -limit, limit));
}

OverlayMouseEvent mouseEventOf(const OverlayInputSlot& event) {
    OverlayMouseEvent mouse;
    mouse.x = toInt(event.x, 2.0e9f);
    mouse.y = toInt(event.y, 2.0e9f);
    // Low three bits (shift, control, option) move up one; the button bits stay; command
    // moves from bit 3 to bit 7.
    mouse.modifiers = ((event.modifiers & 0x7u) << 1) | (event.modifiers & 0x70u) |
                      ((event.modifiers & 0x8u) << 4);
    return mouse;
}

OverlayMouseButton buttonOf(std::uint32_t button) {
    switch (button) {
        case 1:
            return OverlayMouseButton::middle;
        case 2:
            return OverlayMouseButton::right;
        default:
            return OverlayMouseButton::left;
    }
}

const char* terminationName(int status) {
    static constexpr const char* names[] = {"abnormal", "killed",        "crashed",
                                            "oom",      "launch_failed", "integrity_failure"};
    return status >= 0 && status <= 5 ? names[status] : "unknown";
}

}  // namespace

std::string OverlayDrawScript(std::uint32_t clickCount, float x) {
    unsigned long argument = 0;
    if (x > 0) {
        const double rounded = std::round(static_cast<double>(x));
        argument = rounded >= 1.8e19 ? ~0UL : static_cast<unsigned long>(rounded);
    }
    char script[128];
    std::snprintf(script, sizeof script,
                  "window.dorediz && dorediz.__draw && dorediz.__draw(%u, %lu);", clickCount,
                  argument);
    return script;
}

OverlayRendererSession::OverlayRendererSession(OverlayRendererOptions options,
                                               OverlayFrameWriter& writer,
                                               OverlayInputReader& input, OverlayMainLoop& loop,
                                               platform::Clock& clock)
    : options_(std::move(options)),
      writer_(writer),
      input_(input),
      loop_(loop),
      clock_(clock),
      pagePath_(ChannelDirectory(options_.channel) + "/overlay.html"),
      renderScale_(options_.scale),
      setAside_(ChannelDirectory(options_.channel), clock),
      utility_(std::make_unique<platform::SerialQueue>("com.revudizer.dorediz.overlay.utility",
                                                       platform::QueuePriority::utility, clock)) {
    lastTickMs_ = uptimeMs(clock_);
}

OverlayRendererSession::~OverlayRendererSession() {
    utility_->shutdown(platform::SerialQueue::Shutdown::drop);
}

void OverlayRendererSession::SettleBackgroundWork() {
    utility_->sync([] {});
}

void OverlayRendererSession::StartTicks() {
    loop_.PostDelayed(tickInterval, [this] { Tick(); });
}

bool OverlayRendererSession::parentIsPresent() const {
    if (parentPresent_) {
        return parentPresent_();
    }
    if (options_.parentPid < 1) {
        return AnyProcessNamed(appExecutableName);
    }
    return !(::kill(options_.parentPid, 0) != 0 && errno == ESRCH);
}

void OverlayRendererSession::Tick() {
    if (closing_) {
        return;
    }
    lastTickMs_ = uptimeMs(clock_);
    const bool present = parentIsPresent();
    parentMisses_ = present ? 0 : parentMisses_ + 1;

    if (writer_.ShouldKeepRunning() && parentMisses_ <= 3) {
        writer_.Heartbeat();
        if (writer_.reopens() != seenReopens_) {
            // The channel was initialised again: it holds no frame until the page repaints.
            seenReopens_ = writer_.reopens();
            if (browser_) {
                browser_->Invalidate();
            }
        }
        if (present) {
            followCameraHeight();
            reloadPageWhenChanged();
            const CueSetAside::Step step = setAside_.Tick();
            if (step.ranClean) {
                // Ends spread over a long day are no crash loop.
                crashCount_ = 0;
            }
            if (step.broughtBack) {
                RendererLog().notice("dorediz Overlay: the page held; card {} is shown again",
                                     step.broughtBack->id);
                if (browser_) {
                    browser_->Reload();
                }
            }
            input_.ReopenIfReplaced();
            input_.Drain([this](const OverlayInputSlot& event) { DrainInput(event); });
        }
        loop_.PostDelayed(tickInterval, [this] { Tick(); });
        return;
    }
    if (parentMisses_ > 3) {
        exitReason_ = "parent_gone";
    } else if (writer_.ShutdownRequested()) {
        exitReason_ = "shutdown";
    } else {
        exitReason_ = "taken_over";
    }
    quit();
}

void OverlayRendererSession::quit() {
    closing_ = true;
    // Whatever the browser still paints while it closes is not shown.
    writer_.Withdraw();
    if (browser_) {
        browser_->CloseBrowser(true);
    } else {
        loop_.Quit();
    }
}

void OverlayRendererSession::followCameraHeight() {
    if (!browser_) {
        return;
    }
    const unsigned wanted = writer_.WantedHeight();
    double target = options_.scale;
    if (wanted != 0 && options_.height > 0) {
        target = std::clamp(static_cast<double>(wanted) / options_.height, 0.25, 2.0);
    }
    if (std::abs(target - renderScale_) < 0.0005) {
        return;
    }
    RendererLog().notice("dorediz Overlay: render scale {:.3f} -> {:.3f} (camera height {})",
                         renderScale_, target, wanted);
    renderScale_ = target;
    browser_->NotifyScreenInfoChanged();
    browser_->WasResized();
    browser_->Invalidate();
}

void OverlayRendererSession::reloadPageWhenChanged() {
    if (!browser_ || !options_.url.empty()) {
        return;
    }
    struct stat status {};
    OverlayPageFileState now;
    if (::stat(pagePath_.c_str(), &status) == 0) {
        now = {true, static_cast<std::int64_t>(status.st_mtim.tv_sec),
               static_cast<std::int64_t>(status.st_mtim.tv_nsec),
               static_cast<std::int64_t>(status.st_size)};
    }
    if (now == pageFile_) {
        return;
    }
    pageFile_ = now;
    const std::string url = resolvePage_ ? resolvePage_()
                            : now.exists ? "file://" + pagePath_
                                         : std::string("about:blank");
    setAside_.PageLoaded();
    browser_->LoadURL(url);
}

void OverlayRendererSession::DrainInputNow() {
    drainPending_ = false;
    if (closing_) {
        return;
    }
    // The app rings this doorbell as it asks for the shutdown: the renderer ends now rather
    // than on its next tick.
    if (writer_.ShutdownRequested()) {
        exitReason_ = "shutdown";
        quit();
        return;
    }
    input_.Drain([this](const OverlayInputSlot& event) { DrainInput(event); });
}

void OverlayRendererSession::DrainInput(const OverlayInputSlot& event) {
    if (!browser_ || closing_) {
        return;
    }
    const OverlayMouseEvent mouse = mouseEventOf(event);
    const int clicks = static_cast<int>(std::clamp<std::uint32_t>(event.clickCount, 1, 1000));
    switch (event.kind) {
        case 1:
            browser_->SendMouseMoveEvent(mouse, false);
            break;
        case 2:
            browser_->SendMouseClickEvent(mouse, buttonOf(event.button), false, clicks);
            break;
        case 3:
            browser_->SendMouseClickEvent(mouse, buttonOf(event.button), true, clicks);
            break;
        case 4:
            browser_->SendMouseWheelEvent(mouse, toInt(event.deltaX, 1.0e6f),
                                          toInt(event.deltaY, 1.0e6f));
            break;
        case 5:
            browser_->SendMouseMoveEvent(mouse, true);
            break;
        case 6:
            browser_->ExecuteJavaScript(OverlayDrawScript(event.clickCount, event.x));
            break;
        default:
            break;
    }
}

void OverlayRendererSession::RenderProcessTerminated(int status, int errorCode,
                                                     const std::string& errorText) {
    if (closing_) {
        return;
    }
    ++crashCount_;
    RendererLog().error("dorediz Overlay: renderer terminated (status={} code={} {}); crash {}",
                        status, errorCode, errorText, crashCount_);
    nlohmann::json note = {{"event", "overlay_host_degraded"},
                           {"reason", "renderer_terminated"},
                           {"status", terminationName(status)},
                           {"error_code", errorCode},
                           {"count", crashCount_}};
    const std::string channel = options_.channel;
    utility_->async([channel, note] { AppendNote(channel, note); });
    utility_->after(std::chrono::seconds(45), [channel] { DigestNewCrashReports(channel); });
    if (const auto card = setAside_.PageEnded()) {
        RendererLog().error("dorediz Overlay: the page ended twice without holding; "
                            "card {} is set aside",
                            card->id);
        crashCount_ = 0;
    }
    if (crashCount_ < 3) {
        if (browser_) {
            browser_->Reload();
        }
        return;
    }
    exitReason_ = "renderer_crash_loop";
    quit();
}

}  // namespace dorediz::overlay
