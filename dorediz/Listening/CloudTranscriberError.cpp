/*
 * Builds the three cloud transcription errors, each pairing a Kind with the user-facing text that
 * what() returns; the constructor is private, so new errors of this type come from these
 * factories.
 */
#include "dorediz/Listening/CloudTranscriberError.h"

namespace dorediz::listening {

CloudTranscriberError CloudTranscriberError::rejected(const std::string& reason) {
    return CloudTranscriberError(Kind::rejected, "Cloud transcription refused the session: " + reason);
}

CloudTranscriberError CloudTranscriberError::timeout() {
    return CloudTranscriberError(Kind::timeout, "Cloud transcription did not answer in time.");
}

CloudTranscriberError CloudTranscriberError::badAudioFormat() {
    return CloudTranscriberError(Kind::badAudioFormat, "Cloud transcription needs 16 kHz mono Int16 audio.");
}

}  // namespace dorediz::listening
