/*
 * Runs a feedback chat between users and admins in memory, with an optional file that carries it
 * across restarts. A request passes the path, method and token checks, then takes the mutex and
 * goes either to the control reply or, after any queued fault for its op, to feedback(). New
 * messages go through post(), which draws id, time and inbox order from one counter. Unread state
 * is not stored per message but worked out from how many messages each side had seen. The state's
 * helpers expect the mutex to be held already.
 */
#include "tools/signin-standin/FeedbackStandin.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <stdexcept>

#include "platform/system/AtomicFile.h"

namespace dorediz::tools {

using Json = nlohmann::json;
using Answer = SigninStandin::Answer;

struct FeedbackStandin::State {
    struct Message {
        std::string id;
        std::string from;  // "user" or "vuda"
        std::string text;
        std::string at;
        Json context;  // null: none
    };
    struct Conversation {
        std::vector<Message> messages;
        // Both seen values are positions in messages: what lies at or after them is new to that
        // side. With 5 messages and a value of 3, the last two are new.
        std::size_t seenByUser = 0;   // messages when the user last loaded the thread
        std::size_t seenByAdmin = 0;  // messages when an admin last loaded it
        // Takes the value of the shared counter at each post, so a larger number means a more
        // recently active thread.
        std::size_t sequence = 0;     // when it last changed, for the inbox order
    };

    mutable std::mutex mutex;
    std::set<std::string> admins;
    std::map<std::string, Account> accounts;
    std::set<std::string> greeted;
    std::map<std::string, Conversation> conversations;
    std::map<std::string, std::deque<Fault>> faults;
    std::vector<Received> received;
    // Counts messages over all conversations. It is saved with them, so ids go on after a restart
    // instead of starting again at m-1.
    std::size_t next = 0;
    // Where the conversations are kept across restarts; empty: in memory only.
    std::filesystem::path file;

    // mutex held
    void save() const {
        if (file.empty()) {
            return;
        }
        // Admins, accounts, queued faults and the request log are not written, so they have to be
        // set up again after a restart.
        Json kept = {{"next", next}, {"greeted", greeted}, {"conversations", Json::object()}};
        for (const auto& [uid, conversation] : conversations) {
            Json messages = Json::array();
            for (const Message& message : conversation.messages) {
                messages.push_back(json(message));
            }
            kept["conversations"][uid] = {{"messages", messages}, {"seenByUser", conversation.seenByUser},
                                          {"seenByAdmin", conversation.seenByAdmin}, {"sequence", conversation.sequence}};
        }
        // Mode 0600 lets only the file's owner read or write the messages.
        platform::AtomicFile::write(file, kept.dump(), 0600);
    }
    // mutex held
    void load() {
        std::error_code error;
        // A feedback file larger than this is not one.
        const std::optional<std::string> text = platform::AtomicFile::read(file, 64 * 1024 * 1024, &error);
        if (!text) {
            // A missing file is a normal first start with nothing to load; other read errors
            // throw, so an existing file is not taken for an empty one and later overwritten.
            if (error != std::errc::no_such_file_or_directory) {
                throw std::runtime_error(file.string() + " cannot be read (" + error.message() + ")");
            }
            return;
        }
        const Json kept = Json::parse(*text, nullptr, false);
        if (!kept.is_object()) {
            throw std::runtime_error(file.string() + " is not a feedback file");
        }
        // value() supplies the default when a key is missing, so a file without some of the fields
        // still loads.
        next = kept.value("next", std::size_t{0});
        for (const Json& uid : kept.value("greeted", Json::array())) {
            if (uid.is_string()) greeted.insert(uid.get<std::string>());
        }
        // Needs a name: items() only refers to the object, and a temporary would be gone before
        // the loop body ran.
        const Json keptConversations = kept.value("conversations", Json::object());
        for (const auto& [uid, entry] : keptConversations.items()) {
            if (!entry.is_object()) continue;
            Conversation& conversation = conversations[uid];
            for (const Json& m : entry.value("messages", Json::array())) {
                if (!m.is_object()) continue;
                // A message saved without "context" gets null back, the same as one that never had
                // any.
                conversation.messages.push_back({m.value("id", ""), m.value("from", ""), m.value("text", ""),
                                                 m.value("at", ""), m.value("context", Json())});
            }
            conversation.seenByUser = entry.value("seenByUser", std::size_t{0});
            conversation.seenByAdmin = entry.value("seenByAdmin", std::size_t{0});
            conversation.sequence = entry.value("sequence", std::size_t{0});
        }
    }

