/*
 * Writes one numbered movie file and keeps a JSON sidecar beside it that describes it. The
 * constructor picks the number, starts the writer and stores a first sidecar; append() then feeds
 * frames and counts them in info_, and finish() completes the movie and rewrites the sidecar with
 * the end time and any error. Between those two writes the counters live in memory. Nothing here
 * locks, so calls on one segment must not overlap. The number scan relies on the same name parser
 * that reads back the segment's own number.
 */
#include "DoredizCore/Recording/MovieSegment.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>

#include "DoredizCore/Control/JsonText.h"
#include "platform/media/MovieWriter.h"
#include "platform/system/AtomicFile.h"

namespace dorediz::core {

namespace {

constexpr int expectedFrameRate = 30;
constexpr double maxKeyFrameInterval = 2.0;
constexpr double fragmentInterval = 4.0;
constexpr int movieTimescale = 600;
// Bytes kept allocated for a sidecar beyond its end: far more than any version of it needs.
constexpr std::size_t sidecarRoom = 16 * 1024;

// N of a file named prefix-N.mov or prefix-N.json, N written in plain digits.
std::optional<long> segmentNumber(std::string_view name, std::string_view prefix) {
    // The size test comes first: it keeps name[prefix.size()] in range and demands at least one
    // character after the dash.
    if (name.size() <= prefix.size() + 1 || name.substr(0, prefix.size()) != prefix ||
        name[prefix.size()] != '-') {
        return std::nullopt;
    }
    name.remove_prefix(prefix.size() + 1);
    // Splitting at the first dot makes the extension of "clean-3.tmp.mov" ".tmp.mov", so such a
    // name is not counted as a segment.
    const auto dot = name.find('.');
    if (dot == std::string_view::npos) {
        return std::nullopt;
    }
    const auto extension = name.substr(dot);
    if (extension != ".mov" && extension != ".json") {
        return std::nullopt;
    }
    const auto digits = name.substr(0, dot);
    // Eighteen digits fit a 64-bit long. A leading zero is refused, so "clean-07.mov" does not
    // take part in the numbering.
    if (digits.empty() || digits.size() > 18 || digits.front() == '0') {
        return std::nullopt;
    }
    long number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // from_chars stops quietly at the first character it cannot use, so "12a" would read as 12
    // without the check of end.
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return number;
}

}  // namespace

std::string MovieSegment::Info::json() const {
    nlohmann::json document = {
        {"dropped", dropped}, {"file", file},   {"frames", frames},
        {"height", height},   {"width", width}, {"startedAtUptime", startedAtUptime},
    };
    json_field::putIfPresent(document, "endedAtUptime", endedAtUptime);
    json_field::putIfPresent(document, "error", error);
    return prettyJson(document);
}

std::optional<MovieSegment::Info> MovieSegment::Info::parse(std::string_view text) {
    const auto document = parseJsonObject(text);
    if (!document) {
        return std::nullopt;
    }
    auto file = json_field::text(*document, "file");
    const auto started = json_field::number(*document, "startedAtUptime");
    const auto width = json_field::integer32(*document, "width");
    const auto height = json_field::integer32(*document, "height");
    const auto frames = json_field::integer(*document, "frames");
    const auto dropped = json_field::integer(*document, "dropped");
    // One missing required value rejects the whole sidecar; the two optional ones read below may
    // be absent, as they are while a segment is still open.
    if (!file || !started || !width || !height || !frames || !dropped) {
        return std::nullopt;
    }
    Info info;
    info.file = std::move(*file);
    info.startedAtUptime = *started;
    info.width = *width;
    info.height = *height;
    info.frames = *frames;
    info.dropped = *dropped;
    info.endedAtUptime = json_field::number(*document, "endedAtUptime");
    info.error = json_field::text(*document, "error");
    return info;
}

MovieSegment::MovieSegment(const std::filesystem::path& directory, std::string_view prefix,
                           int width, int height, double startedAt, const Encoding& encoding,
                           long firstNumber)
    : startedAt_(startedAt) {
    const std::string name = nextName(prefix, directory, firstNumber);
    // Reads the number back from the chosen name; 0 stands for a name the parser refuses, such as
    // one with more than 18 digits.
    number_ = segmentNumber(name + ".mov", prefix).value_or(0);
    movieURL_ = directory / (name + ".mov");
    infoURL_ = directory / (name + ".json");

    platform::media::MovieSettings settings;
    settings.width = width;
    settings.height = height;
    settings.averageBitRate = bitrate(width, height);
    settings.expectedFrameRate = expectedFrameRate;
    settings.maxKeyFrameInterval = maxKeyFrameInterval;
    settings.fragmentInterval = fragmentInterval;
    // Must stay the unit in which append() computes presentation times, or the movie would play at
    // the wrong speed.
    settings.timescale = static_cast<int>(timescale);
    settings.movieTimescale = movieTimescale;
    settings.preset = encoding.preset;
    settings.threads = encoding.threads;
    writer_ = std::make_unique<platform::media::MovieWriter>(movieURL_, settings);

    info_.file = name + ".mov";
    info_.startedAtUptime = startedAt;
    info_.width = width;
    info_.height = height;
    // Comes after the writer exists, so a movie that cannot be started throws before any sidecar
    // is written. This first version has no "endedAtUptime".
    writeInfo();
}

MovieSegment::~MovieSegment() = default;

bool MovieSegment::append(const PixelBuffer& frame, double uptime) {
    using State = platform::media::MovieWriter::State;
    if (finished_ || writer_->state() != State::writing) {
        return false;
    }
    // Before the first frame lastFrameAt_ is minus infinity, so the gap is infinite and passes.
    // The negated comparison also skips a NaN uptime, which a plain "<=" would let through.
    if (!(uptime - lastFrameAt_ > 0.001) || uptime < startedAt_) {
        return true;
    }
    // Ticks count from the segment's start, not from the previous frame, so rounding errors do not
    // add up: 0.5 s after the start gives 45,000.
    const auto presentationTime =
        static_cast<std::int64_t>(std::llround((uptime - startedAt_) * timescale));
    // A refused frame leaves the count and lastFrameAt_ alone, so the sidecar tells of accepted
    // frames.
    if (!writer_->appendBGRA(frame.data(), frame.bytesPerRow(), frame.width(), frame.height(),
                             presentationTime)) {
        return false;
    }
    lastFrameAt_ = uptime;
    ++info_.frames;
    return true;
}

// Changes the count in memory; finish() carries it to the sidecar, so drops must be noted before
// that call.
void MovieSegment::noteDropped(std::int64_t count) {
    info_.dropped += count;
}

void MovieSegment::finish(const std::function<void()>& done) {
    using State = platform::media::MovieWriter::State;
    if (finished_) {
        if (done) {
            done();
        }
        return;
    }
    finished_ = true;
    // With no frame accepted the segment ends where it started, which also keeps minus infinity
    // out of the JSON.
    info_.endedAtUptime = std::isfinite(lastFrameAt_) ? lastFrameAt_ : startedAt_;
    // The movie is completed before the sidecar is written, so that a failure while
    // completing it is in the sidecar rather than lost.
    if (writer_->state() == State::writing) {
        writer_->finish();
    }
    // The state is read again because finishing may itself have failed. The fallback word keeps
    // "error" present even when the writer gives no description.
    if (writer_->state() == State::failed) {
        const auto& description = writer_->errorDescription();
        info_.error = description.empty() ? std::string("failed") : description;
    }
    writeInfo();
    // Runs before finish() returns, and after a failure too; info().error tells the two outcomes
    // apart.
    if (done) {
        done();
    }
}

void MovieSegment::writeInfo() const {
    const std::string text = info_.json();
    // A result that tests false means the new file is in place. The room is reserved again after
    // each such write, on the file that now has the name.
    if (!platform::AtomicFile::write(infoURL_, text)) {
        // Room for later versions, so that the last one still fits once the disk is full.
        const int fd = ::open(infoURL_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        // Keeping the size means the reserved blocks do not show in the file's length, so a reader
        // meets no padding after the JSON. A failed reservation is ignored.
        if (fd >= 0) {
            (void)::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(sidecarRoom));
            ::close(fd);
        }
        return;
    }
    // A full disk takes no new file, but the sidecar's own blocks take a rewrite in place. A
    // sidecar that cannot be written at all leaves the movie itself usable.
    if (text.size() > sidecarRoom) {
        return;
    }
    const int fd = ::open(infoURL_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    std::size_t written = 0;
    // pwrite may take part of the text, so the loop goes on from the bytes already written; an
    // interrupted call is repeated, any other error ends it.
    while (written < text.size()) {
        const ssize_t n =
            ::pwrite(fd, text.data() + written, text.size() - written, static_cast<off_t>(written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    // Shortened after the full text is in: a shorter version would otherwise be followed by the
    // tail of the older one.
    if (written == text.size()) {
        (void)::ftruncate(fd, static_cast<off_t>(text.size()));
    }
    ::close(fd);
}

std::string MovieSegment::nextName(std::string_view prefix, const std::filesystem::path& folder,
                                   long firstNumber) {
    // Starting from 0 makes an empty or unreadable folder yield max(firstNumber, 1). With
    // clean-2.mov and clean-5.json present and firstNumber 3, the result is clean-6.
    long highest = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator entries(folder, error), end; !error && entries != end;
         entries.increment(error)) {
        if (const auto number = segmentNumber(entries->path().filename().string(), prefix)) {
            highest = std::max(highest, *number);
        }
    }
    const long number = std::max(std::max(firstNumber, 1L), highest + 1);
    return std::string(prefix) + "-" + std::to_string(number);
}

std::int64_t MovieSegment::bitrate(int width, int height) {
    // In integers: 2.4 has no exact double, and 1920 × 1080 × 2.4 must give 4,976,640.
    const std::int64_t pixels = std::int64_t{std::max(width, 0)} * std::max(height, 0);
    // 640 × 480 gives 737,280; 320 × 240 would give 184,320 and is raised to 300,000.
    return std::clamp(pixels * 24 / 10, minimumBitrate, maximumBitrate);
}

}  // namespace dorediz::core
