#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/signin-standin/SigninStandin.h"

namespace dorediz::tools {

// The backend's list of outside assistants connected to an account, as a route of
// SigninStandin:
//   POST /oauth/connections {"op": "list"}               Bearer ID token of the stand-in, else 401
//     200 {"connections": [the caller's entries, in the order they were added]}
//   POST /oauth/connections {"op": "revoke", "id": ID}
//     200 {} after removing the caller's entry ID; 404 when the caller has none such
// Entries are kept as given (any JSON value), so a test can list one without "id" or with a
// numeric "client". Scripted answers go out first, one per request; a held one waits for
// release() before it answers (a reply slower than the client's time-out).
class ConnectionsStandin {
  public:
    static constexpr const char* path = "/oauth/connections";

    ConnectionsStandin();
    // Lets every held answer go, so no serving thread waits past the test.
    ~ConnectionsStandin();
    ConnectionsStandin(const ConnectionsStandin&) = delete;
    ConnectionsStandin& operator=(const ConnectionsStandin&) = delete;

    // Install on a stand-in once.
    SigninStandin::Route route() const;

    // An entry {"id", "client", "createdAt"} of `uid`'s list.
    void connect(const std::string& uid, const std::string& id, const std::string& client,
                 const std::string& createdAt);
    // Any JSON value as an entry of `uid`'s list.
    void add(const std::string& uid, nlohmann::json entry);
    // Removes `uid`'s entry `id` behind the app's back (as another device would).
    void remove(const std::string& uid, const std::string& id);
    nlohmann::json entries(const std::string& uid) const;

    // The next requests get these answers, in order.
    void answerNext(SigninStandin::Answer answer);
    // The next request waits for release() and then gets `answer`.
    void holdNext(SigninStandin::Answer answer);
    // Ends the oldest wait of a held answer (or the next one, if none waits yet).
    void release();
    // Requests waiting on a held answer now.
    std::size_t waiting() const;

    // "list UID" or "revoke UID ID" per request that reached the route ("UID" is "-" for a
    // caller without a valid token), in order.
    std::vector<std::string> operations() const;

  private:
    struct Scripted {
        SigninStandin::Answer answer;
        bool held = false;
    };
    struct State {
        mutable std::mutex mutex;
        std::condition_variable released;
        std::map<std::string, nlohmann::json> lists;  // uid → array of entries
        std::deque<Scripted> script;
        std::size_t releases = 0;  // release() calls not yet used by a held answer
        std::size_t waiting = 0;
        bool ending = false;
        std::vector<std::string> operations;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace dorediz::tools
