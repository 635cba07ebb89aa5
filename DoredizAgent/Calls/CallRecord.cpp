/*
 * Keeps one folder per call: call.json for its facts, timeline.jsonl for timed events, and folders
 * for canvas states, pictures, page files and audio. `make` builds the folder and returns a record
 * once those are in place. From then on the work runs as blocks on one serial queue, so the
 * fields, flags and timeline change in call order without a lock. `finish` writes the end event
 * and the closing facts, while `discard` deletes the folder and turns later writes into no-ops.
 */
#include "DoredizAgent/Calls/CallRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>

#include <fmt/format.h>

#include "DoredizAgent/Calls/CallRecordFiles.h"
#include "DoredizAgent/Overlay/OverlayComposer.h"
#include "DoredizAgent/Presentation/PNGWriter.h"
#include "DoredizAgent/Text/PercentEncoding.h"
#include "DoredizAgent/Text/Utf8.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/Iso8601.h"
#include "platform/system/Log.h"
#include "platform/system/Uuid.h"

namespace dorediz::agent {
namespace fs = std::filesystem;
using namespace callrecord;

namespace {

const platform::Log& log() {
    static const platform::Log instance("com.revudizer.dorediz", "call-record");
    return instance;
}



// These characters end a file name in the HTML: quotes and angle brackets close the attribute or
// tag around it, and a question mark starts the version token.
bool excludedFromName(char c) {
    return c == '"' || c == '\'' || c == '<' || c == '>' || c == '?' || c == '\\';
}

bool isTokenChar(char c) {
    // The cast matters for bytes above 127: a negative char passed to isalnum is undefined
    // behaviour.
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

std::string CallRecord::makeID(WallTime now) {
    std::string stamp = platform::formatInternetDateTime(now);
    // The stamp becomes part of a folder name, so its colons are replaced: 10:15:30 turns into
    // 10-15-30.
    std::replace(stamp.begin(), stamp.end(), ':', '-');
    std::string suffix = platform::makeUuid().substr(0, 8);
    std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return stamp + "-" + suffix;
}

double CallRecord::uptime(const platform::Clock& clock) {
    return std::chrono::duration<double>(clock.uptime().time_since_epoch()).count();
}

CallRecord::CallRecord(std::string id, fs::path directory, double startedAtUptime, Fields info)
    : id_(std::move(id)),
      directory_(std::move(directory)),
      startedAtUptime_(startedAtUptime),
      info_(std::move(info)),
      queue_(std::make_unique<platform::SerialQueue>(std::string(queueLabel),
                                                     platform::QueuePriority::utility)) {}

CallRecord::~CallRecord() {
    // The queue goes first, while the members its blocks reach through `this` still exist.
    queue_.reset();
}

std::unique_ptr<CallRecord> CallRecord::make(const fs::path& root, Fields about, WallTime now,
                                             double uptime, std::error_code& error) {
    error.clear();
    std::string id = makeID(now);
    const fs::path directory = root / id;
    fs::create_directories(root, error);
    if (error) {
        return nullptr;
    }
    // The name is new (random suffix): an existing folder is someone else's, never reused.
    if (::mkdir(directory.c_str(), 0700) != 0) {
        // errno is read straight away, before another call can overwrite it.
        error = std::error_code(errno, std::generic_category());
        return nullptr;
    }
    // Whatever fails from here leaves no folder behind that recovery would never see.
    auto undo = [&directory] {
        std::error_code ignored;
        fs::remove_all(directory, ignored);
    };
    for (const char* folder : {"video", "audio", "states", "shown", "page/files"}) {
        if (const auto made = makeFolders(directory / folder)) {
            error = made;
            undo();
            return nullptr;
        }
    }
    // Set after the caller's fields, so these four names win over entries of the same name in
    // `about`.
    about["v"] = JSONValue(version);
    about["id"] = JSONValue(id);
    about["startedAt"] = JSONValue(formatMilliseconds(now));
    about["startedAtUptime"] = JSONValue(uptime);

    const fs::path timelinePath = directory / "timeline.jsonl";
    // O_EXCL insists on a new file, O_APPEND puts each write at the end, and O_CLOEXEC keeps the
    // descriptor out of programs this process starts.
    platform::FileDescriptor timeline(::open(
        timelinePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
        0600));
    if (!timeline.valid()) {
        error = std::error_code(errno, std::generic_category());
        undo();
        return nullptr;
    }
    // Written last, so a folder with a call.json also has its subfolders and timeline.
    if (const auto written =
            platform::AtomicFile::write(directory / "call.json", JSONValue(about).text(true))) {
        error = written;
        undo();
        return nullptr;
    }
    // The fields just written move into the record, so later rewrites of call.json start from the
    // same content.
    std::unique_ptr<CallRecord> record(
        new CallRecord(std::move(id), directory, uptime, std::move(about)));
    record->timeline_ = std::move(timeline);
    return record;
}

// Runs on the queue. False means that no complete line was written: the record was discarded, the
// timeline is closed, the text came out empty or the append failed.
bool CallRecord::writeEvent(const std::string& type, Fields fields, double uptime) {
    if (discarded_ || !timeline_.valid()) {
        return false;
    }
    fields["type"] = JSONValue(type);
    // Time counts from the record's start: started at uptime 100, an event at 112.5 gets 12.5.
    // Like the type, it overwrites a caller's field of the same name.
    fields["t"] = JSONValue(roundedTo(uptime - startedAtUptime_, 1000));
    const std::string line = JSONValue(std::move(fields)).text(false);
    if (line.empty()) {
        return false;
    }
    return appendAll(timeline_.get(), line + "\n");
}

// The file is written whole from info_, so after a failed write the next successful one brings it
// up to date.
void CallRecord::writeInfo() {
    if (const auto failed =
            platform::AtomicFile::write(directory_ / "call.json", JSONValue(info_).text(true))) {
        log().error("CallRecord: could not write call.json: {}", failed.message());
    }
}

// The caller passes the uptime, so the event keeps the time it happened even if the queue gets to
// it later.
void CallRecord::note(std::string type, Fields fields, double uptime) {
    queue_->async([this, type = std::move(type), fields = std::move(fields), uptime]() mutable {
        (void)writeEvent(type, std::move(fields), uptime);
    });
}

// Merges into info_: a key given again takes the new value, and keys not named stay.
void CallRecord::describe(Fields fields) {
    queue_->async([this, fields = std::move(fields)] {
        for (const auto& [key, value] : fields) {
            info_[key] = value;
        }
        if (!discarded_) {
            writeInfo();
        }
    });
}

// Records a canvas state if it differs from the last one. The state's file is named by a hash of
// its content, so going from A to B and back to A gives three timeline events but two state files.
void CallRecord::canvas(std::string manifest, fs::path page,
                        std::map<std::string, std::string> names, double uptime,
                        std::function<void(const std::string&)> written) {
    queue_->async([this, manifest = std::move(manifest), page = std::move(page),
                   names = std::move(names), uptime, written = std::move(written)] {
        if (discarded_) {
            return;
        }
        auto parsed = JSONValue::tryParse(manifest);
        if (!parsed || !parsed->object()) {
            return;
        }
        // These change without a visible change of the page.
        JSONValue::Object state = *parsed->object();
        for (const char* key : {"version", "poll", "preload", "call"}) {
            state.erase(key);
        }
        JSONValue result(std::move(state));
        if (lastCanvas_ && *lastCanvas_ == result) {
            return;
        }
        lastCanvas_ = result;
        const std::string name = OverlayComposer::hash(result.text(false));
        const fs::path stateFile = directory_ / "states" / (name + ".json");
        std::error_code ignored;
        // A state file already there means its page files were handled when it first appeared.
        // symlink_status doesn't follow links, so a dangling link counts as present.
        if (!fs::exists(fs::symlink_status(stateFile, ignored))) {
            (void)platform::AtomicFile::write(stateFile, result.text(true));
            keepPage(result, page);
        }
        // The event carries a short list with position, scale and name, while the full cues stay
        // in the state file.
        JSONValue::Array cues;
        if (const JSONValue* list = result.member("cues"); list && list->array()) {
            for (const JSONValue& element : *list->array()) {
                JSONValue::Object cue;
                if (element.object()) {
                    for (const char* key : {"id", "x", "y", "scale"}) {
                        if (const JSONValue* value = element.member(key)) {
                            cue[key] = *value;
                        }
                    }
                    if (const std::string* cueID = element.stringMember("id")) {
                        if (const auto found = names.find(*cueID); found != names.end()) {
                            cue["name"] = JSONValue(found->second);
                        }
                    }
                }
                // Added even when the element is no object, as an empty entry, so positions here
                // match those in the state's own list.
                cues.emplace_back(std::move(cue));
            }
        }
        const bool ok = writeEvent(
            "canvas", Fields{{"state", JSONValue(name)}, {"cues", JSONValue(std::move(cues))}},
            uptime);
        // `written` runs on the queue, after the event is in the timeline. A repeated, unreadable
        // or discarded state never calls it.
        if (ok && written) {
            written(name);
        }
    });
}

// Copies the style sheets and files that a new state refers to, so the record doesn't depend on
// the live page folder later. Copy failures are ignored, and the state is recorded without them.
void CallRecord::keepPage(const JSONValue& state, const fs::path& page) {
    std::error_code ignored;
    // The version becomes a folder name, so one that isn't a plain name is skipped, and the cue
    // files below are still copied.
    if (const std::string* style = state.stringMember("styleVersion");
        style && isPlainName(*style)) {
        const fs::path folder = directory_ / "page" / *style;
        // The sheets are copied when the version's folder is first made, so states sharing a style
        // share one copy.
        if (!fs::exists(fs::symlink_status(folder, ignored)) && !makeFolders(folder)) {
            for (const char* sheet : {"base.css", "preset.css", "theme.css"}) {
                (void)copyPlainFile(page / sheet, folder / sheet, maxPageFileBytes);
            }
        }
    }
    const JSONValue* cues = state.member("cues");
    if (!cues || !cues->array()) {
        return;
    }
    for (const JSONValue& cue : *cues->array()) {
        const std::string* html = cue.object() ? cue.stringMember("html") : nullptr;
        if (!html) {
            continue;
        }
        for (const auto& [name, token] : files(*html)) {
            // The token in the name keeps versions apart: pic.png with the tokens 1a and 2b
            // becomes 1a-pic.png and 2b-pic.png.
            const fs::path copy = directory_ / "page" / "files" / (token + "-" + name);
            if (!fs::exists(fs::symlink_status(copy, ignored))) {
                (void)copyPlainFile(page / "files" / name, copy, maxPageFileBytes);
            }
        }
    }
}

// Finds versioned file references in a cue's HTML as pairs of name and token:
// files/my%20pic.png?v=3a gives "my pic.png" and "3a". A reference without a token is left out.
std::vector<std::pair<std::string, std::string>> CallRecord::files(std::string_view html) {
    std::vector<std::pair<std::string, std::string>> found;
    constexpr std::string_view lead = "files/";
    std::size_t from = 0;
    // One pass: a failed match ends at a character no later match can run across, so the
    // search goes on from there.
    while ((from = html.find(lead, from)) != std::string_view::npos) {
        const std::size_t nameStart = from + lead.size();
        std::size_t at = nameStart;
        while (at < html.size() && !excludedFromName(html[at])) {
            ++at;
        }
        const std::size_t nameEnd = at;
        if (nameEnd == nameStart || html.substr(at, 3) != "?v=") {
            from = std::max(nameEnd, from + 1);
            continue;
        }
        at += 3;
        const std::size_t tokenStart = at;
        while (at < html.size() && isTokenChar(html[at])) {
            ++at;
        }
        if (at == tokenStart) {
            from = std::max(nameEnd, from + 1);
            continue;
        }
        const std::string_view raw = html.substr(nameStart, nameEnd - nameStart);
        // A name that doesn't decode to UTF-8 is kept as written. The plain-name test comes after
        // decoding, so an encoded slash is judged as the slash it stands for.
        std::string name = text::percentDecodedUtf8(raw).value_or(std::string(raw));
        std::string token(html.substr(tokenStart, at - tokenStart));
        from = at;
        if (!isPlainName(name)) {
            continue;
        }
        std::pair<std::string, std::string> entry(std::move(name), std::move(token));
        // Duplicates are dropped, and the pairs stay in order of first appearance.
        if (std::find(found.begin(), found.end(), entry) == found.end()) {
            found.push_back(std::move(entry));
        }
    }
    return found;
}

void CallRecord::shown(std::string png, std::string state, double uptime) {
    queue_->async([this, png = std::move(png), state = std::move(state), uptime] {
        if (discarded_ || finished_ || !timeline_.valid()) {
            return;
        }
        const std::string file = fmt::format("shown/{:04d}.png", pictures_ + 1);
        // A true result is an error. The counter rises after a successful write, so a failed
        // picture leaves no gap: the next one takes the same number.
        if (platform::AtomicFile::write(directory_ / file, png)) {
            return;
        }
        pictures_ += 1;
        (void)writeEvent("shown", Fields{{"file", JSONValue(file)}, {"state", JSONValue(state)}},
                         uptime);
    });
}

// Waits for the queue, so the move comes after work already posted and the caller learns whether
// it worked. That wait also lets the block write to the local `taken`.
bool CallRecord::takeSession(const std::string& session, const fs::path& from) {
    bool taken = false;
    (void)queue_->sync([&] {
        if (discarded_ || !move(session, from, directory_)) {
            return;
        }
        (void)rebuildTranscript(directory_);
        taken = true;
    });
    return taken;
}

// Moves a session folder to the first free number under audio: with 1 and 2 taken it becomes 3.
// False means the folder couldn't be moved, while problems with the small files around it don't
// fail the call.
bool CallRecord::move(const std::string& session, const fs::path& from, const fs::path& into) {
    const fs::path audio = into / "audio";
    // Written before the move, so a crash right after it never leaves a session folder whose
    // lines no rebuild can place.
    const bool named = !platform::AtomicFile::write(from / "session", session);
    std::error_code failed = makeFolders(audio);
    fs::path moved;
    if (!failed) {
        std::error_code ignored;
        int n = 1;
        while (fs::exists(fs::symlink_status(audio / std::to_string(n), ignored))) {
            ++n;
        }
        moved = audio / std::to_string(n);
        failed = moveFolder(from, moved);
    }
    if (failed) {
        log().error("CallRecord: could not take the session: {}", failed.message());
        return false;
    }
    // Second try at the name file, now in the new place, for when the first write failed.
    if (!named) {
        (void)platform::AtomicFile::write(moved / "session", session);
    }
    std::error_code ignored;
    // audio.pcm is removed only when you.m4a is there, so a session without that file keeps its
    // raw audio.
    if (fs::exists(fs::symlink_status(moved / "you.m4a", ignored))) {
        fs::remove(moved / "audio.pcm", ignored);
    }
    return true;
}

void CallRecord::finish(Fields fields, WallTime now, double uptime) {
    queue_->async([this, fields = std::move(fields), now, uptime] {
        (void)writeEvent("end", {}, uptime);
        // Set after the end event, and from here on `shown` takes no more pictures.
        finished_ = true;
        for (const auto& [key, value] : fields) {
            info_[key] = value;
        }
        // Written after the caller's fields are merged, so these two values win. The seconds are
        // whole: 61.6 is stored as 62.
        info_["endedAt"] = JSONValue(formatMilliseconds(now));
        info_["seconds"] = JSONValue(std::round(uptime - startedAtUptime_));
        if (!discarded_) {
            writeInfo();
        }
    });
}

// Waits until the folder has been removed. The flag stays set, so blocks posted later find it and
// write nothing, and the timeline is closed before its file is deleted.
void CallRecord::discard() {
    (void)queue_->sync([this] {
        discarded_ = true;
        timeline_.reset();
        std::error_code ignored;
        fs::remove_all(directory_, ignored);
    });
}

// An empty block on a serial queue: when it has run, the work posted before it is done.
void CallRecord::flush() {
    (void)queue_->sync([] {});
}

std::optional<std::string> CallRecord::png(std::string_view bgra, std::int64_t width,
                                           std::int64_t height, std::int64_t bytesPerRow) {
    // The width limit keeps four bytes a pixel within 31 bits. A negative bytesPerRow fails
    // against 4 * width, so the casts after it see positive numbers, and dividing the size by the
    // height avoids a product that could overflow.
    if (width <= 0 || height <= 0 || width > 0x7fffffff / 4 || height > 0x7fffffff ||
        bytesPerRow < 4 * width ||
        static_cast<std::uint64_t>(bgra.size()) / static_cast<std::uint64_t>(height) <
            static_cast<std::uint64_t>(bytesPerRow)) {
        return std::nullopt;
    }
    // Straight RGBA for the encoder: premultiplied components divided back by alpha, through
    // a table made once instead of three divisions a pixel.
    static const std::vector<std::uint8_t> straight = [] {
        std::vector<std::uint8_t> table(256 * 256, 0);
        for (unsigned alpha = 1; alpha < 256; ++alpha) {
            for (unsigned c = 0; c < 256; ++c) {
                // Half of alpha is added to round to nearest: alpha 128 with component 64 gives
                // 16384 / 128 = 128. A component above its alpha would pass 255 and is capped. The
                // row for alpha 0 stays zero, which avoids dividing by it.
                table[alpha * 256 + c] = static_cast<std::uint8_t>(std::min(255u, (c * 255 + alpha / 2) / alpha));
            }
        }
        return table;
    }();
    return PNGWriter::encode(
        width, height, 4,
        [&](std::int64_t y, std::uint8_t* target) {
            // Rows start bytesPerRow apart, which may be more than 4 * width, so padding at a
            // row's end is skipped.
            const auto* source = reinterpret_cast<const unsigned char*>(bgra.data()) +
                                 static_cast<std::size_t>(y) * static_cast<std::size_t>(bytesPerRow);
            for (std::int64_t x = 0; x < width; ++x, target += 4) {
                const unsigned char* pixel = source + x * 4;
                const std::uint8_t* row = straight.data() + std::size_t(pixel[3]) * 256;
                // Source pixels are blue, green, red, alpha, so the first and third components
                // swap places. Alpha selects the table row and is itself copied unchanged.
                target[0] = row[pixel[2]];
                target[1] = row[pixel[1]];
                target[2] = row[pixel[0]];
                target[3] = pixel[3];
            }
        },
        PNGWriter::Effort::fast);
}

}  // namespace dorediz::agent
