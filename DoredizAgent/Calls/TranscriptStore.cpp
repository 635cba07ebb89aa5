/*
 * Keeps the spoken lines in a vector and mirrors each change as one JSON record to an append-only
 * descriptor. A change is made under lock_, and write sends its record under fileLock_ once lock_
 * is free, so slow disk work does not hold up readers; the two locks are never held together.
 * Reads are served from memory, so losing the file costs only the mirror.
 */
#include "DoredizAgent/Calls/TranscriptStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "DoredizAgent/Text/JSONValue.h"
#include "platform/system/Uuid.h"

namespace dorediz::agent {

namespace {

// The file escapes "/" where HTTP bodies do not. Every "/" of a record's text sits inside a
// string (keys and numbers hold none), so escaping them all is exact.
std::string withEscapedSlashes(const std::string& compact) {
    // The 8 spare bytes cover eight slashes before the string has to grow.
    std::string out;
    out.reserve(compact.size() + 8);
    for (char c : compact) {
        if (c == '/') {
            out += "\\/";
        } else {
            out += c;
        }
    }
    return out;
}

// An object that cannot be printed gives nothing, and write skips such a record.
std::optional<std::string> encodeObject(JSONValue::Object object) {
    const auto text = JSONValue(std::move(object)).print();
    if (!text) {
        return std::nullopt;
    }
    return withEscapedSlashes(*text);
}

// O_NOFOLLOW refuses a path whose last part is a symbolic link, O_APPEND puts each write at the
// current end of the file, and O_CLOEXEC keeps the descriptor out of programs started later. The
// mode argument counts only when the file is created.
platform::FileDescriptor openFresh(const std::filesystem::path& path) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
               S_IRUSR | S_IWUSR);
    platform::FileDescriptor handle(fd);
    if (handle.valid()) {
        // A file that was already there keeps its old mode through O_TRUNC.
        struct stat info {};
        // Something other than a regular file, or one whose mode cannot be set, is given up here,
        // and the store runs on memory alone.
        if (::fstat(handle.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
            ::fchmod(handle.get(), S_IRUSR | S_IWUSR) != 0) {
            handle.reset();
        }
    }
    return handle;
}

}  // namespace

TranscriptStore::TranscriptStore(std::optional<std::filesystem::path> fileURL)
    : id_(platform::makeUuid()), fileURL_(std::move(fileURL)) {
    if (fileURL_) {
        handle_ = openFresh(*fileURL_);
    }
}

TranscriptStore::~TranscriptStore() {
    close();
}

void TranscriptStore::append(TranscriptLine line) {
    // Encoded before the move below, which leaves `line` without its content.
    const auto record = encode(line);
    {
        std::lock_guard guard(lock_);
        storage_.push_back(std::move(line));
    }
    write(record);
}

void TranscriptStore::revise(const std::string& id, const std::optional<std::string>& text,
                             const std::optional<std::string>& label) {
    std::optional<TranscriptLine> revised;
    {
        // The search, the change and the copy share one hold of the lock, because an append on
        // another thread may reallocate the vector and invalidate `it`.
        std::lock_guard guard(lock_);
        const auto it = std::find_if(storage_.begin(), storage_.end(),
                                     [&](const TranscriptLine& l) { return l.id == id; });
        if (it == storage_.end()) {
            return;
        }
        // Empty text is ignored while an empty label is stored: text "" with label "B" changes
        // only the label.
        if (text && !text->empty()) {
            it->text = *text;
        }
        if (label) {
            it->label = *label;
        }
        revised = *it;
    }
    write(encode(*revised));
}

void TranscriptStore::markEcho(const std::string& id) {
    bool inserted = false;
    {
        std::lock_guard guard(lock_);
        // insert reports true only for a new id, so when two threads mark the same id, one of them
        // writes the record.
        inserted = echoes_.insert(id).second;
    }
    if (inserted) {
        write(encode(EchoMark{id, true}));
    }
}

void TranscriptStore::close() {
    // Waits for a write in progress, so the descriptor is not closed under it. Later writes find
    // the handle invalid and return.
    std::lock_guard guard(fileLock_);
    handle_.reset();
}

void TranscriptStore::write(const std::optional<std::string>& record) {
    if (!record) {
        return;
    }
    // The lock is held for the whole loop, which keeps records from different threads from mixing
    // inside a line.
    const std::string bytes = *record + '\n';
    std::lock_guard guard(fileLock_);
    if (!handle_.valid()) {
        return;
    }
    std::size_t done = 0;
    // A write may take only part of the buffer: if 60 of 100 bytes go out, the next round offers
    // the remaining 40. An interrupted call is repeated from the same place.
    while (done < bytes.size()) {
        const ssize_t n = ::write(handle_.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // dropped: the memory change stands
        }
        done += static_cast<std::size_t>(n);
    }
}

