/*
 * Pairs each Kind with one fixed what() text; the constructor is private, so callers cannot
 * mismatch them.
 */
#include "dorediz/Listening/LiveTranscriberError.h"

namespace dorediz::listening {

// Thrown by newDecoder() before it loads anything, when available() finds a model file absent.
LiveTranscriberError LiveTranscriberError::unavailable() {
    return LiveTranscriberError(Kind::unavailable,
                                "dorediz's on-device transcription needs PocketSphinx's US English "
                                "model (the package pocketsphinx-en-us).");
}

// Thrown by make() only after the models load, when the decoder's "-samprate" differs from
// pcmFormat's rate.
LiveTranscriberError LiveTranscriberError::noAudioFormat() {
    return LiveTranscriberError(Kind::noAudioFormat,
                                "SpeechAnalyzer offered no audio format for en-US.");
}

}  // namespace dorediz::listening
