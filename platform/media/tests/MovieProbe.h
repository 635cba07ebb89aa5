/*
 * Both probes take the same path: runForOutput starts ffprobe directly, without a shell, and
 * collects its standard output, which is parsed as JSON and copied into a plain struct. When the
 * program fails or reports no matching stream, ok stays false and failure says why. Since ok is
 * set last, the other fields mean something only once it is true.
 */
#pragma once

// Reads a movie back with ffprobe (the ffmpeg package), decoding every frame, so tests judge
// the file by what a real player sees.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Handed to posix_spawn so that ffprobe inherits the test's environment.
extern char** environ;

namespace dorediz::media_testing {

struct ProbedFrame {
    char pictType = '?';
    bool keyFrame = false;
    double time = 0;  // seconds
};

// The defaults of -1 keep "not reported" apart from a real count of zero.
struct MovieProbe {
    bool ok = false;
    std::string failure;  // why ffprobe gave no answer
    std::string codecName;
    std::string codecTag;
    std::string timeBase;
    int width = 0;
    int height = 0;
    int hasBFrames = -1;
    long long decodedFrames = -1;
    std::vector<ProbedFrame> frames;
};

// A build can name another ffprobe through the macro. It has to be a path, because posix_spawn
// does not search PATH.
inline std::string ffprobePath() {
#ifdef DOREDIZ_FFPROBE
    return DOREDIZ_FFPROBE;
#else
    return "/usr/bin/ffprobe";
#endif
}

// Runs a program with an argument vector; its standard output, or none when it does not
// run or exits with a failure.
inline std::optional<std::string> runForOutput(std::vector<std::string> arguments) {
    int pipeEnds[2];
    // With O_CLOEXEC the child loses both original ends at exec and keeps only the duplicate on
    // its standard output, which dup2 makes without the flag.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        // These pointers reach into the strings of arguments, which is taken by value so that they
        // are writable and outlive the spawn.
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        return std::nullopt;
    }
    std::string output;
    char chunk[65536];
    // Reads to the end before waiting for the child; the other way round, a child with more output
    // than the pipe holds would block forever. The end is seen only because the parent has closed
    // its own write end.
    for (;;) {
        const ssize_t count = ::read(pipeEnds[0], chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        output.append(chunk, static_cast<std::size_t>(count));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    // An interrupted wait is repeated, so the child is reaped and its status is really filled in.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal counts as failure too, and partial output is then discarded.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return output;
}

// Looks at the first video stream only. The -count_frames option makes ffprobe decode the stream,
// so nb_read_frames counts decoded pictures and not what the container claims.
inline MovieProbe probeMovie(const std::filesystem::path& movie) {
    MovieProbe probe;
    const auto output = runForOutput({ffprobePath(), "-v", "error", "-count_frames",
                                      "-select_streams", "v:0", "-show_entries",
                                      "stream=codec_name,codec_tag_string,time_base,width,"
                                      "height,has_b_frames,nb_read_frames:frame=pict_type,"
                                      "key_frame,pts_time,pkt_dts_time",
                                      "-of", "json", movie.string()});
    if (!output) {
        probe.failure = "ffprobe failed on " + movie.string() + " (is the ffmpeg package in?)";
        return probe;
    }
    // The final false turns a syntax error into a discarded value instead of an exception; that is
    // no object, so bad JSON ends in the same failure as a missing stream.
    const auto document = nlohmann::json::parse(*output, nullptr, false);
    if (!document.is_object() || !document.contains("streams") || document["streams"].empty()) {
        probe.failure = "ffprobe found no video stream in " + movie.string();
        return probe;
    }
    const auto& stream = document["streams"][0];
    probe.codecName = stream.value("codec_name", "");
    probe.codecTag = stream.value("codec_tag_string", "");
    probe.timeBase = stream.value("time_base", "");
    probe.width = stream.value("width", 0);
    probe.height = stream.value("height", 0);
    probe.hasBFrames = stream.value("has_b_frames", -1);
    // ffprobe prints this count as a JSON string, unlike width and height, hence the conversion.
    probe.decodedFrames = std::stoll(stream.value("nb_read_frames", "-1"));
    for (const auto& frame : document.value("frames", nlohmann::json::array())) {
        ProbedFrame probed;
        const std::string type = frame.value("pict_type", "?");
        probed.pictType = type.empty() ? '?' : type[0];
        probed.keyFrame = frame.value("key_frame", 0) == 1;
        // Falls back to the packet's decoding time, then to 0, when a frame has no presentation
        // time.
        const std::string time = frame.value("pts_time", frame.value("pkt_dts_time", "0"));
        probed.time = std::stod(time);
        probe.frames.push_back(probed);
    }
    probe.ok = true;
    return probe;
}

// The first audio stream as a player decodes it.
struct AudioProbe {
    bool ok = false;
    std::string failure;
    std::string codecName;
    std::string formatName;
    int sampleRate = 0;
    int channels = 0;
    double seconds = 0;  // decoded samples ÷ rate
};

// Asks for packets, not frames, so the length is found without decoding the audio.
inline AudioProbe probeAudio(const std::filesystem::path& file) {
    AudioProbe probe;
    const auto output = runForOutput({ffprobePath(), "-v", "error", "-select_streams", "a:0",
                                      "-show_entries",
                                      "stream=codec_name,sample_rate,channels:format=format_name:"
                                      "packet=duration_time",
                                      "-of", "json", file.string()});
    if (!output) {
        probe.failure = "ffprobe failed on " + file.string();
        return probe;
    }
    const auto document = nlohmann::json::parse(*output, nullptr, false);
    if (!document.is_object() || !document.contains("streams") || document["streams"].empty()) {
        probe.failure = "ffprobe found no audio stream in " + file.string();
        return probe;
    }
    const auto& stream = document["streams"][0];
    probe.codecName = stream.value("codec_name", "");
    // The sample rate comes as a string and the channel count as a number, so the two are read
    // differently.
    probe.sampleRate = std::stoi(stream.value("sample_rate", "0"));
    probe.channels = stream.value("channels", 0);
    if (document.contains("format")) {
        probe.formatName = document["format"].value("format_name", "");
    }
    // Adds up the packet durations: 47 AAC packets of 1024 samples at 48,000 per second come to
    // about 1.003 s. A packet without a duration adds nothing.
    for (const auto& packet : document.value("packets", nlohmann::json::array())) {
        probe.seconds += std::stod(packet.value("duration_time", "0"));
    }
    probe.ok = true;
    return probe;
}

}  // namespace dorediz::media_testing
