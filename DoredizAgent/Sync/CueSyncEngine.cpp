// When the engine runs its passes: the long poll with its full pass and back-off, and the
// debounced push after local edits. Every wait is on the engine's clock; cancellation is
// never reported.
#include <algorithm>
#include <utility>

#include "DoredizAgent/Sync/CueSync.h"
#include "DoredizAgent/Sync/SyncNumber.h"
#include "platform/runtime/Sleep.h"
#include "platform/system/Uuid.h"

namespace dorediz::agent {

using namespace std::chrono_literals;
using platform::CancelToken;
using platform::Clock;
using platform::Task;

namespace {

constexpr Clock::Duration firstBackoff = 1s;
constexpr Clock::Duration longestBackoff = 60s;

Clock::Duration doubled(Clock::Duration delay) {
    return std::min(delay * 2, longestBackoff);
}

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::CancelledError&) {
        return true;
    } catch (...) {
    }
    return false;
}

JSONValue::Object changesRequest(std::int64_t since, bool wait) {
    JSONValue::Object request{{"op", JSONValue("changes")}, {"since", JSONValue(since)}};
    request.emplace(wait ? "wait" : "decks", JSONValue(true));
    return request;
}

}  // namespace

CueSync::~CueSync() {
    // The tasks see the engine gone at their next check; cancelling ends the ones that wait
    // for the network now. The waits between runs are the engine's timers and go with it.
    lifetime_.end();
    for (auto* source : {&loop_, &debounce_, &activePush_}) {
        if (*source) {
            (*source)->cancel();
        }
    }
}

void CueSync::start() {
    if (loop_) {
        return;
    }
    loop_.emplace();
    loopDelay_ = firstBackoff;
    heldDelay_ = firstBackoff;
    synced_ = false;
    cycleEndsWithSync_ = false;
    polled_.reset();
    const CancelToken token = loop_->token();
    runLoop(token);
}

void CueSync::stop() {
    loopTimer_.cancel();
    debounceTimer_.cancel();
    for (auto* source : {&loop_, &debounce_, &activePush_}) {
        if (*source) {
            (*source)->cancel();
            source->reset();
        }
    }
    activePushID_.reset();
    polled_.reset();
}

void CueSync::localChanged() {
    if (!loop_) {
        return;
    }
    const Clock::Duration delay =
        std::chrono::duration_cast<Clock::Duration>(debounceDelay);
    schedulePush(delay, /*restart=*/true);
}

void CueSync::schedulePush(Clock::Duration delay, bool restart) {
    if (!loop_) {
        return;
    }
    const Clock::TimePoint due = clock_->uptime() + delay;
    // A debounce whose time has come is pushing or waiting for the section: not pending.
    const bool pending =
        debounce_ && !debounce_->isCancelled() && debounceDue_ > clock_->uptime();
    if (!restart && pending && debounceDue_ <= due) {
        return;
    }
    if (debounce_) {
        debounce_->cancel();
    }
    debounce_.emplace();
    debounceDue_ = due;
    const CancelToken token = debounce_->token();
    debounceTimer_ = platform::MainTimer::after(delay, [this, token] { pushWhenFree(token); }, *clock_);
}

void CueSync::armFileWake() {
    if (!loop_ || fileBackoff_.empty()) {
        return;
    }
    const Date stamp = now ? now() : clock_->now();
    Date earliest = Date::max();
    for (const auto& [name, entry] : fileBackoff_) {
        earliest = std::min(earliest, entry.until);
    }
    const Clock::Duration wait = std::max(
        Clock::Duration::zero(), std::chrono::duration_cast<Clock::Duration>(earliest - stamp));
    schedulePush(wait, /*restart=*/false);
}

Task<void> CueSync::sync(CancelToken cancel) {
    const CancelToken token = cancel;
    // Named, not a temporary in the co_await: g++ 12 destroys such a temporary twice.
    std::function<Task<void>()> pass = [this, token] { return syncPass(token); };
    co_await guarded(pass, token);
}

Task<void> CueSync::syncPass(CancelToken cancel) {
    const platform::Lifetime::Guard alive = lifetime_.guard();
    co_await push(cancel);
    if (!alive) {
        throw platform::CancelledError();
    }
    JSONValue answer = co_await request(changesRequest(ledger_.since, false), cancel);
    if (!alive) {
        throw platform::CancelledError();
    }
    // Whether items were held back does not matter here: the loop asks again anyway.
    const bool again = co_await apply(std::move(answer), cancel);
    (void)again;
}

Task<void> CueSync::applyInto(JSONValue answer, bool& again, CancelToken cancel) {
    const bool result = co_await apply(std::move(answer), cancel);
    again = result;
}

