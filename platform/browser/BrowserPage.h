#pragma once

// One page target of a Browser, attached over a flat session: navigation with its load
// event or error, script evaluation (promises awaited), device metrics, a transparent
// background, screencast frames and screenshots, and input. Every wait has a time limit.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/browser/Browser.h"

namespace dorediz::platform {

struct BrowserPageOptions {
    int width = 1280;  // CSS pixels
    int height = 720;
    double deviceScaleFactor = 1.0;
    bool transparentBackground = false;
    // A browser context of its own (no cookies or storage shared with other pages), disposed
    // with the page.
    bool isolatedContext = true;
};

struct PageLoad {
    bool ok = false;
    std::string errorText;  // the network error ("net::ERR_FILE_NOT_FOUND"), or why it failed
    bool timedOut = false;
};

struct PageEvaluation {
    bool ok = false;
    nlohmann::json value;  // the result by value
    std::string error;     // the exception's text, or why there was no result
};

struct MouseInput {
    enum class Type { moved, pressed, released, wheel };
    Type type = Type::moved;
    double x = 0;
    double y = 0;
    std::string button = "none";  // "none", "left", "middle", "right"
    int buttons = 0;              // held buttons: 1 left, 2 right, 4 middle
    int modifiers = 0;            // 1 Alt, 2 Control, 4 Meta, 8 Shift
    int clickCount = 0;
    double deltaX = 0;
    double deltaY = 0;
};

class BrowserPage {
  public:
    // Opens a page of `options.width` × `options.height` on about:blank. None with `error` set
    // when the browser refuses or does not answer in time.
    static std::unique_ptr<BrowserPage> open(Browser& browser, const BrowserPageOptions& options,
                                             std::string* error = nullptr);
    // Closes the target (and its context) without waiting.
    ~BrowserPage();
    BrowserPage(const BrowserPage&) = delete;
    BrowserPage& operator=(const BrowserPage&) = delete;

    Browser& browser() const { return browser_; }
    const std::string& sessionId() const { return sessionId_; }
    const std::string& targetId() const { return targetId_; }
    // The page's own browser context; empty when it shares the default one.
    const std::string& contextId() const { return contextId_; }

    // Events of this page only (same rules as Browser::subscribe).
    int subscribe(Browser::EventHandler handler);
    void unsubscribe(int id) { browser_.unsubscribe(id); }

    // Commands on this page's session.
    BrowserReply call(const std::string& method,
                      const nlohmann::json& params = nlohmann::json::object(),
                      std::optional<Clock::Duration> limit = std::nullopt);
    void send(const std::string& method, const nlohmann::json& params = nlohmann::json::object(),
              Browser::ReplyHandler done = {});

    // Loads `url` and waits for its load event.
    PageLoad navigate(const std::string& url, Clock::Duration limit);
    // Evaluates `expression` in the page; a promise is awaited when `awaitPromise`.
    PageEvaluation evaluate(const std::string& expression, bool awaitPromise,
                            Clock::Duration limit);

    BrowserReply setDeviceMetrics(int width, int height, double deviceScaleFactor);
    BrowserReply setTransparentBackground();
    // Screencast frames ("Page.screencastFrame" events with PNG data) of at most
    // maxWidth × maxHeight device pixels; each must be acknowledged before more come.
    BrowserReply startScreencast(int maxWidth, int maxHeight);
    void acknowledgeFrame(int frameSessionId);
    BrowserReply stopScreencast();
    // A PNG of the visible page.
    std::optional<std::vector<std::uint8_t>> screenshot(Clock::Duration limit);
    // `done` hears the answer, which comes once the page has handled the event.
    void dispatchMouse(const MouseInput& input, Browser::ReplyHandler done = {});
    BrowserReply reload();
    // Closes every window this page opens (window.open, target links) as soon as it
    // appears: such a window is a page of its own that nothing here watches or guards.
    bool closeOpenedWindows();

    // The text of a "Runtime.consoleAPICalled" event: its arguments joined by spaces.
    static std::string consoleText(const nlohmann::json& params);

  private:
    BrowserPage(Browser& browser, std::string targetId, std::string sessionId,
                std::string contextId);

    Browser& browser_;
    std::string targetId_;
    std::string sessionId_;
    std::string contextId_;
    int popupSubscription_ = 0;
};

}  // namespace dorediz::platform
