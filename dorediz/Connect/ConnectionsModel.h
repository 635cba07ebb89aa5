#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DoredizAgent/Text/JSONValue.h"
#include "dorediz/Account/AccountService.h"
#include "dorediz/Account/DoredizBackend.h"
#include "dorediz/Model/Observable.h"
#include "platform/runtime/Lifetime.h"
#include "platform/runtime/Task.h"
#include "platform/system/Clock.h"

class QNetworkAccessManager;

namespace dorediz::model {

// The outside AI assistants connected to the signed-in account, listed and disconnected
// through the backend's "oauth/connections". Owned by whichever screen shows or checks them;
// main thread only, and its tasks resume there. A task still running when the model goes
// away ends at its next wait without touching it.
class ConnectionsModel {
  public:
    struct Connection {
        std::string id;  // the server's, used to disconnect
        std::string client;
        std::optional<platform::Clock::WallTime> since;
        bool operator==(const Connection&) const = default;
    };

    struct State {
        enum class Kind { loading, loaded, failed };
        Kind kind = Kind::loading;
        std::vector<Connection> connections;  // loaded only, in the server's order
        std::string message;                  // failed only: the sentence shown for the list
        static State loading() { return {}; }
        static State loaded(std::vector<Connection> connections) {
            return {Kind::loaded, std::move(connections), {}};
        }
        static State failed(std::string message) { return {Kind::failed, {}, std::move(message)}; }
        bool operator==(const State&) const = default;
    };

    // Gives the bearer ID token, or throws (nobody signed in, a refresh that failed).
    using TokenProvider = std::function<platform::Task<std::string>()>;
    // The ID token of the service's valid session (refreshed when needed).
    static TokenProvider sessionToken(account::AccountService& service);

    struct Environment {
        const account::DoredizBackend* backend = nullptr;  // default DoredizBackend::shared()
        QNetworkAccessManager* network = nullptr;         // default HTTP::session()
        platform::Clock* clock = nullptr;                 // default Clock::system()
    };

    static constexpr const char* path = "oauth/connections";
    // No byte moving for this long ends a request (the token wait is not part of it).
    static constexpr std::chrono::seconds requestTimeout{20};
    // Longer answers are refused unread: ten thousand connections take about 1.5 MB.
    static constexpr std::size_t maxAnswerBytes = 4 * 1024 * 1024;
    static constexpr const char* loadFailure =
        "Your connections could not be loaded. Check your connection and try again.";
    static constexpr const char* unnamedClient = "An assistant";

    explicit ConnectionsModel(Environment environment);
    ~ConnectionsModel();
    ConnectionsModel(const ConnectionsModel&) = delete;
    ConnectionsModel& operator=(const ConnectionsModel&) = delete;

    Observable<State> state{State::loading()};
    // Ids whose disconnect request is in flight.
    Observable<std::set<std::string>> revoking;

    // Lists the connections: `loading` first unless a list is shown (which then stays until the
    // answer), `loaded` or the load failure after. Never throws. Loads are not serialised: the
    // reply that comes last is the one kept.
    platform::Task<void> load(TokenProvider token);
    // Disconnects `connection` (one already gone counts as done) and loads again with the same
    // provider; any other failure shows the client's failure sentence. Never throws.
    platform::Task<void> revoke(Connection connection, TokenProvider token);

    // The connections of a list reply: entries without a string "id" skipped, unnamed ones
    // "An assistant"; none unless "connections" is an array of objects only.
    static std::vector<Connection> connections(const agent::JSONValue::Object& reply);
    // "createdAt": internet date-time with fractional seconds, else without; anything else none.
    static std::optional<platform::Clock::WallTime> date(const agent::JSONValue* value);
    // The failure sentence of a disconnect.
    static std::string revokeFailure(const std::string& client);

  private:
    // One request: the token, then the POST; the reply's JSON object (a JSON value that is not
    // an object reads as {}). Throws the token's error, transport errors, a reply that is not
    // JSON, and AccountError::httpStatus for any other status (0 when the reply is not HTTP).
    platform::Task<agent::JSONValue::Object> post(agent::JSONValue::Object body, TokenProvider token);

    const account::DoredizBackend* backend_;
    QNetworkAccessManager* network_;
    platform::Clock* clock_;
    // Last: ends before the state the model's tasks touch goes away.
    platform::Lifetime lifetime_;
};

}  // namespace dorediz::model
