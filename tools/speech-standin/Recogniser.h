#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dorediz::tools {

// Hears one connection's 16 kHz mono 16-bit audio with PocketSphinx's US English model and
// answers in the streaming service's messages: a turn per utterance (speechStart, cumulative
// transcripts, the connection's speaker label, speechEnd, speechComplete), times in
// milliseconds of audio received.
class Recogniser {
  public:
    // Throws std::runtime_error when the model is missing.
    Recogniser(std::string modelFolder, std::string speaker);
    ~Recogniser();
    Recogniser(const Recogniser&) = delete;
    Recogniser& operator=(const Recogniser&) = delete;

    // The messages these bytes bring (an odd last byte waits for the next call).
    std::vector<std::string> hear(const std::string& bytes);

    static constexpr const char* packageFolder = "/usr/share/pocketsphinx/model/en-us";

  private:
    struct Decoder;
    std::unique_ptr<Decoder> decoder_;
    std::string speaker_;
    std::string carry_;
    std::int64_t frames_ = 0;
    bool inSpeech_ = false;
    std::size_t turns_ = 0;
    std::string hypothesis_;
};

}  // namespace dorediz::tools
