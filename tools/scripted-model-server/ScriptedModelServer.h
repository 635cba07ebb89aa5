#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}

namespace dorediz::tools {

// One request as the server received it.
struct RecordedRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;  // names as sent
    std::string body;                                          // the exact bytes
    std::optional<nlohmann::json> json;                        // the body, when it is JSON

    // Value of the header (name compared without case), or nothing.
    std::optional<std::string> header(std::string_view name) const;
    std::size_t headerCount(std::string_view name) const;
};

// What the server does with one request.
struct ScriptedAnswer {
    enum class Fault {
        none,
        drop,      // close the connection without answering
        truncate,  // send the status, headers and half the body, then close
    };

    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};
    bool hold = false;  // wait until release() or the server stops
    Fault fault = Fault::none;

    // A JSON text as the body (not checked: a test may send broken JSON on purpose).
    static ScriptedAnswer json(std::string jsonText, int status = 200);
    static ScriptedAnswer text(std::string body, int status = 200,
                               std::string contentType = "text/plain");
    // A Responses-shaped answer: {"output": items}, or one assistant message with `text`.
    static ScriptedAnswer responses(nlohmann::json outputItems);
    static ScriptedAnswer responsesText(std::string_view text);
    // A Messages-shaped answer with content blocks, stop reason and usage.
    static ScriptedAnswer messages(nlohmann::json content, std::string_view stopReason = "end_turn",
                                   nlohmann::json usage = nlohmann::json::object());
    static ScriptedAnswer messagesText(std::string_view text,
                                       std::string_view stopReason = "end_turn");
    static ScriptedAnswer dropped();
    static ScriptedAnswer truncated(std::string body, int status = 200);
    static ScriptedAnswer held();

    ScriptedAnswer& after(std::chrono::milliseconds wait) {
        delay = wait;
        return *this;
    }

    // One entry of a script file (see README.md beside this file).
    static ScriptedAnswer fromJSON(const nlohmann::json& entry);
};

// A model service stand-in on 127.0.0.1 with a port of its own. It answers requests on any
// path and method, in arrival order, from its script; when the script is used up it asks the
// responder, and without one answers 501. Every request is recorded.
class ScriptedModelServer {
  public:
    using Responder = std::function<ScriptedAnswer(const RecordedRequest&)>;

    ScriptedModelServer();
    explicit ScriptedModelServer(std::vector<ScriptedAnswer> script);
    ~ScriptedModelServer();
    ScriptedModelServer(const ScriptedModelServer&) = delete;
    ScriptedModelServer& operator=(const ScriptedModelServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT" followed by `path`.
    std::string url(std::string_view path = "") const;

    void play(std::vector<ScriptedAnswer> answers);
    // Called on the server's threads, several at once when requests overlap.
    void respondWith(Responder responder);
    // Called for every request as it arrives, on the server's threads.
    void observe(std::function<void(const RecordedRequest&)> observer);
    // Lets every held answer go, now and later.
    void release();

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    // Waits (real time) until `count` requests arrived.
    bool waitForRequests(std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    // A script file: a JSON array of entries, or an object whose "answers" member is one.
    static std::vector<ScriptedAnswer> loadScript(const std::filesystem::path& file);

  private:
    void handle(RecordedRequest request, const std::string& remoteAddress, int remotePort,
                void* response);
    // Waits `delay` or until released (hold); false when the server is stopping.
    bool wait(std::chrono::milliseconds delay, bool hold);

    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<ScriptedAnswer> script_;
    Responder responder_;
    std::function<void(const RecordedRequest&)> observer_;
    std::vector<RecordedRequest> requests_;
    bool released_ = false;
    bool stopping_ = false;
};

}  // namespace dorediz::tools
