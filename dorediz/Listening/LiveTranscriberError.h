#pragma once

#include <stdexcept>

namespace dorediz::listening {

// Why the on-device transcriber cannot be made; what() is the user-facing description.
class LiveTranscriberError : public std::runtime_error {
  public:
    enum class Kind { unavailable, noAudioFormat };

    static LiveTranscriberError unavailable();
    static LiveTranscriberError noAudioFormat();

    Kind kind() const { return kind_; }

  private:
    LiveTranscriberError(Kind kind, const char* text) : std::runtime_error(text), kind_(kind) {}
    Kind kind_;
};

}  // namespace dorediz::listening