    // mutex held
    std::string nextTime() {
        // 2026-03-01T09:00:00.000Z and on, 1.25 s apart: every time has a fraction.
        const std::size_t millis = next * 1250;
        const std::size_t seconds = millis / 1000;
        // The hour runs from 09 to 23 and then starts again at 09, which keeps it valid; order
        // therefore rests on sequence, not on this text. For next = 3, 3750 ms gives 09:00:03.750;
        // for next = 3000, 3750 s gives 10:02:30.000.
        return fmt::format("2026-03-01T{:02}:{:02}:{:02}.{:03}Z", 9 + seconds / 3600 % 15,
                           seconds / 60 % 60, seconds % 60, millis % 1000);
    }
    // Starts the conversation if the uid has none. The returned reference holds until the next
    // post to the same thread, which may move its messages.
    Message& post(const std::string& uid, std::string from, std::string text, Json context) {
        Conversation& conversation = conversations[uid];
        // Braced initializers are evaluated left to right, so ++next runs before nextTime() reads
        // it: the first message is m-1 at 09:00:01.250.
        conversation.messages.push_back(
            {fmt::format("m-{}", ++next), std::move(from), std::move(text), nextTime(), std::move(context)});
        conversation.sequence = next;
        return conversation.messages.back();
    }
    static Json json(const Message& message) {
        Json out = {{"id", message.id}, {"from", message.from}, {"text", message.text}, {"at", message.at}};
        // The key is left out rather than sent as null.
        if (!message.context.is_null()) {
            out["context"] = message.context;
        }
        return out;
    }
    // Counts the "vuda" messages from position seen on. The clamp to the size keeps the start
    // iterator in range even if a loaded file holds a larger seen value.
    static std::size_t vudaSince(const Conversation& c, std::size_t seen) {
        return static_cast<std::size_t>(std::count_if(
            c.messages.begin() + static_cast<std::ptrdiff_t>(std::min(seen, c.messages.size())),
            c.messages.end(), [](const Message& m) { return m.from == "vuda"; }));
    }
    static bool userSince(const Conversation& c, std::size_t seen) {
        return std::any_of(c.messages.begin() + static_cast<std::ptrdiff_t>(std::min(seen, c.messages.size())),
                           c.messages.end(), [](const Message& m) { return m.from == "user"; });
    }
    Json inbox() const {
        std::vector<std::pair<std::size_t, std::string>> order;
        for (const auto& [uid, conversation] : conversations) {
            // Looking up status or a thread can create an empty conversation; skipping those also
            // makes the back() calls below valid.
            if (!conversation.messages.empty()) {
                order.emplace_back(conversation.sequence, uid);
            }
        }
        // Sorting through reverse iterators puts the highest sequence, the latest activity, first.
        std::sort(order.rbegin(), order.rend());
        Json threads = Json::array();
        for (const auto& [sequence, uid] : order) {
            const Conversation& c = conversations.at(uid);
            // "unread" is the admins' view: true when a user message came after an admin last
            // loaded or answered the thread.
            Json thread = {{"uid", uid},
                           {"internal", false},
                           {"updated", c.messages.back().at},
                           {"last", c.messages.back().text},
                           {"lastFrom", c.messages.back().from},
                           {"unread", userSince(c, c.seenByAdmin)}};
            // Without a registered account the thread keeps "internal" false and has no "email" or
            // "name".
            if (const auto it = accounts.find(uid); it != accounts.end()) {
                if (it->second.email) {
                    thread["email"] = *it->second.email;
                }
                if (it->second.name) {
                    thread["name"] = *it->second.name;
                }
                thread["internal"] = it->second.internal;
            }
            threads.push_back(std::move(thread));
        }
        return threads;
    }

