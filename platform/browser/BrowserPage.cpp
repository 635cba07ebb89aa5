/*
 * Drives one Chromium tab over the DevTools protocol: it opens a target, attaches a session to it,
 * and then turns page operations into commands that carry that session's id. Operations with a
 * direct answer go through the blocking call(), while input, frame acknowledgements and clean-up
 * use send(), which doesn't wait. Navigation needs more than a reply, so it combines a command
 * with page events and waits for the first decisive outcome. The page keeps a reference to the
 * Browser, which must therefore outlive it.
 */
#include "platform/browser/BrowserPage.h"

#include <condition_variable>
#include <mutex>

#include "platform/system/Base64.h"

namespace dorediz::platform {

namespace {

// One outcome awaited from events, with a time limit on the browser's clock.
template <typename Value>
class EventWait {
  public:
    // Copies share one State through the shared pointer, so handlers can capture an EventWait by
    // value and still wake the thread that waits on the original.
    explicit EventWait(Clock& clock) : clock_(clock), state_(std::make_shared<State>()) {}

    // Call this once before wait(); without it wait() has no time limit. The timer holds the State
    // itself, so a callback that runs late still finds live memory.
    void arm(Clock::Duration limit) {
        timer_ = clock_.scheduleAfter(limit, [state = state_] {
            {
                std::lock_guard lock(state->mutex);
                state->timedOut = true;
            }
            state->done.notify_all();
        });
    }
    // The first value wins.
    void set(Value value) const {
        {
            std::lock_guard lock(state_->mutex);
            // Later values are dropped, so a crash reported after the load event doesn't turn a
            // finished load into a failure.
            if (!state_->value) {
                state_->value = std::move(value);
            }
        }
        state_->done.notify_all();
    }
    // The value, or none after the time limit.
    std::optional<Value> wait() {
        std::unique_lock lock(state_->mutex);
        state_->done.wait(lock, [&] { return state_->value.has_value() || state_->timedOut; });
        // A value counts even if the timer has fired as well: the result is empty only when
        // nothing was set by the time the waiter holds the lock.
        std::optional<Value> value = state_->value;
        // The timer callback takes the same mutex, so it is released before the clock is asked to
        // cancel.
        lock.unlock();
        clock_.cancel(timer_);
        return value;
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Value> value;
        bool timedOut = false;
    };
    Clock& clock_;
    std::shared_ptr<State> state_;
    Clock::TimerId timer_ = 0;
};

const char* mouseType(MouseInput::Type type) {
    switch (type) {
        case MouseInput::Type::pressed:
            return "mousePressed";
        case MouseInput::Type::released:
            return "mouseReleased";
        case MouseInput::Type::wheel:
            return "mouseWheel";
        case MouseInput::Type::moved:
            break;
    }
    return "mouseMoved";
}

}  // namespace

// Returns null on failure, with the failed step in front of the browser's message, as in
// "Page.enable: " and the reply's error. It blocks on several calls in turn, so it can't run on
// the connection thread.
std::unique_ptr<BrowserPage> BrowserPage::open(Browser& browser, const BrowserPageOptions& options,
                                               std::string* error) {
    const auto fail = [&](const std::string& step, const BrowserReply& reply) {
        if (error) {
            *error = step + ": " + reply.error;
        }
        return nullptr;
    };
    std::string contextId;
    if (options.isolatedContext) {
        const auto context =
            browser.call("Target.createBrowserContext", {{"disposeOnDetach", true}});
        if (!context.ok()) {
            return fail("Target.createBrowserContext", context);
        }
        contextId = context.result.value("browserContextId", std::string());
    }
    // The size comes from the device metrics below; a new target's own window size only
    // applies to new windows.
    nlohmann::json create = {{"url", "about:blank"}};
    if (!contextId.empty()) {
        create["browserContextId"] = contextId;
    }
    const auto target = browser.call("Target.createTarget", create);
    if (!target.ok()) {
        // No BrowserPage exists yet to clean up in its destructor, so the new context is disposed
        // of here, without waiting for the answer.
        if (!contextId.empty()) {
            browser.send("Target.disposeBrowserContext", {{"browserContextId", contextId}});
        }
        return fail("Target.createTarget", target);
    }
    const std::string targetId = target.result.value("targetId", std::string());
    // With "flatten" the session shares the browser's one connection, and its messages are told
    // apart by their sessionId.
    const auto attach =
        browser.call("Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}});
    if (!attach.ok()) {
        browser.send("Target.closeTarget", {{"targetId", targetId}});
        return fail("Target.attachToTarget", attach);
    }
    // From here the page object owns the target and context: each early return below destroys it,
    // and its destructor closes both.
    std::unique_ptr<BrowserPage> page(new BrowserPage(
        browser, targetId, attach.result.value("sessionId", std::string()), contextId));
    // Page and Inspector must be enabled before navigate() can work, since it waits for
    // Page.loadEventFired or Inspector.targetCrashed.
    for (const char* domain : {"Page.enable", "Runtime.enable", "Inspector.enable"}) {
        if (const auto reply = page->call(domain); !reply.ok()) {
            return fail(domain, reply);
        }
    }
    if (const auto reply =
            page->setDeviceMetrics(options.width, options.height, options.deviceScaleFactor);
        !reply.ok()) {
        return fail("Emulation.setDeviceMetricsOverride", reply);
    }
    if (options.transparentBackground) {
        if (const auto reply = page->setTransparentBackground(); !reply.ok()) {
            return fail("Emulation.setDefaultBackgroundColorOverride", reply);
        }
    }
    return page;
}

BrowserPage::BrowserPage(Browser& browser, std::string targetId, std::string sessionId,
                         std::string contextId)
    : browser_(browser),
      targetId_(std::move(targetId)),
      sessionId_(std::move(sessionId)),
      contextId_(std::move(contextId)) {}

// Unsubscribes the popup handler even when the browser has ended, then closes the target and its
// context without waiting. Handlers added through subscribe() aren't removed here; whoever added
// them must unsubscribe them.
BrowserPage::~BrowserPage() {
    if (popupSubscription_ != 0) {
        browser_.unsubscribe(popupSubscription_);
    }
    if (!browser_.running()) {
        return;
    }
    browser_.send("Target.closeTarget", {{"targetId", targetId_}});
    if (!contextId_.empty()) {
        browser_.send("Target.disposeBrowserContext", {{"browserContextId", contextId_}});
    }
}

// Passes on events of this page's session and drops the rest. The wrapper copies the session id
// instead of capturing the page, and it runs on the connection thread.
int BrowserPage::subscribe(Browser::EventHandler handler) {
    return browser_.subscribe(
        [session = sessionId_, handler = std::move(handler)](const BrowserEvent& event) {
            if (event.sessionId == session) {
                handler(event);
            }
        });
}

BrowserReply BrowserPage::call(const std::string& method, const nlohmann::json& params,
                               std::optional<Clock::Duration> limit) {
    return browser_.call(method, params, sessionId_, limit);
}

void BrowserPage::send(const std::string& method, const nlohmann::json& params,
                       Browser::ReplyHandler done) {
    browser_.send(method, params, sessionId_, std::move(done));
}

// Succeeds on the load event; a crash, a refused command or a navigation error ends the wait
// early. Don't use it in an event handler: the events it waits for arrive on the connection
// thread, which it would block until the limit.
PageLoad BrowserPage::navigate(const std::string& url, Clock::Duration limit) {
    EventWait<PageLoad> wait(browser_.clock());
    wait.arm(limit);
    // Subscribed before the command is sent, so that a load event from a very fast page isn't
    // missed.
    const int subscription = subscribe([wait](const BrowserEvent& event) {
        if (event.method == "Page.loadEventFired") {
            wait.set({true, {}, false});
        } else if (event.method == "Inspector.targetCrashed") {
            wait.set({false, "the page's render process ended", false});
        }
    });
    send("Page.navigate", {{"url", url}}, [wait](const BrowserReply& reply) {
        if (!reply.ok()) {
            // The command gets no limit of its own here, so its reply can time out before the
            // navigation limit does; the result is then marked as timed out too.
            wait.set({false, reply.error, reply.status == BrowserReply::Status::timedOut});
        } else if (const auto error = reply.result.find("errorText");
                   error != reply.result.end() && error->is_string() &&
                   !error->get<std::string>().empty()) {
            wait.set({false, error->get<std::string>(), false});
        }
    });
    auto outcome = wait.wait();
    unsubscribe(subscription);
    if (!outcome) {
        return {false, "no load event in time", true};
    }
    return *outcome;
}

// Runs the expression in the page and returns its result as JSON. A script exception gives a
// failed evaluation, just as a failed command does, with the exception's text as the error.
PageEvaluation BrowserPage::evaluate(const std::string& expression, bool awaitPromise,
                                     Clock::Duration limit) {
    const auto reply =
        call("Runtime.evaluate",
             {{"expression", expression}, {"awaitPromise", awaitPromise}, {"returnByValue", true}},
             limit);
    if (!reply.ok()) {
        return {false, nullptr, reply.error};
    }
    if (const auto exception = reply.result.find("exceptionDetails");
        exception != reply.result.end()) {
        std::string text = exception->value("text", std::string("exception"));
        // The description is more useful than the general text: for a thrown Error it holds the
        // message and stack. A thrown plain string has none, so the general text stays.
        if (const auto thrown = exception->find("exception");
            thrown != exception->end() && thrown->contains("description")) {
            text = (*thrown)["description"].is_string()
                       ? (*thrown)["description"].get<std::string>()
                       : text;
        }
        return {false, nullptr, text};
    }
    const auto result = reply.result.find("result");
    if (result == reply.result.end()) {
        return {true, nullptr, {}};
    }
    // Undefined has no "value" and becomes null, so callers can't tell it from a real null.
    // Infinity and NaN also end up as null, because the protocol sends them in another field.
    return {true, result->value("value", nlohmann::json()), {}};
}

// Width and height are in CSS pixels: 1280 by 720 with a factor of 2 renders 2560 by 1440 device
// pixels.
BrowserReply BrowserPage::setDeviceMetrics(int width, int height, double deviceScaleFactor) {
    return call("Emulation.setDeviceMetricsOverride", {{"width", width},
                                                       {"height", height},
                                                       {"deviceScaleFactor", deviceScaleFactor},
                                                       {"mobile", false}});
}

// Alpha 0 shows through only where the page paints no background of its own.
BrowserReply BrowserPage::setTransparentBackground() {
    return call("Emulation.setDefaultBackgroundColorOverride",
                {{"color", {{"r", 0}, {"g", 0}, {"b", 0}, {"a", 0}}}});
}

BrowserReply BrowserPage::startScreencast(int maxWidth, int maxHeight) {
    return call("Page.startScreencast", {{"format", "png"},
                                         {"everyNthFrame", 1},
                                         {"maxWidth", maxWidth},
                                         {"maxHeight", maxHeight}});
}

// The browser stops sending frames when too many stay unacknowledged. The "sessionId" here is the
// number that came with the frame, not this page's session. Since it doesn't wait, it may be
// called from an event handler.
void BrowserPage::acknowledgeFrame(int frameSessionId) {
    send("Page.screencastFrameAck", {{"sessionId", frameSessionId}});
}

BrowserReply BrowserPage::stopScreencast() {
    return call("Page.stopScreencast");
}

std::optional<std::vector<std::uint8_t>> BrowserPage::screenshot(Clock::Duration limit) {
    const auto reply =
        call("Page.captureScreenshot", {{"format", "png"}, {"fromSurface", true}}, limit);
    if (!reply.ok() || !reply.result.contains("data") || !reply.result["data"].is_string()) {
        return std::nullopt;
    }
    return decodeBase64(reply.result["data"].get<std::string>());
}

void BrowserPage::dispatchMouse(const MouseInput& input, Browser::ReplyHandler done) {
    nlohmann::json params = {
        {"type", mouseType(input.type)}, {"x", input.x},           {"y", input.y},
        {"modifiers", input.modifiers},  {"button", input.button}, {"buttons", input.buttons},
        {"clickCount", input.clickCount}};
    // The protocol expects the deltas with wheel events, so other types leave them out.
    if (input.type == MouseInput::Type::wheel) {
        params["deltaX"] = input.deltaX;
        params["deltaY"] = input.deltaY;
    }
    send("Input.dispatchMouseEvent", params, std::move(done));
}

// Closes windows this page opens, from the moment the browser reports them. Repeated calls keep
// the one subscription, as ids start at 1 and 0 means none, but send the discovery command again.
bool BrowserPage::closeOpenedWindows() {
    if (popupSubscription_ == 0) {
        Browser& browser = browser_;
        popupSubscription_ =
            browser_.subscribe([&browser, opener = targetId_](const BrowserEvent& event) {
                // Target discovery is switched on for the whole browser, so its events carry no
                // session id; the opener's id then picks out this page's windows.
                if (event.method != "Target.targetCreated" || !event.sessionId.empty()) {
                    return;
                }
                const auto info = event.params.find("targetInfo");
                if (info == event.params.end() || !info->is_object() ||
                    info->value("openerId", std::string()) != opener) {
                    return;
                }
                // This runs on the connection thread, where call() is refused, hence send().
                browser.send("Target.closeTarget",
                             {{"targetId", info->value("targetId", std::string())}});
            });
    }
    return browser_.call("Target.setDiscoverTargets", {{"discover", true}}).ok();
}

// Returns once the command is answered, without waiting for the page to load again.
BrowserReply BrowserPage::reload() {
    return call("Page.reload");
}

// Joins console arguments with spaces, taking the value, else the description, else the type. For
// example, console.log("a", 1, {}, undefined) gives "a 1 Object undefined". Missing or malformed
// arguments give an empty string.
std::string BrowserPage::consoleText(const nlohmann::json& params) {
    std::string text;
    const auto args = params.find("args");
    if (args == params.end() || !args->is_array()) {
        return text;
    }
    bool first = true;
    for (const auto& argument : *args) {
        if (!first) {
            text += ' ';
        }
        first = false;
        if (!argument.is_object()) {
            continue;
        }
        const auto value = argument.find("value");
        if (value != argument.end()) {
            // Strings are taken as they are, because dump() would put them in quotes and escape
            // them.
            text += value->is_string() ? value->get<std::string>() : value->dump();
        } else if (const auto description = argument.find("description");
                   description != argument.end() && description->is_string()) {
            text += description->get<std::string>();
        } else if (const auto type = argument.find("type");
                   type != argument.end() && type->is_string()) {
            text += type->get<std::string>();
        }
    }
    return text;
}

}  // namespace dorediz::platform
