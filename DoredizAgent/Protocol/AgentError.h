#pragma once

#include <exception>
#include <string>

namespace dorediz::agent {

// Every failure of the agent protocol. The description is the text the user sees.
class AgentError : public std::exception {
  public:
    enum class Kind { definitionMissing, http, api, malformed, notSignedIn, noAPIKey };

    static AgentError definitionMissing(std::string what);
    static AgentError http(int status, std::string body);
    static AgentError api(std::string message);
    static AgentError malformed(std::string what);
    static AgentError notSignedIn();
    static AgentError noAPIKey();

    Kind kind() const noexcept { return kind_; }
    // definitionMissing, api, malformed: the payload text; http: the body text.
    const std::string& detail() const noexcept { return detail_; }
    // http only; 0 otherwise.
    int status() const noexcept { return status_; }

    std::string description() const;
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const AgentError& a, const AgentError& b) noexcept {
        return a.kind_ == b.kind_ && a.status_ == b.status_ && a.detail_ == b.detail_;
    }

  private:
    AgentError(Kind kind, int status, std::string detail);

    Kind kind_;
    int status_ = 0;
    std::string detail_;
    std::string description_;
};

}  // namespace dorediz::agent