std::size_t TranscriptStore::count() const {
    std::lock_guard guard(lock_);
    return storage_.size();
}

std::vector<TranscriptLine> TranscriptStore::lines() const {
    std::lock_guard guard(lock_);
    return storage_;
}

std::set<std::string> TranscriptStore::echoIDs() const {
    std::lock_guard guard(lock_);
    return echoes_;
}

std::vector<TranscriptLine> TranscriptStore::lines(long long after) const {
    std::lock_guard guard(lock_);
    const auto size = static_cast<long long>(storage_.size());
    // Clamping first keeps the iterator in range. With 5 lines, 3 gives the last two, -1 gives all
    // five and 9 gives none.
    const long long from = std::clamp(after, 0LL, size);
    return std::vector<TranscriptLine>(storage_.begin() + from, storage_.end());
}

std::vector<TranscriptLine> TranscriptStore::lines(std::optional<double> from,
                                                   std::optional<double> to) const {
    // Both calls take lock_ themselves. It is not recursive, so it must not be held here; the
    // filtering works on copies.
    const auto echoes = echoIDs();
    const auto all = lines();
    const double low = from.value_or(-std::numeric_limits<double>::infinity());
    const double high = to.value_or(std::numeric_limits<double>::infinity());
    std::vector<TranscriptLine> kept;
    for (const auto& line : all) {
        // Both ends are inclusive: for 10 to 20, a line from 5 to 10 stays and one from 21 to 25
        // goes.
        if (!echoes.count(line.id) && low <= line.end && line.start <= high) {
            kept.push_back(line);
        }
    }
    // Lines with a NaN time are already gone, which the comparison needs to be a valid ordering.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const TranscriptLine& a, const TranscriptLine& b) {
                         if (a.start != b.start) {
                             return a.start < b.start;
                         }
                         return a.end < b.end;
                     });
    return kept;
}

std::string TranscriptStore::clock(double seconds) {
    std::int64_t s = 0;
    // Converting a double beyond the 64-bit range is undefined, so large values are capped first.
    // NaN fails both tests and leaves 0. As an example, 3725.9 becomes 3725 and prints as 62:05.
    if (seconds >= 9.2e18) {
        s = std::numeric_limits<std::int64_t>::max();
    } else if (seconds > 0) {
        s = static_cast<std::int64_t>(seconds);
    }
    return fmt::format("{}:{:02}", s / 60, s % 60);
}

std::string TranscriptStore::render(const std::vector<TranscriptLine>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            out += '\n';
        }
        const auto& l = lines[i];
        out += "[" + clock(l.start) + "] " + l.speakerLabel() + ": " + l.text;
    }
    return out;
}

std::optional<std::string> TranscriptStore::encode(const TranscriptLine& line) {
    JSONValue::Object o{
        {"end", line.end},
        {"id", line.id},
        {"speaker", std::string(rawValue(line.speaker))},
        {"start", line.start},
        {"text", line.text},
    };
    // An absent label leaves the key out while "" is written, so decode can tell them apart.
    if (line.label) {
        o.emplace("label", *line.label);
    }
    return encodeObject(std::move(o));
}

// This record has no text, speaker or times, so decode returns nothing for it.
std::optional<std::string> TranscriptStore::encode(const EchoMark& mark) {
    return encodeObject(JSONValue::Object{{"echo", mark.echo}, {"id", mark.id}});
}

std::optional<TranscriptLine> TranscriptStore::decode(std::string_view record) {
    const auto value = JSONValue::tryParse(record);
    if (!value || !value->object()) {
        return std::nullopt;
    }
    const auto* id = value->stringMember("id");
    const auto* text = value->stringMember("text");
    const auto* who = value->stringMember("speaker");
    const JSONValue* start = value->member("start");
    const JSONValue* end = value->member("end");
    const JSONValue* label = value->member("label");
    // These checks come before the pointers are followed below. A null label is accepted and read
    // as absent.
    if (!id || !text || !who || !start || !start->number() || !end || !end->number() ||
        (label && !label->string() && !label->isNull())) {
        return std::nullopt;
    }
    const auto s = speaker(*who);
    if (!s) {
        return std::nullopt;
    }
    return TranscriptLine(
        *id, *start->number(), *end->number(), *s, *text,
        label && label->string() ? std::optional<std::string>(*label->string()) : std::nullopt);
}

}  // namespace dorediz::agent
