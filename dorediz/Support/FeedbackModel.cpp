/*
 * Keeps a signed-in user's feedback conversation, and an admin's inbox of such threads, in step
 * with one backend endpoint that takes JSON operations. Signing in starts a status loop and
 * opening the panel a poll loop; both run through repeat, and every request goes through post,
 * which gets a token, sends and checks the answer. Decoders turn answers into messages and
 * threads, which are then set as the panel's values. The model can go while a coroutine waits, so
 * each one tests a lifetime guard after an await before it touches members again.
 */
#include "dorediz/Support/FeedbackModel.h"

#include <QNetworkAccessManager>

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <limits>

#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Transport/HTTP.h"
#include "dorediz/Account/AccountError.h"
#include "dorediz/Account/DoredizBackend.h"
#include "dorediz/Telemetry/TelemetryEvent.h"
#include "platform/runtime/Sleep.h"
#include "platform/system/Iso8601.h"
#include "platform/system/Log.h"

namespace dorediz::support {

namespace {

using Json = FeedbackModel::Json;

const platform::Log& feedbackLog() {
    static const platform::Log log("com.revudizer.dorediz", "feedback");
    return log;
}

std::string describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

// A member of `object` when it has that type, else none.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    // The pointer leads into `object` and is valid only while that lives unchanged.
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> stringMember(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value && value->is_string() ? std::optional(value->get<std::string>()) : std::nullopt;
}

bool boolMember(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value && value->is_boolean() && value->get<bool>();
}

// The backend's count as given; a negative or missing one is none unread.
std::int64_t unreadCount(const Json* count) {
    // Unsigned values are taken first because one above the int64 maximum would turn negative in
    // the cast; it is capped there instead. So 7 gives 7, -2 gives 0, and a fraction such as 1.5
    // also gives 0.
    if (count && count->is_number_unsigned()) {
        return static_cast<std::int64_t>(
            std::min<std::uint64_t>(count->get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()));
    }
    return count && count->is_number_integer() ? std::max<std::int64_t>(count->get<std::int64_t>(), 0) : 0;
}

// Any other name gives none. For a message that drops the whole entry, for a thread it only leaves
// lastFrom empty.
std::optional<FeedbackModel::Sender> sender(const Json* value) {
    if (value && value->is_string()) {
        const std::string& text = value->get_ref<const std::string&>();
        if (text == "user") {
            return FeedbackModel::Sender::user;
        }
        if (text == "vuda") {
            return FeedbackModel::Sender::vuda;
        }
    }
    return std::nullopt;
}

// One context member as the admin reads it: booleans as words, numbers in decimal, strings
// as they are, anything else as its JSON text.
std::string contextValue(const Json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? "true" : "false";
    }
    // The replace handler puts a substitute character for bytes that are not UTF-8, where the
    // default one would throw and lose the whole message over one context value.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// An element that `decode` rejects is left out and the rest keep their order, so one malformed
// entry does not cost the list. A missing key or a value that is not an array gives an empty list,
// not an error.
template <typename T, typename Decode>
std::vector<T> decodedList(const Json& answer, const char* key, Decode decode) {
    std::vector<T> out;
    const Json* list = member(answer, key);
    if (!list || !list->is_array()) {
        return out;
    }
    out.reserve(list->size());
    for (const Json& element : *list) {
        if (std::optional<T> item = decode(element)) {
            out.push_back(std::move(*item));
        }
    }
    return out;
}

// A request of the operation `op`, to which members are added.
Json request(const char* op) {
    Json out = Json::object();
    out["op"] = op;
    return out;
}

}  // namespace

FeedbackModel::Flag FeedbackModel::Flag::of(std::optional<std::string> turn, std::string entryID,
                                            std::string_view text) {
    return Flag{std::move(turn), std::move(entryID), std::string(text::prefixCharacters(text, excerptCharacters))};
}

const QUrl& FeedbackModel::bookingURL() {
    return account::DoredizBackend::shared().bookingPage();
}

// `defaults` is dereferenced without a fallback and must be set, while an absent clock or empty
// origin falls back to the shared one. The clock, defaults and network are borrowed and have to
// outlive the model.
FeedbackModel::FeedbackModel(Environment environment)
    : clock_(environment.clock ? *environment.clock : platform::Clock::system()),
      defaults_(*environment.defaults),
      network_(environment.network),
      log_(std::move(environment.log)),
      statusEvery_(environment.statusInterval) {
    const QUrl origin = environment.signInOrigin.isEmpty() ? account::DoredizBackend::shared().signInOrigin()
                                                           : environment.signInOrigin;
    QString base = origin.toString(QUrl::FullyEncoded);
    // The path added below begins with a slash, so an origin ending in one or several slashes
    // still gives the same endpoint.
    while (base.endsWith('/')) {
        base.chop(1);
    }
    endpoint_ = QUrl(base + "/api/feedback");
    context = [] { return model::Properties::object(); };
    onReply = [](const std::string&, const std::string&) {};
}

FeedbackModel::~FeedbackModel() {
    // The lifetime ends before the cancel, so a coroutine that the cancel wakes already finds its
    // guard false and leaves the members alone.
    lifetime_.end();
    requests_.cancel();
    stop(statusLoop_);
    stop(pollLoop_);
}

void FeedbackModel::logError(const std::string& line) const {
    if (log_) {
        log_(line);
    } else {
        feedbackLog().error("{}", line);
    }
}

// Holds a running task until it is done. Finished ones are swept out on the next call, so the list
// stays about as long as the number of tasks in flight.
void FeedbackModel::keep(platform::Task<void> task) {
    std::erase_if(tasks_, [](const platform::Task<void>& t) { return t.isReady(); });
    if (!task.isReady()) {
        tasks_.push_back(std::move(task));
    }
}

// --- Sign-in, the panel and the loops.

void FeedbackModel::setSignedIn(bool value) {
    // A repeated value changes nothing; in particular a second `true` does not restart the loop or
    // send another status request.
    if (value == signedIn_) {
        return;
    }
    signedIn_ = value;
    stop(statusLoop_);
    if (!value) {
        // Signing out also ends the polling and clears what the account left behind, so the next
        // one does not start with its messages, inbox or admin rights.
        close();
        isAdmin.set(false);
        unread.set(0);
        messages.set({});
        inbox.set({});
        openThread.set(std::nullopt);
        loaded.set(false);
        lastStatus_.reset();
        return;
    }
    start(statusLoop_, statusEvery_, [this] { return refreshStatus(true); });
}

// Stops an earlier run first, so one slot never holds two loops. Starting again is also how a
// fresh run is had at once instead of after the interval.
void FeedbackModel::start(std::optional<Loop>& loop, platform::Clock::Duration interval,
                          std::function<platform::Task<void>()> step) {
    stop(loop);
    loop.emplace();
    keep(repeat(*loop, interval, std::move(step)));
}

void FeedbackModel::stop(std::optional<Loop>& loop) {
    if (loop) {
        // The cancel comes before the reset because a suspended repeat holds a reference to this
        // Loop. It checks its token, which outlives the Loop, before it uses that reference again.
        loop->cancel.cancel();
        loop.reset();
    }
}

// Runs `step` now and again `interval` after each run ends, until the loop is stopped or the
// model goes. Between runs nothing waits but the loop's timer, which is freed with the loop
// even when no event loop runs after it (the app's exit).
platform::Task<void> FeedbackModel::repeat(Loop& loop, platform::Clock::Duration interval,
                                           std::function<platform::Task<void>()> step) {
    const platform::Lifetime::Guard guard = lifetime_.guard();
    const platform::CancelToken token = loop.cancel.token();
    co_await step();
    if (!guard || token.isCancelled()) {
        co_return;  // `loop` may be gone
    }
    // The interval counts from the end of a step, so runs never overlap: with a 5 second interval
    // and a 2 second step, starts are 7 seconds apart. Each round is a new coroutine, kept by
    // keep.
    loop.timer = platform::MainTimer::after(
        interval, [this, &loop, interval, step = std::move(step)] { keep(repeat(loop, interval, step)); },
        clock_);
}

void FeedbackModel::open(std::optional<Flag> given) {
    // An admin never carries a flag, so an admin's message goes out with "toolbar" as its source.
    flag.set(isAdmin() ? std::nullopt : std::move(given));
    error.set(std::nullopt);
    isOpen.set(true);
    // A counter rather than a switch: each request is a new value, so it is seen as a change even
    // when the panel is already open.
    focusRequest.set(focusRequest() + 1);
    start(pollLoop_, reloadInterval, [this] { return reload(); });
}

void FeedbackModel::close() {
    isOpen.set(false);
    flag.set(std::nullopt);
    stop(pollLoop_);
}

platform::Task<void> FeedbackModel::appBecameActive() {
    // An open panel is left out here, since its poll loop already reloads the conversation.
    if (signedIn_ && !isOpen()) {
        co_await refreshStatus(false);
    }
}

platform::Task<void> FeedbackModel::refreshStatus(bool force) {
    if (!signedIn_) {
        co_return;
    }
    const Time now = clock_.now();
    // Only unforced calls respect the gap, but forced ones move its start too, so an activation
    // right after a turn of the loop sends nothing.
    if (!force && lastStatus_ && now - *lastStatus_ < activationGap) {
        co_return;
    }
    // Set before the request, so a second activation during the wait is held back as well, and a
    // failed attempt counts like a good one.
    lastStatus_ = now;
    const platform::Lifetime::Guard guard = lifetime_.guard();
    Json answer;
    try {
        answer = co_await post(request("status"));
    } catch (...) {
        co_return;  // the next turn of the loop is the retry
    }
    if (!guard) {
        co_return;
    }
    isAdmin.set(boolMember(answer, "admin"));
    const Json* count = member(answer, "unread");
    unread.set(unreadCount(count));
    // Judged after the answer is in, not when it was asked for: a panel opened meanwhile
    // suppresses the notice. Both text and time must be strings, else the reply is passed over.
    if (!isOpen()) {
        if (const Json* reply = member(answer, "reply"); reply && reply->is_object()) {
            const std::optional<std::string> text = stringMember(*reply, "text");
            const std::optional<std::string> at = stringMember(*reply, "at");
            if (text && at && onReply) {
                onReply(*text, *at);
            }
        }
    }
}

// --- The greeting.

void FeedbackModel::greetOnce() {
    if (!signedIn_ || isAdmin() || defaults_.getBool("feedback.greeted").value_or(false)) {
        return;
    }
    // Marked before the request goes out so that a second call during the wait sends no second
    // greeting. greet takes the mark back if the request fails, which lets a later call try again.
    defaults_.set("feedback.greeted", true);
    keep(greet());
}

platform::Task<void> FeedbackModel::greet() {
    const platform::Lifetime::Guard guard = lifetime_.guard();
    std::exception_ptr failure;
    try {
        const Json answer = co_await post(request("greet"));
        // An answer without a true "greeted" is no failure: the mark stays and no further greeting
        // is asked for. A true one refreshes the status at once, past the gap.
        if (guard && boolMember(answer, "greeted")) {
            co_await refreshStatus(true);
        }
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (guard) {
        defaults_.set("feedback.greeted", false);
        logError("Feedback greeting failed: " + describe(failure));
    }
}

// --- The conversation.

platform::Task<void> FeedbackModel::reload() {
    if (!signedIn_) {
        co_return;
    }
    const platform::Lifetime::Guard guard = lifetime_.guard();
    std::exception_ptr failure;
    try {
        // An admin with no thread open loads just the inbox. loadInbox then opens the first
        // thread, which starts another reload; that one finds a thread open, fetches its messages
        // and loads the inbox again without opening anything.
        if (isAdmin() && !openThread()) {
            co_await loadInbox();
            co_return;
        }
        const std::optional<std::string> uid =
            openThread() ? std::optional(openThread()->id) : std::nullopt;
        Json ask = request("thread");
        if (isAdmin() && uid) {
            ask["uid"] = *uid;
        }
        // Remembered to spot a send that finishes during the wait. If added_ is 3 here and 4 when
        // the answer comes, the answer may lack the new message and is dropped; the next poll
        // brings the full list.
        const std::uint64_t addedBefore = added_;
        const Json answer = co_await post(std::move(ask));
        if (!guard) {
            co_return;
        }
        std::vector<Message> decoded = messagesIn(answer);
        const std::optional<std::string> now = openThread() ? std::optional(openThread()->id) : std::nullopt;
        // The thread must still be the one asked for, or a late answer would show one person's
        // messages under another. An unchanged list is not set again.
        if (now == uid && added_ == addedBefore && decoded != messages()) {
            messages.set(std::move(decoded));
        }
        if (!isAdmin()) {
            // For a user, a loaded conversation counts as read. An admin's count comes from the
            // inbox instead.
            unread.set(0);
            loaded.set(true);
        } else {
            co_await loadInbox();
        }
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (guard) {
        logError("Feedback reload failed: " + describe(failure));
        // Also set after a failure: it says that a first attempt has ended, not that there is
        // anything to show.
        loaded.set(true);
    }
}

platform::Task<void> FeedbackModel::loadInbox() {
    const platform::Lifetime::Guard guard = lifetime_.guard();
    const Json answer = co_await post(request("inbox"));
    if (!guard) {
        co_return;
    }
    std::vector<Thread> threads = threadsIn(answer);
    // Counted before the move below takes the list away. Here the number is of threads marked
    // unread, not of messages.
    const auto marked = static_cast<std::int64_t>(
        std::count_if(threads.begin(), threads.end(), [](const Thread& t) { return t.unread; }));
    inbox.set(std::move(threads));
    unread.set(marked);
    if (!openThread() && !inbox().empty()) {
        openInboxThread(inbox().front());
    }
    loaded.set(true);
}

void FeedbackModel::openInboxThread(const Thread& given) {
    if (openThread() && openThread()->id == given.id) {
        return;
    }
    openThread.set(given);
    // Emptied at once so the previous thread's messages do not stand under the new name while the
    // reload runs.
    messages.set({});
    focusRequest.set(focusRequest() + 1);
    keep(reload());
}

platform::Task<bool> FeedbackModel::send(std::string text) {
    const std::string body(text::trimmed(text));
    // One message at a time: blank text or a send still under way returns false without an error
    // shown, and the caller can keep the draft.
    if (body.empty() || sending()) {
        co_return false;
    }
    sending.set(true);
    error.set(std::nullopt);
    const platform::Lifetime::Guard guard = lifetime_.guard();
    // Admin state, flag and source are read once before the wait, so the request and the report
    // after it agree even if they change meanwhile.
    const bool admin = isAdmin();
    const std::optional<Flag> about = flag();
    const std::string source = about ? "flag" : "toolbar";
    Json ask = request("send");
    ask["text"] = body;
    // An admin's reply names the thread's user and carries no context. Everything else takes the
    // other branch, including an admin's message with no thread open.
    if (admin && openThread()) {
        ask["uid"] = openThread()->id;
    } else {
        Json snapshot = context ? context() : Json::object();
        // The hook may return anything, but keys are added below, and indexing a JSON array or
        // number by name throws.
        if (!snapshot.is_object()) {
            snapshot = Json::object();
        }
        // Written after the hook's members, so these keys win over equal ones from it.
        snapshot["source"] = source;
        if (about) {
            snapshot["entry"] = about->entryID;
            snapshot["excerpt"] = about->excerpt;
            if (about->turn) {
                snapshot["turn"] = *about->turn;
            }
        }
        ask["context"] = std::move(snapshot);
    }
    std::exception_ptr failure;
    try {
        const Json answer = co_await post(std::move(ask));
        if (!guard) {
            co_return false;
        }
        // The stored message is shown as the backend returned it, with its id, without waiting for
        // a poll. If it cannot be decoded the send still succeeds and a later reload shows it.
        if (const Json* stored = member(answer, "message")) {
            if (std::optional<Message> shown = message(*stored)) {
                std::vector<Message> list = messages();
                list.push_back(std::move(*shown));
                messages.set(std::move(list));
                // Tells a reload already in flight that its list may be out of date.
                ++added_;
            }
        }
        if (!admin && report) {
            report(Telemetry::FeedbackSent{source, static_cast<std::int64_t>(text::characterCount(body))});
        }
        flag.set(std::nullopt);
        sending.set(false);
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard) {
        co_return false;
    }
    bool signedOut = false;
    // Rethrown only to sort the failure: a missing sign-in gets its own text and no log line, and
    // anything else is logged and shown as a failed send. The flag stays, so a retry is still
    // about the same entry.
    try {
        std::rethrow_exception(failure);
    } catch (const account::AccountError& e) {
        signedOut = e.kind() == account::AccountError::Kind::notSignedIn;
    } catch (...) {
    }
    if (signedOut) {
        error.set("Sign in to message Vuda.");
    } else {
        logError("Feedback send failed: " + describe(failure));
        error.set("That didn\u2019t send. Check your connection.");
    }
    sending.set(false);
    co_return false;
}

// --- The protocol.

platform::Task<Json> FeedbackModel::post(Json request) {
    if (!identityToken) {
        throw account::AccountError::notSignedIn();
    }
    const platform::Lifetime::Guard guard = lifetime_.guard();
    const platform::CancelToken cancel = requests_.token();
    const std::string token = co_await identityToken(cancel);
    // The model can go while the token is fetched. The throw stops before network_ and the
    // endpoint are read; callers see their own guard false and stay silent.
    if (!guard) {
        throw platform::CancelledError();
    }
    std::string body;
    try {
        body = request.dump();  // a text that is not UTF-8 cannot be written
    } catch (const Json::exception& e) {
        throw account::AccountError::unexpectedResponse(std::string("feedback request: ") + e.what());
    }
    QNetworkAccessManager& manager = network_ ? *network_ : agent::HTTP::session(ownNetwork_);
    std::vector<std::pair<std::string, std::string>> headers;
    headers.emplace_back("Authorization", "Bearer " + token);
    headers.emplace_back("Content-Type", "application/json");
    const agent::HTTP::Limits limits{requestTimeout, agent::HTTP::resourceTimeout, maxAnswerBytes};
    const agent::HTTP::Answer answer =
        co_await agent::HTTP::exchange(manager, endpoint_, QByteArray::fromStdString(body),
                                       std::move(headers), limits, cancel, clock_);
    if (answer.status < 200 || answer.status > 299) {
        std::optional<std::string> text;
        const QString decoded = QString::fromUtf8(answer.body);
        // Qt replaces invalid bytes while decoding, so encoding back gives the same bytes only for
        // valid input. Otherwise the status is reported without a text.
        if (decoded.toUtf8() == answer.body) {  // valid UTF-8 only
            text = agent::HTTP::errorText(answer.body);
        }
        throw account::AccountError::httpStatus(answer.status, std::move(text));
    }
    Json parsed = Json::parse(answer.body.constData(), answer.body.constData() + answer.body.size(),
                              nullptr, false);
    if (parsed.is_discarded() || !(parsed.is_object() || parsed.is_array())) {
        throw account::AccountError::unexpectedResponse("feedback answer is not a JSON object");
    }
    // A top-level array passes as an empty object, so callers just find their members missing. For
    // example [] becomes {}, while 3 or broken JSON has already thrown above.
    co_return parsed.is_object() ? std::move(parsed) : Json::object();
}

// --- Decoders.

std::vector<FeedbackModel::Message> FeedbackModel::messagesIn(const Json& answer) {
    return decodedList<Message>(answer, "messages", &FeedbackModel::message);
}

std::vector<FeedbackModel::Thread> FeedbackModel::threadsIn(const Json& answer) {
    return decodedList<Thread>(answer, "threads", &FeedbackModel::thread);
}

// Id, sender and text are required, and without one of them the entry is dropped. A missing or
// unreadable time leaves the date empty, and each context member becomes a line such as "beta:
// true".
std::optional<FeedbackModel::Message> FeedbackModel::message(const Json& value) {
    const std::optional<std::string> id = stringMember(value, "id");
    const std::optional<Sender> from = sender(member(value, "from"));
    const std::optional<std::string> text = stringMember(value, "text");
    if (!id || !from || !text) {
        return std::nullopt;
    }
    Message out{*id, *from, *text, nullptr != member(value, "at") ? date(*member(value, "at")) : std::nullopt, {}};
    if (const Json* lines = member(value, "context"); lines && lines->is_object()) {
        out.context.reserve(lines->size());
        for (const auto& [key, entry] : lines->items()) {  // nlohmann keeps keys sorted
            out.context.push_back(key + ": " + contextValue(entry));
        }
    }
    return out;
}

// Only the uid is required, since requests address a thread by it. Other members that are absent
// or of the wrong type become empty or false.
std::optional<FeedbackModel::Thread> FeedbackModel::thread(const Json& value) {
    const std::optional<std::string> uid = stringMember(value, "uid");
    if (!uid) {
        return std::nullopt;
    }
    Thread out;
    out.id = *uid;
    out.email = stringMember(value, "email");
    out.name = stringMember(value, "name");
    out.internalAccount = boolMember(value, "internal");
    if (const Json* updated = member(value, "updated")) {
        out.updated = date(*updated);
    }
    out.last = stringMember(value, "last").value_or("");
    out.lastFrom = sender(member(value, "lastFrom"));
    out.unread = boolMember(value, "unread");
    return out;
}

// Splits off the fraction, parses the rest and adds the fraction back. "2024-01-02T03:04:05.25Z"
// has its dot at index 19; digits 25 scale to 250000000 ns, and "2024-01-02T03:04:05Z" is parsed
// as the whole seconds.
std::optional<FeedbackModel::Time> FeedbackModel::date(const Json& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    const std::string& text = value.get_ref<const std::string&>();
    // "…:ss.fff…" and a zone: the fraction is required, the rest is plain internet date-time.
    constexpr std::size_t dot = 19;
    if (text.size() < dot + 2 || text[dot] != '.') {
        return std::nullopt;
    }
    std::size_t end = dot + 1;
    std::int64_t nanos = 0;
    int digits = 0;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
        // Digits past the ninth are skipped but still consumed, which keeps nanos below one
        // billion and leaves `end` at the zone.
        if (digits < 9) {
            nanos = nanos * 10 + (text[end] - '0');
            ++digits;
        }
        ++end;
    }
    if (end == dot + 1 || end - dot - 1 > 32) {
        return std::nullopt;
    }
    for (int i = digits; i < 9; ++i) {
        nanos *= 10;
    }
    const std::optional<Time> whole =
        platform::parseInternetDateTime(text.substr(0, dot) + text.substr(end));
    if (!whole) {
        return std::nullopt;
    }
    return *whole + std::chrono::duration_cast<Time::duration>(std::chrono::nanoseconds(nanos));
}

std::string FeedbackModel::dateText(Time time) {
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    // Integer division rounds toward zero, so a time before 1970 with a remainder needs one second
    // less. For -1 ms the second is -1 and the fraction (-1 + 1000) % 1000 = 999, giving
    // "1969-12-31T23:59:59.999Z".
    const Time whole{std::chrono::duration_cast<Time::duration>(
        std::chrono::seconds(millis / 1000 - (millis % 1000 < 0 ? 1 : 0)))};
    std::string text = platform::formatInternetDateTime(whole);  // "…:ssZ"
    // Goes in before the last character, the "Z", and always has three digits, which gives date
    // the fraction it requires.
    text.insert(text.size() - 1, fmt::format(".{:03}", ((millis % 1000) + 1000) % 1000));
    return text;
}

}  // namespace dorediz::support
