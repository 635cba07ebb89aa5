#pragma once

// The pipe transport of the DevTools protocol: each message is one JSON text followed by a
// NUL byte. The splitter collects reads into whole messages and refuses a message longer
// than its limit (a runaway peer must not make us hold gigabytes).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dorediz::platform {

class DevToolsFrameSplitter {
  public:
    // Screencast frames of a 4K page arrive as a few tens of megabytes of base64.
    static constexpr std::size_t defaultLimit = 256u << 20;

    explicit DevToolsFrameSplitter(std::size_t limit = defaultLimit) : limit_(limit) {}

    // Appends bytes read from the pipe. False once a message has exceeded the limit; the
    // connection is then unusable.
    bool feed(std::string_view bytes);
    // The next complete message, oldest first.
    std::optional<std::string> next();
    bool overflowed() const { return overflowed_; }

  private:
    std::size_t limit_;
    std::string buffer_;
    std::size_t start_ = 0;    // where the oldest unread message begins
    std::size_t scanned_ = 0;  // buffer_ up to here holds no NUL after start_
    bool overflowed_ = false;
};

}  // namespace dorediz::platform
