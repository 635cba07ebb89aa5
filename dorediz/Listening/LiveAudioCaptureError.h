#pragma once

#include <stdexcept>
#include <string>

namespace dorediz::listening {

// Why an audio source could not start; what() is the user-facing description.
class LiveAudioCaptureError : public std::runtime_error {
  public:
    enum class Kind { coreAudio, microphoneDenied, noInputDevice };

    // A failed audio-system call: "OPERATION failed (STATUS)." with the negative errno.
    static LiveAudioCaptureError coreAudio(std::string operation, int status);
    static LiveAudioCaptureError microphoneDenied();
    static LiveAudioCaptureError noInputDevice();

    Kind kind() const { return kind_; }
    const std::string& operation() const { return operation_; }
    int status() const { return status_; }

  private:
    LiveAudioCaptureError(Kind kind, std::string operation, int status, const std::string& text);
    Kind kind_;
    std::string operation_;
    int status_;
};

}  // namespace dorediz::listening
