#include "tools/analytics-standin/AnalyticsStandin.h"

#include <httplib.h>

#include <stdexcept>
#include <thread>

#include "tools/standin-support/ServingThread.h"

namespace dorediz::tools {

using json = nlohmann::json;

struct AnalyticsStandin::Server {
    httplib::SSLServer server;
    std::unique_ptr<ServingThread> serving;
    int port = 0;

    Server(const TestAuthority& authority, AnalyticsStandin& owner, int wanted)
        : server(authority.serverCertificate(), authority.serverKey()) {
        if (!server.is_valid()) {
            throw std::runtime_error("analytics stand-in TLS server could not start");
        }
        server.set_keep_alive_max_count(1);
        server.set_payload_max_length(64 * 1024 * 1024);
        server.Post("/batch/", [this, &owner](const httplib::Request& req, httplib::Response& res) {
            const Answer answer = owner.handleBatch(req.body, req.get_header_value("Dorediz-Send-Attempt"));
            if (answer.drop) {
                shutDownConnection(port, req.remote_addr, req.remote_port);
                return;
            }
            res.status = answer.status;
            res.set_content(answer.body, "application/json");
        });
        server.Get("/__events", [&owner](const httplib::Request&, httplib::Response& res) {
            res.set_content(owner.snapshot().dump(), "application/json");
        });
        serving = std::make_unique<ServingThread>(server, "analytics stand-in", wanted);
        port = serving->port();
    }
};

AnalyticsStandin::AnalyticsStandin(std::string token, int port, const std::string& authority)
    : authority_(authority), token_(std::move(token)) {
    server_ = std::make_unique<Server>(authority_, *this, port);
}

AnalyticsStandin::~AnalyticsStandin() { server_.reset(); }

std::string AnalyticsStandin::origin() const { return "https://127.0.0.1:" + std::to_string(server_->port); }

int AnalyticsStandin::port() const { return server_->port; }

void AnalyticsStandin::script(std::vector<Fault> faults) {
    std::lock_guard lock(mutex_);
    script_ = std::move(faults);
}

void AnalyticsStandin::setDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    delay_ = delay;
}

void AnalyticsStandin::holdShut(bool shut) {
    std::lock_guard lock(mutex_);
    shut_ = shut;
}

void AnalyticsStandin::record(json batch) {
    for (json& event : batch) {
        if (!event.is_object() || !event.contains("uuid") || !event["uuid"].is_string()) {
            continue;
        }
        if (!seen_.insert(event["uuid"].get<std::string>()).second) {
            continue;
        }
        const std::string name = event.value("event", "");
        (name == "$identify" ? identities_ : name == "$exception" ? errors_ : events_).push_back(std::move(event));
    }
}

void AnalyticsStandin::onChange(std::function<void()> changed) {
    std::lock_guard lock(mutex_);
    changedHook_ = std::move(changed);
}

AnalyticsStandin::Answer AnalyticsStandin::handleBatch(const std::string& body, const std::string& attempt) {
    std::optional<Fault> fault;
    std::chrono::milliseconds delay{0};
    {
        std::lock_guard lock(mutex_);
        ++requests_;
        // Without the header every request is an attempt of its own.
        attempts_.insert(attempt.empty() ? "request-" + std::to_string(requests_) : attempt);
        changed_.notify_all();
        if (changedHook_) {
            changedHook_();
        }
        if (shut_) {
            return {0, {}, true};
        }
        if (!script_.empty()) {
            fault = script_.front();
            script_.erase(script_.begin());
        }
        delay = delay_;
    }
    if (fault == Fault::dropBeforeAnswer) {
        return {0, {}, true};
    }
    if (fault == Fault::status500) {
        return {500, R"({"error":"unavailable"})", false};
    }
    if (fault == Fault::status429) {
        return {429, R"({"error":"rate limited"})", false};
    }
    if (fault == Fault::status400) {
        return {400, R"({"error":"bad batch"})", false};
    }
    if (fault == Fault::delay) {
        std::this_thread::sleep_for(delay);
    }
    json request = json::parse(body, nullptr, false);
    if (!request.is_object() || !request.contains("batch") || !request["batch"].is_array()) {
        return {400, R"({"error":"not a batch"})", false};
    }
    if (request.value("api_key", "") != token_) {
        return {401, R"({"error":"unknown project token"})", false};
    }
    {
        std::lock_guard lock(mutex_);
        record(std::move(request["batch"]));
        changed_.notify_all();
        if (changedHook_) {
            changedHook_();
        }
    }
    if (fault == Fault::dropAfterAnswer) {
        return {0, {}, true};
    }
    return {200, R"({"status":1})", false};
}

json AnalyticsStandin::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

json AnalyticsStandin::identities() const {
    std::lock_guard lock(mutex_);
    return identities_;
}

json AnalyticsStandin::errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
}

std::size_t AnalyticsStandin::attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_.size();
}

std::size_t AnalyticsStandin::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool AnalyticsStandin::waitForRecorded(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return seen_.size() >= count; });
}

bool AnalyticsStandin::waitForAttempts(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return attempts_.size() >= count; });
}

json AnalyticsStandin::snapshot() const {
    std::lock_guard lock(mutex_);
    return {{"events", events_}, {"identities", identities_}, {"errors", errors_}, {"attempts", attempts_.size()}, {"requests", requests_}};
}

}  // namespace dorediz::tools
