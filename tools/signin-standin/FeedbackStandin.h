#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/signin-standin/SigninStandin.h"

namespace dorediz::tools {

// The backend's feedback service as a route of SigninStandin, stateful (in memory, or kept in a file):
//   POST /api/feedback {"op": …}      Bearer ID token of the stand-in, else 401
//     "status"  {"admin", "unread" (builder replies since the user's last thread load; for an
//               admin the inbox threads marked unread), "reply" {"text", "at"} (the newest)}
//     "greet"   {"greeted"}: a greeting is posted once per user
//     "thread"  {"messages"}: the caller's own conversation; an admin's with "uid" (403 for
//               anyone else asking with a uid)
//     "inbox"   {"threads"} with uid, name, email, internal, updated, last, lastFrom, unread;
//               403 unless the caller is an admin
//     "send"    {"message"}: "text" with "context" from a user; an admin answers with "uid"
//   POST /__feedback/reply {"uid", "text"}  Bearer ID token of an admin: the builder's answer
// Message times are internet date-times with milliseconds, one second and a bit apart.
class FeedbackStandin {
  public:
    enum class Fault { unauthorized, serverError, bareString, arrayBody, drop };

    struct Account {
        std::optional<std::string> email;
        std::optional<std::string> name;
        bool internal = false;
    };
    // One request the route answered: the op, the caller and the body as sent.
    struct Received {
        std::string op;
        std::string uid;
        nlohmann::json body;
    };

    FeedbackStandin();
    // Install on a stand-in once.
    SigninStandin::Route route() const;

    // Keeps the conversations in `file` (written after every change) and reads those kept there
    // before. Throws std::runtime_error when the file exists but cannot be read.
    void keepIn(std::filesystem::path file);
    void addAdmin(const std::string& uid);
    void setAccount(const std::string& uid, Account account);
    // The next request of `op` gets this fault instead of its answer.
    void fail(const std::string& op, Fault fault);
    // The builder's answer, as /__feedback/reply plays it.
    void reply(const std::string& uid, const std::string& text);
    // A message in `uid`'s conversation as the service would store it (from "user" or "vuda").
    void add(const std::string& uid, const std::string& from, const std::string& text,
             nlohmann::json context = nullptr);

    std::vector<Received> received() const;
    std::vector<Received> received(const std::string& op) const;
    nlohmann::json conversation(const std::string& uid) const;

    static constexpr const char* greeting =
        "Hi, I\u2019m Vuda. I build dorediz. If anything is off, tell me here.";

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace dorediz::tools
