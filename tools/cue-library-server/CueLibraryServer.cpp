/*
 * Puts the cue library behind HTTP and lets tests disturb it on purpose. A request to /api/cues is
 * checked for its token, parsed, matched with a queued fault and, unless the fault answers for it,
 * passed to the library; the outcome goes to the log and the observer. /__ctl queues faults,
 * changes options, resets the library or writes as another client, and the remaining routes show
 * state, held requests and log. Handlers run on several worker threads, so log, observer and
 * faults are guarded by mutex_, while the library locks itself.
 */
#include "tools/cue-library-server/CueLibraryServer.h"


#include <httplib.h>

#include <cstdlib>
#include <stdexcept>

#include "tools/standin-support/ServingThread.h"

namespace dorediz::tools {

using nlohmann::json;

namespace {

const char* badGatewayPage =
    "<html><head><title>502 Bad Gateway</title></head><body><h1>Bad Gateway</h1></body></html>";

// Only fills in the response; httplib sends it after the handler has returned. An entry recorded
// in the handler is thus in the log before the client sees the answer.
void answerJSON(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

}  // namespace

// library_ is built from options_, not from the parameter, which has been moved from by then.
CueLibraryServer::CueLibraryServer(Options options)
    : options_(std::move(options)),
      library_(options_.library),
      server_(std::make_unique<httplib::Server>()) {
    // Held long polls each keep a worker; several clients must not starve the others.
    server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
    // One request per connection: an idle kept-alive connection would hold a worker (and the
    // shutdown) for the keep-alive time-out.
    server_->set_keep_alive_max_count(1);

    // A fault of the stand-in itself shows as a 500 that says what went wrong.
    server_->set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
            // An exception from the library, such as a failed write of the state file, ends up
            // here. The handler was left before it could call record(), so such a request shows up
            // in neither log nor observer.
            std::string what = "unknown error";
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            answerJSON(res, 500, json{{"message", "cue library server: " + what}});
        });
    server_->Post("/api/cues", [this](const httplib::Request& req, httplib::Response& res) {
        json entry{{"path", req.path}};
        // Parsed without exceptions: bad JSON gives a discarded value, which is_object() turns
        // down. This comes before the token check so that a refused request is still logged with
        // its op and client.
        const json request = json::parse(req.body, nullptr, false);
        const std::string op = request.is_object() && request.value("op", json()).is_string()
                                   ? request["op"].get<std::string>()
                                   : std::string();
        entry["op"] = op;
        if (request.is_object() && request.contains("client") && request["client"].is_string()) {
            entry["client"] = request["client"];
        }
        if (req.get_header_value("Authorization") != "Bearer " + options_.token) {
            answerJSON(res, 401, json{{"message", "Sign in to sync your cues."}});
            entry["status"] = 401;
            entry["auth"] = req.has_header("Authorization") ? "wrong" : "missing";
            record(std::move(entry));
            return;
        }
        if (request.is_discarded()) {
            answerJSON(res, 400, json{{"message", "The body is not JSON."}});
            entry["status"] = 400;
            record(std::move(entry));
            return;
        }
        // Taken only after the token and JSON checks, so a request that fails those does not use
        // up a fault meant for a good one.
        const auto fault = takeFault(op);
        if (fault) {
            entry["fault"] = fault->kind;
            const std::string& kind = fault->kind;
            if (kind == "500" || kind == "503") {
                const int status = kind == "500" ? 500 : 503;
                answerJSON(res, status,
                           json{{"message", status == 500 ? "Internal error" : "Unavailable"}});
                entry["status"] = status;
                record(std::move(entry));
                return;
            }
            if (kind == "502") {
                res.status = 502;
                res.set_content(badGatewayPage, "text/html");
                entry["status"] = 502;
                record(std::move(entry));
                return;
            }
            if (kind == "not-json") {
                res.status = 200;
                res.set_content("<html><body>Welcome to the proxy</body></html>", "text/html");
                entry["status"] = 200;
                record(std::move(entry));
                return;
            }
            if (kind == "status") {
                answerJSON(res, fault->status, fault->body);
                entry["status"] = fault->status;
                record(std::move(entry));
                return;
            }
            // The one kind that just waits and then goes on to the normal answer. No lock is held
            // meanwhile, so other requests carry on.
            if (kind == "delay") {
                std::this_thread::sleep_for(fault->delay);
            }
        }
        CueLibrary::Author author;
        author.client = request.value("client", json()).is_string()
                            ? request["client"].get<std::string>()
                            : std::string();
        // The drop faults below act after this call: the change is made and saved, yet the client
        // gets no complete answer. A client that sends it again meets its own earlier change.
        const CueLibrary::Answer answer = library_.run(request, author);
        entry["status"] = answer.status;
        if (fault && fault->kind == "drop-before-answer") {
            shutDownConnection(port_, req.remote_addr, req.remote_port);
            record(std::move(entry));
            return;
        }
        if (fault && fault->kind == "drop-mid-body") {
            res.status = answer.status;
            // Shared with the provider because httplib calls that after this handler has returned.
            // The full length is announced but half is sent: for a body of 100 bytes the client
            // gets 50, and the false then ends the transfer.
            auto body = std::make_shared<std::string>(answer.body.dump());
            res.set_content_provider(
                body->size(), "application/json",
                [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset == 0 && body->size() > 1) {
                        sink.write(body->data(), body->size() / 2);
                    }
                    return false;
                });
            record(std::move(entry));
            return;
        }
        answerJSON(res, answer.status, answer.body);
        record(std::move(entry));
    });
    server_->Post("/__ctl", [this](const httplib::Request& req, httplib::Response& res) {
        const json command = json::parse(req.body, nullptr, false);
        int status = 200;
        // control() changes status only when it has something other than 200 to report.
        const json answer = command.is_object()
                                ? control(command, status)
                                : (status = 400, json{{"message", "A command is a JSON object."}});
        answerJSON(res, status, answer);
    });
    server_->Get("/__state", [this](const httplib::Request&, httplib::Response& res) {
        answerJSON(res, 200, library_.dump());
    });
    server_->Get("/__held", [this](const httplib::Request&, httplib::Response& res) {
        answerJSON(res, 200, json{{"held", library_.held()}});
    });
    server_->Get("/__log", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        answerJSON(res, 200, json(log_));
    });

    // Comes last, when the routes and the exception handler are in place. The port is then asked
    // of the serving thread instead of being taken from the options.
    serving_ = std::make_unique<ServingThread>(*server_, "cue library server", options_.port);
    port_ = serving_->port();
}

