/*
 * Serves the connections route from per-account JSON arrays and a queue of scripted answers, both
 * in one mutex-guarded state block. The route's closure shares ownership of that block, so
 * requests and the test's calls work on the same lists. A request is logged first, then takes a
 * scripted answer if one is queued, and otherwise reaches the method, token and op checks. A held
 * answer sleeps on the condition variable until a release is counted, the object is destroyed or
 * the hold limit passes.
 */
#include "tools/signin-standin/ConnectionsStandin.h"

#include <chrono>

namespace dorediz::tools {

namespace {

// A held answer never outlives this, whatever the test does.
constexpr auto longestHold = std::chrono::seconds(60);

// `uid`'s entries, an empty list the first time.
nlohmann::json& listOf(std::map<std::string, nlohmann::json>& lists, const std::string& uid) {
    // Indexing the map creates a null value for a new uid; as an array it dumps as [] and can be
    // appended to.
    nlohmann::json& list = lists[uid];
    if (!list.is_array()) {
        list = nlohmann::json::array();
    }
    return list;
}

// Removes the entry `id` of `list`; false when it has none such.
bool erase(nlohmann::json& list, const std::string& id) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        // Entries may be any JSON, so shape is checked before "id" is read; a numeric id never
        // equals the string. Of two entries with the same id, only the first goes.
        if (it->is_object() && it->contains("id") && (*it)["id"] == id) {
            list.erase(it);
            return true;
        }
    }
    return false;
}

}  // namespace

ConnectionsStandin::ConnectionsStandin() = default;

ConnectionsStandin::~ConnectionsStandin() {
    {
        std::lock_guard lock(state_->mutex);
        // Set under the mutex so a waiter cannot miss it between testing its condition and going
        // to sleep.
        state_->ending = true;
    }
    state_->released.notify_all();
}

SigninStandin::Route ConnectionsStandin::route() const {
    // The closure holds its own shared_ptr, so a request still being served keeps the state alive
    // after this object is gone.
    return [state = state_](const SigninStandin::RouteRequest& request)
               -> std::optional<SigninStandin::Answer> {
        if (request.path != path) {
            return std::nullopt;
        }
        std::unique_lock lock(state->mutex);
        // With exceptions off, a malformed body parses to a discarded value, which is no object,
        // so op becomes "?".
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        const std::string op = body.is_object() && body.contains("op") && body["op"].is_string()
                                   ? body["op"].get<std::string>()
                                   : std::string("?");
        const std::string id = body.is_object() && body.contains("id") && body["id"].is_string()
                                   ? body["id"].get<std::string>()
                                   : std::string();
        // Logged before any check, so requests that end in 401 or 405 or use up a scripted answer
        // count too, as "list -" or "revoke u1 c7".
        state->operations.push_back(op + " " + request.uid.value_or("-") + (op == "revoke" ? " " + id : ""));
        if (!state->script.empty()) {
            // Taken off the queue before the wait, because waiting unlocks the mutex and another
            // request may then take the next answer.
            Scripted next = std::move(state->script.front());
            state->script.pop_front();
            if (next.held) {
                ++state->waiting;
                state->released.wait_for(lock, longestHold,
                                         [&] { return state->releases > 0 || state->ending; });
                // After a time-out or at destruction the count can be 0, and decrementing it would
                // wrap the unsigned value.
                if (state->releases > 0) {
                    --state->releases;
                }
                --state->waiting;
            }
            return next.answer;
        }
        if (request.method != "POST") {
            return SigninStandin::Answer{405, R"({"error":"method not allowed"})"};
        }
        if (!request.uid) {
            return SigninStandin::Answer{401, R"({"error":"unauthorized"})"};
        }
        nlohmann::json& list = listOf(state->lists, *request.uid);
        if (op == "list") {
            return SigninStandin::Answer{200, nlohmann::json{{"connections", list}}.dump()};
        }
        // A revoke with a missing, empty or non-string id falls through to 400; 404 is for an id
        // that is not in the list.
        if (op == "revoke" && !id.empty()) {
            return erase(list, id) ? SigninStandin::Answer{200, "{}"}
                                   : SigninStandin::Answer{404, R"({"error":"not_found"})"};
        }
        return SigninStandin::Answer{400, R"({"error":"bad_request"})"};
    };
}

void ConnectionsStandin::connect(const std::string& uid, const std::string& id, const std::string& client,
                                 const std::string& createdAt) {
    add(uid, nlohmann::json{{"id", id}, {"client", client}, {"createdAt", createdAt}});
}

void ConnectionsStandin::add(const std::string& uid, nlohmann::json entry) {
    std::lock_guard lock(state_->mutex);
    listOf(state_->lists, uid).push_back(std::move(entry));
}

void ConnectionsStandin::remove(const std::string& uid, const std::string& id) {
    std::lock_guard lock(state_->mutex);
    erase(listOf(state_->lists, uid), id);
}

nlohmann::json ConnectionsStandin::entries(const std::string& uid) const {
    std::lock_guard lock(state_->mutex);
    // Uses find, so asking about an unknown uid does not create a list for it.
    const auto it = state_->lists.find(uid);
    return it == state_->lists.end() ? nlohmann::json::array() : it->second;
}

void ConnectionsStandin::answerNext(SigninStandin::Answer answer) {
    std::lock_guard lock(state_->mutex);
    state_->script.push_back({std::move(answer), false});
}

void ConnectionsStandin::holdNext(SigninStandin::Answer answer) {
    std::lock_guard lock(state_->mutex);
    state_->script.push_back({std::move(answer), true});
}

void ConnectionsStandin::release() {
    {
        std::lock_guard lock(state_->mutex);
        // A count, not a flag: two calls made before any request arrives let two held answers
        // through without waiting.
        ++state_->releases;
    }
    state_->released.notify_all();
}

std::size_t ConnectionsStandin::waiting() const {
    std::lock_guard lock(state_->mutex);
    return state_->waiting;
}

std::vector<std::string> ConnectionsStandin::operations() const {
    std::lock_guard lock(state_->mutex);
    return state_->operations;
}

}  // namespace dorediz::tools
