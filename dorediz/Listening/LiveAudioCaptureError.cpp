/*
 * Builds the exception for an audio source that can't start, with each factory passing its kind
 * and text through the one private constructor.
 */
#include "dorediz/Listening/LiveAudioCaptureError.h"

#include <utility>

namespace dorediz::listening {

LiveAudioCaptureError::LiveAudioCaptureError(Kind kind, std::string operation, int status,
                                             const std::string& text)
    : std::runtime_error(text), kind_(kind), operation_(std::move(operation)), status_(status) {}

LiveAudioCaptureError LiveAudioCaptureError::coreAudio(std::string operation, int status) {
    // The text is made before operation is moved away. "converter" with -1 reads "converter failed
    // (-1)."
    const std::string text = operation + " failed (" + std::to_string(status) + ").";
    return LiveAudioCaptureError(Kind::coreAudio, std::move(operation), status, text);
}

LiveAudioCaptureError LiveAudioCaptureError::microphoneDenied() {
    return LiveAudioCaptureError(Kind::microphoneDenied, {}, 0, "Microphone access was denied.");
}

LiveAudioCaptureError LiveAudioCaptureError::noInputDevice() {
    return LiveAudioCaptureError(Kind::noInputDevice, {}, 0, "No default input device.");
}

}  // namespace dorediz::listening