CueLibraryServer::~CueLibraryServer() {
    // Comes first because a worker held in a "changes" wait would otherwise stay there until its
    // hold has passed.
    library_.stop();
    serving_->stop();
}

std::string CueLibraryServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Replaces the earlier observer. It is called on the thread that handled the request, so calls may
// overlap, and one already copied by record() may still run after this returns.
void CueLibraryServer::observe(std::function<void(const json&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void CueLibraryServer::record(json entry) {
    std::function<void(const json&)> observer;
    {
        std::lock_guard lock(mutex_);
        log_.push_back(entry);
        // Copied under the lock and called outside it, so an observer may call observe() itself,
        // and a slow one does not keep other requests from the log.
        observer = observer_;
    }
    if (observer) {
        observer(entry);
    }
}

std::optional<CueLibraryServer::Fault> CueLibraryServer::takeFault(const std::string& op) {
    std::lock_guard lock(mutex_);
    auto it = faults_.find(op);
    if (it == faults_.end() || it->second.empty()) {
        return std::nullopt;
    }
    Fault fault = it->second.front();
    // The copy above is taken before the count goes down. With "times" 2 the first request leaves
    // 1 and the second reaches 0 and removes the fault, so the next in line applies. A count of 0
    // still fires once.
    if (--it->second.front().times <= 0) {
        it->second.pop_front();
    }
    return fault;
}

json CueLibraryServer::control(const json& command, int& status) {
    // The commands are tried in a fixed order and the first match wins: one with both "fault" and
    // "reset" queues the fault and resets nothing.
    if (const auto it = command.find("fault"); it != command.end()) {
        const json& f = *it;
        // Must agree with the kinds that the /api/cues handler compares; a kind listed here but
        // not handled there would be used up without effect.
        static const char* kinds[] = {"500",      "502",     "503",
                                      "delay",    "not-json", "drop-before-answer",
                                      "drop-mid-body", "status"};
        const std::string kind = f.value("kind", "");
        const std::string op = f.value("op", "");
        if (op.empty() || std::none_of(std::begin(kinds), std::end(kinds),
                                       [&](const char* k) { return kind == k; })) {
            status = 400;
            return json{{"message", "A fault names an op and a known kind."}};
        }
        Fault fault{kind, std::chrono::milliseconds(f.value("ms", 0)), f.value("times", 1),
                    f.value("status", 500), f.value("body", json{{"message", "Refused."}})};
        // Checked for this kind alone, as the others do not use the status of the fault.
        if (kind == "status" && (fault.status < 100 || fault.status > 599)) {
            status = 400;
            return json{{"message", "A status fault names a status from 100 to 599."}};
        }
        std::lock_guard lock(mutex_);
        faults_[op].push_back(fault);
        return json::object();
    }
    if (command.value("clearFaults", false)) {
        std::lock_guard lock(mutex_);
        faults_.clear();
        return json::object();
    }
    if (command.value("reset", false)) {
        // Empties the library only: queued faults and the log stay.
        return json{{"library", library_.reset()}};
    }
    if (const auto it = command.find("options"); it != command.end()) {
        if (it->contains("waitDecks")) {
            library_.setWaitDecks((*it)["waitDecks"].get<bool>());
        }
        if (it->contains("holdMs")) {
            library_.setHold(std::chrono::milliseconds((*it)["holdMs"].get<long long>()));
        }
        return json::object();
    }
    // Runs a request under a chosen author and takes no fault, so a test can change the library as
    // a second client while faults wait for the first. It goes through run() like any other, so
    // held requests wake.
    if (const auto it = command.find("as"); it != command.end()) {
        CueLibrary::Author author;
        author.client = it->value("client", "");
        author.via = it->value("via", "app");
        json request = command.value("request", json::object());
        if (it->contains("who") && request.is_object()) {
            // run() looks for "who" in the request body, not in the author, so it is moved there.
            request["who"] = (*it)["who"];
        }
        const CueLibrary::Answer answer = library_.run(request, author);
        record(json{{"op", request.is_object() ? request.value("op", "") : std::string()},
                    {"client", author.client},
                    {"status", answer.status},
                    {"path", "/__ctl"}});
        status = answer.status;
        return answer.body;
    }
    status = 400;
    return json{{"message", "Unknown command."}};
}

}  // namespace dorediz::tools
