#pragma once

// Audio files made at test time: espeak-ng speaks, FFmpeg converts and merges.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace dorediz::listening::testing {

class ScratchFolder {
  public:
    explicit ScratchFolder(const std::string& name) {
        path_ = std::filesystem::temp_directory_path() /
                ("dorediz-" + name + "-" + std::to_string(::getpid()) + "-" +
                 std::to_string(count_++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    static inline int count_ = 0;
    std::filesystem::path path_;
};

// Runs a shell command of the test's own making (paths are the scratch folder's); true on 0.
inline bool shell(const std::string& command) {
    return std::system(("{ " + command + "; } >/dev/null 2>&1").c_str()) == 0;
}

inline bool haveSpeechTools() {
    return shell("command -v espeak-ng && command -v ffmpeg");
}

// espeak-ng's speech of `text` in `voice` as a WAV file (22,050 Hz mono).
inline void speak(const std::string& text, const std::string& voice,
                  const std::filesystem::path& wav, const std::string& options = "") {
    ASSERT_TRUE(shell("espeak-ng -v " + voice + " " + options + " -w '" + wav.string() + "' '" +
                      text + "'"));
}

// The voice and settings PocketSphinx's US English model follows best: quiet (loud espeak-ng
// speech clips), with short gaps between words.
inline const char* recognisableVoice = "en-us+klatt6";
inline const char* recognisableOptions = "-a 20 -p 60 -s 150 -g 8";

// FFmpeg with the given arguments, overwriting its output.
inline void ffmpeg(const std::string& arguments) {
    ASSERT_TRUE(shell("ffmpeg -hide_banner -nostdin -y " + arguments)) << arguments;
}

inline std::vector<std::int16_t> readPcm(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::copy_n(bytes.data(), samples.size() * 2, reinterpret_cast<char*>(samples.data()));
    return samples;
}

// The words of a transcript, in order.
inline std::vector<std::string> splitWords(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

inline void touch(const std::filesystem::path& file) {
    std::ofstream(file, std::ios::binary);
}

}  // namespace dorediz::listening::testing
