#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/cue-library-server/CueLibrary.h"

namespace httplib {
class Server;
}

namespace dorediz::tools {

class ServingThread;

// A cue library on 127.0.0.1 (port chosen by the system) that the sync engine talks to as it
// would to the maker's backend:
//
//   POST /api/cues   one operation per request, with "Authorization: Bearer TOKEN"
//   POST /__ctl      control: faults, reset, writes as another client, options
//   GET  /__state    the whole state
//   GET  /__log      every request so far: {"op", "client", "status", "fault"}
//   GET  /__held     how many long polls are being held: {"held": N}
//
// Control commands (one JSON object per request):
//   {"fault": {"op": "put", "kind": K, "ms": 1500, "times": 1}} with K one of
//     "500", "502" (an HTML page), "503": answered without applying;
//     "delay": waits "ms", then handles the request;
//     "not-json": a 200 whose body is no JSON, without applying;
//     "drop-before-answer": applies, then closes the connection without answering;
//     "drop-mid-body": applies, then sends half the answer and closes;
//     "status": answers "status" with "body" (default {"message": "Refused."}) without
//     applying, for answers the library's rules would not give.
//   {"clearFaults": true}
//   {"reset": true}: an empty library under a new identity.
//   {"as": {"client": "windows", "via": "app", "who": "user"}, "request": {...}}: runs one
//     operation as another client (or, with another "via", an outside app); answers its answer.
//   {"options": {"waitDecks": false, "holdMs": 500}}
class CueLibraryServer {
  public:
    struct Options {
        CueLibrary::Options library;
        std::string token = "test-token";
        // 0: one the system chooses. A fixed one lets clients find a restarted library.
        int port = 0;
    };

    explicit CueLibraryServer(Options options);
    ~CueLibraryServer();
    CueLibraryServer(const CueLibraryServer&) = delete;
    CueLibraryServer& operator=(const CueLibraryServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path = "") const;

    // Called for every request once it is answered (or dropped), on the server's threads.
    void observe(std::function<void(const nlohmann::json&)> observer);

  private:
    struct Fault {
        std::string kind;
        std::chrono::milliseconds delay{0};
        int times = 1;
        int status = 0;
        nlohmann::json body;
    };

    // The next fault planned for `op`, if any (each use counts down its "times").
    std::optional<Fault> takeFault(const std::string& op);
    nlohmann::json control(const nlohmann::json& command, int& status);
    void record(nlohmann::json entry);

    Options options_;
    CueLibrary library_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::unique_ptr<ServingThread> serving_;

    std::mutex mutex_;
    std::map<std::string, std::deque<Fault>> faults_;
    std::vector<nlohmann::json> log_;
    std::function<void(const nlohmann::json&)> observer_;
};

}  // namespace dorediz::tools
