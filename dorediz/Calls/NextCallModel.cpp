/*
 * Connects the calendar, the reminder and the interview to the app and the agent, and keeps the
 * two stored lists: prepared material and calls added by hand. The constructor loads the lists and
 * hands the parts callbacks that check a lifetime guard before they touch the model. Changes to a
 * list go through an observable value and are then saved under its key. When a call starts,
 * offerForCall() may put up one offer, which showOffer(), closeOffer() or a timer ends, and
 * callTick() notes which material was on camera.
 */
#include "dorediz/Calls/NextCallModel.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "dorediz/Calls/CallInterviewModel.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Telemetry/TelemetryEvent.h"
#include "platform/system/Defaults.h"

namespace dorediz::calls {

namespace events = ::dorediz::Telemetry;

namespace {

std::string kindText(const PreparedCall& record) {
    return std::string(NextCallMaterial::rawValue(record.kind));
}

std::string sourceText(const PreparedCall& record) {
    return std::string(agent::NextCallSources::rawValue(record.source));
}

// Whole hours from `from` to `to`, truncated; 0 when `to` is not later.
std::int64_t wholeHours(NextCallModel::Date from, NextCallModel::Date to) {
    // 26 hours and 40 minutes give 26.
    if (to <= from) {
        return 0;
    }
    return std::chrono::duration_cast<std::chrono::hours>(to - from).count();
}

}  // namespace

std::string_view NextCallModel::rawValue(Place place) {
    return place == Place::tour ? "tour" : "home";
}

// A clock or defaults brought by the environment win over the app's. mark_ is filled from clock_,
// so clock_ must stay declared before it in the class, because members are initialised in that
// order.
NextCallModel::NextCallModel(model::AppModel& app, session::AgentSession& agent, Environment environment)
    : app_(app),
      agent_(agent),
      clock_(environment.calendar.clock ? *environment.calendar.clock : app.clock()),
      defaults_(environment.calendar.defaults ? *environment.calendar.defaults : app.defaults()),
      microphone_(environment.microphone),
      pasteboard_(environment.pasteboard),
      mark_(clock_.now()) {
    // Callbacks capture the guard beside `this` and test it first, since a part or a timer could
    // still call while the model is going away.
    const platform::Lifetime::Guard guard = lifetime_.guard();
    const auto report = [this, guard](const events::Event& event) {
        if (guard) {
            send(event);
        }
    };
    // 2. The calendar asks the account service for a valid sign-in at each request.
    environment.calendar.clock = &clock_;
    environment.calendar.defaults = &defaults_;
    environment.calendar.tokenProvider = app.accountService().tokenProvider();
    calendar_ = std::make_unique<CalendarConnect>(std::move(environment.calendar));
    calendar_->report = report;
    // Unlike the calendar, which gets the model's clock and defaults in any case, the reminder
    // keeps its own when the environment brings them.
    if (!environment.reminder.clock) {
        environment.reminder.clock = &clock_;
    }
    if (!environment.reminder.defaults) {
        environment.reminder.defaults = &defaults_;
    }
    reminder_ = std::make_unique<CallReminder>(std::move(environment.reminder));
    reminder_->report = report;

    // 3, 4. Only what is still of use; the filtered lists are written at the next store.
    const Date at = now();
    std::vector<PreparedCall> ready = stored<PreparedCall>(defaults_, PreparedCall::readyKey);
    std::erase_if(ready, [&](const PreparedCall& record) { return record.isOver(at); });
    prepared.set(std::move(ready));
    std::vector<UpcomingCall> calls = stored<UpcomingCall>(defaults_, UpcomingCall::addedKey);
    // A call that ends at this very moment is already over.
    std::erase_if(calls, [&](const UpcomingCall& call) { return call.end <= at; });
    added.set(std::move(calls));

    // 5.
    calendar_->prepared = [this, guard] { return guard ? prepared() : std::vector<PreparedCall>{}; };
    // Reads the rows anew at each request, so calls from the calendar and those added by hand both
    // count. Rows of material without a call are skipped.
    reminder_->calls = [this, guard] {
        std::vector<UpcomingCall> out;
        if (!guard) {
            return out;
        }
        for (const agent::CallList::Row& row : rows(now())) {
            if (row.call) {
                out.push_back(*row.call);
            }
        }
        return out;
    };
    reminder_->ready = [this, guard](const UpcomingCall& call) -> std::optional<std::string> {
        if (!guard) {
            return std::nullopt;
        }
        // A record alone isn't enough: if its cue or deck has been deleted, item() finds no name
        // and the call counts as having nothing ready.
        const std::optional<PreparedCall> record = readyItem(call);
        return record ? item(*record) : std::nullopt;
    };
    // The reminder's checks also drive the calendar's unattended refresh, but only while a user is
    // signed in.
    reminder_->onCheck = [this, guard] {
        if (guard && signedInWithUser()) {
            calendar_->refreshUnattended();
        }
    };
    calendar_->onCalls = [this, guard](const std::vector<UpcomingCall>& calls, const std::set<std::string>& off) {
        if (guard) {
            follow(calls, off);
        }
    };
    reminder_->onJoin = [this, guard](const UpcomingCall& joinedCall) {
        if (guard) {
            joined(joinedCall);
        }
    };
    reminder_->onOpen = [this, guard](const UpcomingCall& openedCall) {
        if (guard) {
            reminderOpened(openedCall);
        }
    };

    // 6. The first delivery is the count so far, not an activation.
    auto seen = std::make_shared<std::optional<int>>();
    // The count sits behind a shared pointer, so copies of the callback share it. If the first
    // delivery is 3, nothing happens; a later 4 refreshes the calendar.
    cancellables_.push_back(app.becameActive.subscribe([this, guard, seen](int count) {
        const bool first = !seen->has_value();
        *seen = count;
        if (!first && guard) {
            refreshCalendar();
        }
    }));
}

NextCallModel::~NextCallModel() {
    // Ended first, so that a callback arriving during the rest of the teardown finds its guard
    // false.
    lifetime_.end();
    offerTask_.cancel();
    watch_.cancel();
    cancellables_.clear();
}

void NextCallModel::send(const events::Event& event) {
    app_.sendEvent(event);
}

bool NextCallModel::signedInWithUser() const {
    const model::AccountState& account = app_.account();
    // Being signed in isn't enough on its own; the user must be known as well.
    return account.kind == model::AccountState::Kind::signedIn && account.user.has_value();
}

// Makes the interview on first use and returns the same one afterwards. Its hooks lead back into
// the guide: the last answer hands over to the studio, finished cards are settled or kept, and an
// unneeded call returns to the choices.
CallInterviewModel& NextCallModel::interview() {
    if (!interview_) {
        const platform::Lifetime::Guard guard = lifetime_.guard();
        CallInterviewModel::Hooks hooks;
        hooks.from = [this, guard] {
            if (!guard) {
                return CallInterviewModel::From{"home", false};
            }
            return CallInterviewModel::From{std::string(rawValue(place_)), call().has_value()};
        };
        hooks.isLooking = [this, guard] {
            if (!guard || !windowShown()) {
                return false;
            }
            const model::OnboardingStage at = stage();
            // The user is looking if the window is shown and either onboarding is at this step or
            // the preparation is open on the home page.
            return at == model::OnboardingStage::nextCall ||
                   (isOpen() && at == model::OnboardingStage::done && app_.page() == model::AppPage::home);
        };
        // Wraps a member function without arguments in the lifetime check. onLastAnswer is written
        // out because it passes a phase.
        const auto hook = [this, guard](void (NextCallModel::*step)()) {
            return [this, guard, step] {
                if (guard) {
                    (this->*step)();
                }
            };
        };
        hooks.onLastAnswer = [this, guard] {
            if (guard) {
                handOver({Guide::Phase::Kind::working, std::string(finishingCards)});
            }
        };
        hooks.onFinished = hook(&NextCallModel::interviewFinished);
        hooks.onCards = hook(&NextCallModel::interviewMade);
        hooks.onNothing = hook(&NextCallModel::pickAnother);
        interview_ = std::make_unique<CallInterviewModel>(app_, agent_, std::move(hooks), microphone_);
    }
    return *interview_;
}

bool NextCallModel::preparing() const {
    // A guide that was closed while the agent works still counts as preparing.
    return guide().has_value() || (interview_ && interview_->isOn());
}

// --- Stored lists.

template <typename Record>
void NextCallModel::store(const std::vector<Record>& list, std::string_view key) {
    try {
        Record::save(defaults_, list, key);
    } catch (const std::exception&) {
        // Stale data would come back at the next launch.
        defaults_.remove(key);
    }
}

template <typename Record>
std::vector<Record> NextCallModel::stored(const platform::Defaults& defaults, std::string_view key) {
    return Record::load(defaults, key);
}

// --- Rows and the calendar.

std::vector<agent::CallList::Row> NextCallModel::rows(Date at) const {
    // Records whose cue or deck is gone are left out of the rows but stay in the stored list.
    std::vector<PreparedCall> live;
    for (const PreparedCall& record : prepared()) {
        if (item(record)) {
            live.push_back(record);
        }
    }
    return agent::CallList::rows(calendar_->calls(), added(), live, at);
}

void NextCallModel::refreshCalendar() {
    if (signedInWithUser()) {
        calendar_->refresh(false);
    }
}

// --- Calls added by hand.

void NextCallModel::setCall(Date start, const std::optional<std::string>& link, const PreparedCall& record) {
    // 1. An empty title becomes the default one.
    const UpcomingCall made = UpcomingCall::added(item(record).value_or(std::string()), start, link);
    // 2.
    add(made);
    // 3.
    std::vector<PreparedCall> ready = prepared();
    // The untied record goes first, so that adding() below starts from a list without it and the
    // material isn't listed once with and once without the call.
    std::erase(ready, record);
    prepared.set(ready);
    store(prepared(), PreparedCall::readyKey);
    // 4.
    PreparedCall tied = record;
    // A copy in which only the call differs; source, item and preparation time stay as they were.
    tied.call = made;
    prepared.set(agent::CallList::adding(tied, ready));
    store(prepared(), PreparedCall::readyKey);
    // 5.
    if (guide() && guide()->made && guide()->made->itemID == record.itemID) {
        // A guide still showing this material takes over the new call, or it would go on
        // displaying the old state.
        Guide next = *guide();
        next.call = made;
        next.made = tied;
        guide.set(std::move(next));
    }
    // 6.
    send(events::NextCallPicked{"by_hand", static_cast<events::Integer>(calendar_->calls().size()),
                                wholeHours(now(), start), "ready"});
}

void NextCallModel::removeAdded(const UpcomingCall& call) {
    std::vector<UpcomingCall> calls = added();
    // Matched by id, so a copy whose other fields differ still removes the call.
    std::erase_if(calls, [&](const UpcomingCall& c) { return c.id == call.id; });
    added.set(std::move(calls));
    store(added(), UpcomingCall::addedKey);
    // The material stays in the library; only its record goes.
    if (const std::optional<PreparedCall> record = readyItem(call)) {
        drop(*record);
    }
    reminder_->check();
}

void NextCallModel::add(const UpcomingCall& call) {
    std::vector<UpcomingCall> calls = added();
    calls.push_back(call);
    added.set(std::move(calls));
    store(added(), UpcomingCall::addedKey);
    reminder_->check();
}

// Forgets all preparation. Following stops first, so no poll acts on half-cleared state, and the
// empty lists are saved too, so that the next launch doesn't load the old ones.
void NextCallModel::clear() {
    stop();
    practiceAnswer.set(std::nullopt);
    interview().end("left");
    endOffer();
    isOpen.set(false);
    guide.set(std::nullopt);
    prepared.set({});
    store(prepared(), PreparedCall::readyKey);
    added.set({});
    store(added(), UpcomingCall::addedKey);
    reminder_->check();
}

// --- Lookups.

std::optional<std::string> NextCallModel::item(const PreparedCall& record) const {
    if (record.kind == PreparedCall::Kind::deck) {
        for (const agent::Deck& deck : agent_.published.decks()) {
            if (deck.id == record.itemID) {
                return deck.name;
            }
        }
        return std::nullopt;
    }
    for (const agent::CueRecord& cue : agent_.published.cues()) {
        if (cue.id == record.itemID) {
            return cue.name;
        }
    }
    return std::nullopt;
}

// Finds the first record tied to the call's id. It doesn't check that the material still exists;
// callers that want to use it ask item() as well, while removeAdded() drops the record either way.
std::optional<PreparedCall> NextCallModel::readyItem(const UpcomingCall& call) const {
    for (const PreparedCall& record : prepared()) {
        if (record.call && record.call->id == call.id) {
            return record;
        }
    }
    return std::nullopt;
}

bool NextCallModel::isOnCamera(const PreparedCall& record) const {
    if (record.kind == PreparedCall::Kind::cue) {
        return agent_.published.onCamera().count(record.itemID) > 0;
    }
    const std::optional<agent::SlideOnCamera>& slide = agent_.published.slide();
    // For a deck, any of its slides on camera counts.
    return slide && slide->deck == record.itemID;
}

// Returns a copy of the deck, and nothing for a cue or a deleted deck.
std::optional<agent::Deck> NextCallModel::deck(const NextCallMaterial& material) const {
    if (material.kind != NextCallMaterial::Kind::deck) {
        return std::nullopt;
    }
    for (const agent::Deck& deck : agent_.published.decks()) {
        if (deck.id == material.id) {
            return deck;
        }
    }
    return std::nullopt;
}

void NextCallModel::drop(const PreparedCall& record) {
    std::vector<PreparedCall> ready = prepared();
    std::erase(ready, record);
    prepared.set(std::move(ready));
    store(prepared(), PreparedCall::readyKey);
}

// --- The call-start offer.

void NextCallModel::reportOffer(const std::string& step, const PreparedCall& record) {
    send(events::NextCallOffer{step, sourceText(record), kindText(record), record.call.has_value()});
}

// Puts up an offer for prepared material as a call starts and returns true if it did. It returns
// false when an offer is already up, when nothing suitable is left, or when the chosen material is
// on camera already.
bool NextCallModel::offerForCall(const std::optional<std::string>& mirroring) {
    if (offer()) {
        return false;
    }
    std::vector<PreparedCall> existing;
    for (const PreparedCall& record : prepared()) {
        // Deleted material is sorted out before the pick, so it can't take the place of something
        // that still exists.
        if (item(record)) {
            existing.push_back(record);
        }
    }
    const std::optional<PreparedCall> picked = agent::CallOffer::pick(existing, now());
    if (!picked) {
        return false;
    }
    const std::optional<std::string> name = item(*picked);
    if (!name || isOnCamera(*picked)) {
        return false;
    }
    offer.set(Offer{*picked, *name, mirroring});
    reportOffer("shown", *picked);
    offerTask_.cancel();
    const platform::Lifetime::Guard guard = lifetime_.guard();
    // An offer nobody answers goes away by itself, without a "closed" event.
    offerTask_ = platform::MainTimer::after(
        offerLasts,
        [this, guard] {
            if (guard) {
                endOffer();
            }
        },
        clock_);
    return true;
}

void NextCallModel::showOffer() {
    if (!offer()) {
        return;
    }
    // Copied before endOffer(), which clears the offer it comes from.
    const PreparedCall record = offer()->item;
    endOffer();
    if (!item(record)) {
        return;
    }
    reportOffer("showed", record);
    // With the overlay off the material would be chosen but not seen, so it is switched on, saved
    // and applied first.
    if (!app_.config().overlayEnabled) {
        core::ControlConfig next = app_.config();
        next.overlayEnabled = true;
        app_.config.set(std::move(next));
        app_.scheduleSave();
        app_.reconcileOverlaySurfaces();
    }
    if (record.kind == PreparedCall::Kind::cue) {
        agent_.setVisible(record.itemID, true);
        return;
    }
    const std::optional<agent::Deck> shown = deck(record.material());
    if (!shown) {
        return;
    }
    // toggleDeck() is called only for a deck that isn't open yet; an already open one goes
    // straight to its first slide.
    if (agent_.openDeckID() != shown->id) {
        agent_.toggleDeck(shown->id);
    }
    agent_.goToSlide(shown->firstSlide(), model::AgentSession::SlideVia::click);
    // Unfolds the widget only when there is more than one slide to move through; a single slide
    // needs no paging.
    if (shown->slides.size() > 1 && app_.widgetShowing() && app_.widgetFolded()) {
        app_.setWidgetFolded(false, model::WidgetOpenSource::offer);
    }
}

void NextCallModel::closeOffer() {
    if (!offer()) {
        return;
    }
    // Reported while the offer is still there to describe.
    reportOffer("closed", offer()->item);
    endOffer();
}

void NextCallModel::endOffer() {
    offerTask_.cancel();
    if (offer()) {
        offer.set(std::nullopt);
    }
}

// --- The call tick.

void NextCallModel::callTick(Date callStart, bool real) {
    // 1. A call is known by its start.
    if (!seenInCall_ || seenInCall_->call != callStart) {
        // A different start means a new call: the set of seen items begins empty and the reminder
        // is told once. Later ticks with the same start keep the set.
        seenInCall_ = SeenInCall{callStart, {}};
        reminder_->callStarted();
    }
    // 2.
    if (offer() && (isOnCamera(offer()->item) || !item(offer()->item))) {
        // The offer has no more use once its material is on camera or has been deleted.
        endOffer();
    }
    // 3.
    for (const PreparedCall& record : prepared()) {
        // Collected on every tick, real or not, so material seen before the call counts as real is
        // still marked once it does.
        if (!record.shown && isOnCamera(record)) {
            seenInCall_->items.insert(record.itemID);
        }
    }
    // 4. Only a real call marks material shown.
    if (!real) {
        return;
    }
    const auto seen = [&](const PreparedCall& record) {
        return !record.shown && seenInCall_->items.count(record.itemID) > 0;
    };
    // Most ticks have nothing new to mark; leaving here saves publishing and storing the same list
    // again.
    if (std::none_of(prepared().begin(), prepared().end(), seen)) {
        return;
    }
    std::vector<PreparedCall> next = prepared();
    const Date at = now();
    for (PreparedCall& record : next) {
        if (seen(record)) {
            // Marked records no longer pass seen(), so the event is sent once for each.
            record.shown = true;
            send(events::NextCallShown{sourceText(record), kindText(record), record.call.has_value(),
                                       wholeHours(record.preparedAt, at)});
        }
    }
    prepared.set(std::move(next));
    store(prepared(), PreparedCall::readyKey);
}

}  // namespace dorediz::calls
