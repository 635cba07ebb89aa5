#pragma once

#include <stdexcept>
#include <string>

namespace dorediz::listening {

// Why the streaming speech service gave no session, or why audio was refused; what() is the
// user-facing description.
class CloudTranscriberError : public std::runtime_error {
  public:
    enum class Kind { rejected, timeout, badAudioFormat };

    // The handshake was answered with an error (the service's message) or something else.
    static CloudTranscriberError rejected(const std::string& reason);
    static CloudTranscriberError timeout();
    static CloudTranscriberError badAudioFormat();

    Kind kind() const { return kind_; }

  private:
    CloudTranscriberError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind_;
};

}  // namespace dorediz::listening