bool CueSync::sectionFree() const {
    return !busy_ && (!canApply || canApply());
}

Task<void> CueSync::runLoop(CancelToken cancel) {
    const platform::Lifetime::Guard alive = lifetime_.guard();
    // A run that stopped when the engine stopped or went must not touch what a later start set.
    const auto ended = [&] { return !alive || cancel.isCancelled(); };
    for (;;) {
        if (ended()) {
            co_return;
        }
        std::optional<Clock::Duration> wait;
        std::exception_ptr failure;
        try {
            if ((!synced_ || polled_) && !sectionFree()) {
                wait = guardPoll;
            } else if (polled_) {
                const Polled polled = std::move(*polled_);
                polled_.reset();
                bool again = false;
                bool* againOut = &again;
                std::function<Task<void>()> pass = [this, body = polled.body, againOut, cancel] {
                    return applyInto(body, *againOut, cancel);
                };
                co_await guarded(pass, cancel);
                if (ended()) {
                    co_return;
                }
                if (again) {
                    // A failing full pass is run again before the next long poll (with the
                    // back-off), so a push it could not make is not left for the next edit.
                    wait = heldDelay_;
                    heldDelay_ = doubled(heldDelay_);
                    synced_ = false;
                    cycleEndsWithSync_ = true;
                } else {
                    heldDelay_ = firstBackoff;
                    if (polled.unseen) {
                        // Changes the counter counts but the answer did not carry: a full pass
                        // brings them (decks included).
                        synced_ = false;
                        cycleEndsWithSync_ = true;
                    } else {
                        loopDelay_ = firstBackoff;
                    }
                }
            } else if (!synced_) {
                co_await sync(cancel);
                if (ended()) {
                    co_return;
                }
                synced_ = true;
                if (std::exchange(cycleEndsWithSync_, false)) {
                    loopDelay_ = firstBackoff;
                }
            } else {
                const CueSyncTransport::Answer answer =
                    co_await send(changesRequest(ledger_.since, true), cancel);
                if (ended()) {
                    co_return;
                }
                if (answer.status != 200) {
                    throw CueSyncError::http(answer.status, failureMessage(answer.body));
                }
                const JSONValue& body = answer.body;
                // A library may leave decks out of held answers; their counter still passes them.
                const std::int64_t sinceBefore = ledger_.since;
                if (body.object() && body.member("decks")) {
                    heldAnswersCarryDecks_ = true;
                }
                const bool unseen = !heldAnswersCarryDecks_ && body.object() &&
                                    SyncNumber::of(body, "rev").or_(sinceBefore) > sinceBefore;
                polled_ = Polled{body, unseen};
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (ended() || isCancellation(failure)) {
                co_return;
            }
            cycleEndsWithSync_ = false;
            report(failure);
            if (ended()) {
                co_return;  // the report stopped the engine, or let it go
            }
            wait = loopDelay_;
            loopDelay_ = doubled(loopDelay_);
        }
        if (wait) {
            // The run ends here; the engine's own timer starts the next one, so a wait leaves
            // no task suspended and goes with the engine.
            loopTimer_ = platform::MainTimer::after(*wait, [this, cancel] { runLoop(cancel); }, *clock_);
            co_return;
        }
    }
}

void CueSync::pushWhenFree(CancelToken cancel) {
    if (cancel.isCancelled() || !loop_) {
        return;
    }
    if (!sectionFree()) {
        debounceTimer_ = platform::MainTimer::after(guardPoll, [this, cancel] { pushWhenFree(cancel); }, *clock_);
        return;
    }
    busy_ = true;
    const std::string id = platform::makeUuid();
    activePushID_ = id;
    activePush_.emplace();
    const CancelToken pushToken = activePush_->token();
    runPush(id, pushToken);
}

Task<void> CueSync::runPush(std::string idParameter, CancelToken cancel) {
    const platform::Lifetime::Guard alive = lifetime_.guard();
    const std::string id = idParameter;
    if (!alive) {
        co_return;
    }
    std::exception_ptr failure;
    if (!cancel.isCancelled()) {
        try {
            reportLedgerProblem();
            co_await push(cancel);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!alive) {
        co_return;
    }
    busy_ = false;
    if (activePushID_ == id) {
        activePush_.reset();
        activePushID_.reset();
    }
    if (cancel.isCancelled() || (failure && isCancellation(failure))) {
        co_return;
    }
    if (failure) {
        report(failure);
        // Otherwise the edit would wait for the next local change.
        const Clock::Duration retry = pushRetryDelay_;
        pushRetryDelay_ = doubled(pushRetryDelay_);
        schedulePush(retry, /*restart=*/false);
    } else {
        pushRetryDelay_ = firstBackoff;
    }
}

}  // namespace dorediz::agent