    std::optional<Answer> handle(const SigninStandin::RouteRequest& request);
    Answer feedback(const std::string& uid, const Json& body);
};

std::optional<Answer> FeedbackStandin::State::handle(const SigninStandin::RouteRequest& request) {
    const bool api = request.path == "/api/feedback";
    const bool control = request.path == "/__feedback/reply";
    if (!api && !control) {
        // Other paths are declined before the method and token are looked at, so they get no 405
        // or 401 from here.
        return std::nullopt;
    }
    if (request.method != "POST") {
        return Answer{405, R"({"error":"method not allowed"})"};
    }
    if (!request.uid) {
        return Answer{401, R"({"error":"unauthorized"})"};
    }
    const Json body = Json::parse(request.body, nullptr, false);
    std::lock_guard lock(mutex);
    // Whatever the answer, the conversations are kept as they now are.
    struct Keep {
        // Declared after the lock, so it is destroyed first and save() still runs under the mutex.
        // The 405 and 401 returns above come earlier and save nothing.
        const State& state;
        ~Keep() { state.save(); }
    } keep{*this};
    // Control replies skip the request log and the fault queues, so they neither show up in
    // received() nor use up a fault.
    if (control) {
        if (!admins.count(*request.uid)) {
            return Answer{403, R"({"error":"admins only"})"};
        }
        if (!body.is_object() || !body.contains("uid") || !body["uid"].is_string() ||
            !body.contains("text") || !body["text"].is_string()) {
            return Answer{400, R"({"error":"uid and text"})"};
        }
        return Answer{200, Json{{"message", json(post(body["uid"], "vuda", body["text"], nullptr))}}.dump()};
    }
    if (!body.is_object() || !body.contains("op") || !body["op"].is_string()) {
        return Answer{400, R"({"error":"no op"})"};
    }
    const std::string op = body["op"];
    // Logged before the fault check, so a request that is made to fail is still seen by the test;
    // one without a string "op" is not logged.
    received.push_back({op, *request.uid, body});
    // Faults are queued per op and used one per request. Each returns before feedback(), so a
    // failed "send" stores no message.
    if (auto& queued = faults[op]; !queued.empty()) {
        const Fault fault = queued.front();
        queued.pop_front();
        switch (fault) {
            case Fault::unauthorized: return Answer{401, R"({"error":"unauthorized"})"};
            case Fault::serverError: return Answer{500, R"({"error":"internal"})"};
            case Fault::bareString: return Answer{200, R"("ok")"};
            case Fault::arrayBody: return Answer{200, "[]"};
            case Fault::drop: return Answer{0, "", true};
        }
    }
    return feedback(*request.uid, body);
}

// Relies on handle() having checked that body is an object with a string "op", and on the mutex
// being held.
Answer FeedbackStandin::State::feedback(const std::string& uid, const Json& body) {
    const std::string op = body["op"];
    const bool admin = admins.count(uid) > 0;
    const auto text = [&](const char* key) -> std::optional<std::string> {
        const auto it = body.find(key);
        // A value of another type counts as absent, so a numeric "uid" is handled as if none was
        // given.
        return it != body.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
    };
    if (op == "status") {
        Json answer = {{"admin", admin}};
        if (admin) {
            const Json threads = inbox();
            // For an admin this is the number of threads with something new, not of messages: one
            // thread with three new messages counts as 1.
            answer["unread"] = std::count_if(threads.begin(), threads.end(),
                                             [](const Json& t) { return t["unread"].get<bool>(); });
            return {200, answer.dump()};
        }
        const Conversation& c = conversations[uid];
        // For a user it is the number of new replies. Asking does not mark them seen; loading the
        // thread does.
        answer["unread"] = vudaSince(c, c.seenByUser);
        // Walks back from the newest message, so "reply" is the latest answer whether or not it
        // was seen, and is left out when there is none.
        for (auto it = c.messages.rbegin(); it != c.messages.rend(); ++it) {
            if (it->from == "vuda") {
                answer["reply"] = {{"text", it->text}, {"at", it->at}};
                break;
            }
        }
        return {200, answer.dump()};
    }
    if (op == "greet") {
        // The greeted set is saved with the conversations, so a user is not greeted again after a
        // restart; admins are not greeted at all.
        if (admin || greeted.count(uid)) {
            return {200, R"({"greeted":false})"};
        }
        greeted.insert(uid);
        post(uid, "vuda", greeting, nullptr);
        return {200, R"({"greeted":true})"};
    }
    if (op == "thread") {
        const std::optional<std::string> other = text("uid");
        if (other && !admin) {
            return {403, R"({"error":"admins only"})"};
        }
        // Which side has seen the thread depends on whether "uid" was given, not on who asks: an
        // admin who leaves it out loads their own thread as a user.
        Conversation& c = conversations[other.value_or(uid)];
        (other ? c.seenByAdmin : c.seenByUser) = c.messages.size();
        Json messages = Json::array();
        for (const Message& m : c.messages) {
            messages.push_back(json(m));
        }
        return {200, Json{{"messages", std::move(messages)}}.dump()};
    }
    if (op == "inbox") {
        if (!admin) {
            return {403, R"({"error":"admins only"})"};
        }
        return {200, Json{{"threads", inbox()}}.dump()};
    }
    if (op == "send") {
        const std::optional<std::string> said = text("text");
        if (!said || said->empty()) {
            return {400, R"({"error":"no text"})"};
        }
        if (const std::optional<std::string> other = text("uid")) {
            if (!admin) {
                return {403, R"({"error":"admins only"})"};
            }
            Message& stored = post(*other, "vuda", *said, nullptr);
            Conversation& c = conversations[*other];
            // Answering counts as having read the thread. After two user messages and this reply
            // the value is 3, so the inbox shows nothing unread. The stored reference stays good,
            // as nothing is appended in between.
            c.seenByAdmin = c.messages.size();
            return {200, Json{{"message", json(stored)}}.dump()};
        }
        const auto context = body.find("context");
        // The user's seen position stays put, which is harmless to their unread number because
        // only "vuda" messages are counted. A context that is not an object is dropped.
        Message& stored = post(uid, "user", *said,
                               context != body.end() && context->is_object() ? *context : Json());
        return {200, Json{{"message", json(stored)}}.dump()};
    }
    return {400, R"({"error":"unknown op"})"};
}

FeedbackStandin::FeedbackStandin() : state_(std::make_shared<State>()) {}

SigninStandin::Route FeedbackStandin::route() const {
    // The closure co-owns the state, so the route keeps working even if this object is destroyed
    // first.
    return [state = state_](const SigninStandin::RouteRequest& request) { return state->handle(request); };
}

void FeedbackStandin::addAdmin(const std::string& uid) {
    std::lock_guard lock(state_->mutex);
    state_->admins.insert(uid);
}

void FeedbackStandin::setAccount(const std::string& uid, Account account) {
    std::lock_guard lock(state_->mutex);
    // Replaces the whole account, so an email or name absent from the new one disappears from the
    // inbox.
    state_->accounts[uid] = std::move(account);
}

void FeedbackStandin::fail(const std::string& op, Fault fault) {
    std::lock_guard lock(state_->mutex);
    state_->faults[op].push_back(fault);
}

void FeedbackStandin::reply(const std::string& uid, const std::string& text) {
    add(uid, "vuda", text);
}

void FeedbackStandin::add(const std::string& uid, const std::string& from, const std::string& text,
                          Json context) {
    std::lock_guard lock(state_->mutex);
    state_->post(uid, from, text, std::move(context));
    // Saved explicitly, since the automatic save belongs to handle() and this call does not pass
    // through it.
    state_->save();
}

void FeedbackStandin::keepIn(std::filesystem::path file) {
    std::lock_guard lock(state_->mutex);
    // The path is set first because load() reads from it. Call this before anything is posted:
    // loading appends to threads in memory but overwrites the counter and seen positions.
    state_->file = std::move(file);
    state_->load();
}

std::vector<FeedbackStandin::Received> FeedbackStandin::received() const {
    std::lock_guard lock(state_->mutex);
    return state_->received;
}

std::vector<FeedbackStandin::Received> FeedbackStandin::received(const std::string& op) const {
    // The other overload locks and returns a copy, so the filter runs without the mutex. Locking
    // here as well would deadlock, as std::mutex is not recursive.
    std::vector<Received> out = received();
    std::erase_if(out, [&](const Received& r) { return r.op != op; });
    return out;
}

Json FeedbackStandin::conversation(const std::string& uid) const {
    std::lock_guard lock(state_->mutex);
    Json out = Json::array();
    // An unknown uid gives an empty array and creates no conversation.
    if (const auto it = state_->conversations.find(uid); it != state_->conversations.end()) {
        for (const State::Message& m : it->second.messages) {
            out.push_back(State::json(m));
        }
    }
    return out;
}

}  // namespace dorediz::tools
