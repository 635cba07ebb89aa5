/*
 * Puts the sessions' transcripts on the record's clock and closes records left without an end
 * date. Recovery moves in the sessions that a timeline names, rebuilds the transcript, then
 * rewrites "call.json"; the steps pass their results on through files, so this order matters. The
 * rebuild joins each session folder to its clock points by the session identifier and maps the
 * line times through them. Nothing tells a record still being written from an abandoned one, so
 * recovery must run while no call is recording under the same root.
 */
#include "DoredizAgent/Calls/CallRecord.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "DoredizAgent/Calls/CallRecordFiles.h"
#include "DoredizAgent/Text/Utf8.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/Log.h"

namespace dorediz::agent {
namespace fs = std::filesystem;
using namespace callrecord;

namespace {

const platform::Log& log() {
    static const platform::Log instance("com.revudizer.dorediz", "call-record");
    return instance;
}

// A real folder, not a link to one.
bool isFolder(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Groups the "clock" events by session in timeline order, without sorting by time, so the lookup
// has to cope with session times that go down.
std::map<std::string, std::vector<CallRecord::ClockPoint>> clockTable(
    const std::vector<JSONValue>& timeline) {
    std::map<std::string, std::vector<CallRecord::ClockPoint>> table;
    for (const JSONValue& event : timeline) {
        const std::string* type = event.stringMember("type");
        const std::string* session = event.stringMember("session");
        const JSONValue* seconds = event.member("seconds");
        const JSONValue* t = event.member("t");
        if (!type || *type != "clock" || !session || !seconds || !seconds->number() || !t ||
            !t->number()) {
            continue;
        }
        table[*session].push_back({*seconds->number(), *t->number()});
    }
    return table;
}

// The session identifier of a taken session folder.
std::optional<std::string> sessionOf(const fs::path& folder) {
    // The text is used as it stands, without trimming, since it has to equal the "session" of the
    // timeline's events byte for byte.
    auto text = platform::AtomicFile::readUnlinked(folder / "session", 4096);
    if (!text || !text::isValidUtf8(*text)) {
        return std::nullopt;
    }
    return text;
}

// The names of the session folders in `record`/audio, in string order; the hidden names of
// copies still under way are left out.
std::vector<std::string> audioFolders(const fs::path& record) {
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator entries(record / "audio", error);
    if (error) {
        return names;
    }
    for (const fs::directory_entry& entry : entries) {
        std::string name = entry.path().filename().string();
        if (!name.starts_with('.') && isFolder(entry.path())) {
            names.push_back(std::move(name));
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::vector<JSONValue> CallRecord::jsonLines(const fs::path& file) {
    std::vector<JSONValue> values;
    const auto bytes = platform::AtomicFile::readUnlinked(file, maxLinesBytes);
    if (!bytes) {
        return values;
    }
    std::string_view rest(*bytes);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        // The last line may lack its newline. npos + 1 would wrap to 0, remove nothing and loop
        // for ever, hence the separate case.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.empty()) {
            continue;
        }
        if (auto value = JSONValue::tryParse(line)) {
            values.push_back(std::move(*value));
        }
    }
    return values;
}

namespace {

// `CallRecord::seconds`, with the search for the first point x is not after done by halves
// when the points' session times never go down (the usual case: every line of a rebuild
// looks up the same table).
std::optional<double> mapped(double x, const std::vector<CallRecord::ClockPoint>& points,
                             bool ascending) {
    if (points.empty()) {
        return std::nullopt;
    }
    const CallRecord::ClockPoint& first = points.front();
    const CallRecord::ClockPoint& last = points.back();
    // Outside the points the nearest one's offset is kept. With points (session 10, t 100) and
    // (20, 111), x = 5 gives 95 and x = 25 gives 116. A single point answers every number this
    // way.
    if (x <= first.session) {
        return x + first.t - first.session;
    }
    if (x >= last.session) {
        return x + last.t - last.session;
    }
    // x is now above the first point, so the search starts at the second. Halving needs sorted
    // session times: with 10, 30, 20, 40 and x = 25 it would land on 40, while the walk stops at
    // 30, the first point that x is not after.
    std::size_t k = 1;
    if (ascending) {
        k = static_cast<std::size_t>(
            std::lower_bound(points.begin() + 1, points.end(), x,
                             [](const CallRecord::ClockPoint& point, double value) {
                                 return point.session < value;
                             }) -
            points.begin());
    } else {
        while (k < points.size() && x > points[k].session) {
            ++k;
        }
    }
    if (k >= points.size()) {
        return x + last.t - last.session;
    }
    const CallRecord::ClockPoint& before = points[k - 1];
    const CallRecord::ClockPoint& at = points[k];
    // Interpolates between the points around x: 15 lies halfway between (10, 100) and (20, 111)
    // and gives 105.5. The point before is below x and this one is not, so the divisor is
    // positive.
    if (before.session < at.session) {
        return before.t + (x - before.session) * (at.t - before.t) / (at.session - before.session);
    }
    return at.t;
}

bool ascending(const std::vector<CallRecord::ClockPoint>& points) {
    return std::is_sorted(points.begin(), points.end(),
                          [](const CallRecord::ClockPoint& a, const CallRecord::ClockPoint& b) {
                              return a.session < b.session;
                          });
}

}  // namespace

std::optional<double> CallRecord::seconds(double x, const std::vector<ClockPoint>& points) {
    return mapped(x, points, ascending(points));
}

// Reads the timeline and the sessions' own transcripts, not its earlier output, so a repeat over
// the same files gives the same lines.
std::error_code CallRecord::rebuildTranscript(const fs::path& record) {
    const auto clocks = clockTable(jsonLines(record / "timeline.jsonl"));
    struct Kept {
        double start;
        std::string line;
    };
    std::vector<Kept> kept;
    for (const std::string& audio : audioFolders(record)) {
        const fs::path folder = record / "audio" / audio;
        const auto session = sessionOf(folder);
        if (!session) {
            continue;
        }
        // One line marked as echo drops its id for the whole session, whether the other lines with
        // that id come before or after it. The ids are therefore collected here and applied only
        // in the second loop.
        std::unordered_set<std::string> echoes;
        std::vector<std::string> order;
        std::unordered_map<std::string, JSONValue> latest;
        for (JSONValue& value : jsonLines(folder / "transcript.jsonl")) {
            const std::string* id = value.stringMember("id");
            if (!id) {
                continue;
            }
            if (const JSONValue* echo = value.member("echo"); echo && echo->boolean() == true) {
                echoes.insert(*id);
                continue;
            }
            // Later lines replace earlier ones with the same id, but the id keeps its first place
            // in `order`. The key is copied into the map before `value` is moved from, because
            // `id` points into `value`.
            const auto [slot, added] = latest.try_emplace(*id);
            if (added) {
                order.push_back(*id);
            }
            slot->second = std::move(value);
        }
        const auto points = clocks.find(*session);
        // Without clock points the session's times can't be placed on the record's clock, so none
        // of its lines are kept.
        if (points == clocks.end()) {
            continue;
        }
        const bool inOrder = ascending(points->second);
        for (const std::string& id : order) {
            if (echoes.count(id)) {
                continue;
            }
            const JSONValue& line = latest.at(id);
            const JSONValue* start = line.member("start");
            const JSONValue* end = line.member("end");
            if (!start || !start->number() || !end || !end->number()) {
                continue;
            }
            const auto from = mapped(*start->number(), points->second, inOrder);
            const auto to = mapped(*end->number(), points->second, inOrder);
            if (!from || !to) {
                continue;
            }
            // The printed times are rounded to hundredths, such as 105.4567 to 105.46, while
            // sorting uses the unrounded start.
            JSONValue::Object rebuilt{
                {"id", JSONValue(id)},
                {"audio", JSONValue(audio)},
                {"t", JSONValue(roundedTo(*from, 100))},
                {"end", JSONValue(roundedTo(*to, 100))},
            };
            const JSONValue* speaker = line.member("speaker");
            rebuilt["speaker"] = speaker && !speaker->isNull() ? *speaker : JSONValue("unknown");
            const JSONValue* text = line.member("text");
            rebuilt["text"] = text && !text->isNull() ? *text : JSONValue("");
            if (const JSONValue* label = line.member("label"); label && !label->isNull()) {
                rebuilt["label"] = *label;
            }
            std::string printed = JSONValue(std::move(rebuilt)).text(false);
            if (!printed.empty()) {
                kept.push_back({*from, std::move(printed)});
            }
        }
    }
    // Sessions can overlap, so lines are ordered across them. Equal starts keep the order they
    // were added in: folders by name, with "10" before "2", then ids by first appearance.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Kept& a, const Kept& b) { return a.start < b.start; });
    std::string out;
    for (const Kept& line : kept) {
        out += line.line;
        out += '\n';
    }
    return platform::AtomicFile::write(record / "transcript.jsonl", out);
}

int CallRecord::recover(const fs::path& root, const fs::path& sessions,
                        const platform::Clock& clock) {
    std::error_code error;
    fs::directory_iterator entries(root, error);
    if (error) {
        return 0;
    }
    std::vector<fs::path> records;
    for (const fs::directory_entry& entry : entries) {
        records.push_back(entry.path());
    }
    std::sort(records.begin(), records.end());
    int closed = 0;
    for (const fs::path& record : records) {
        // A link in place of a record folder is not a record of ours.
        if (!isFolder(record)) {
            continue;
        }
        const auto text = platform::AtomicFile::readUnlinked(record / "call.json", maxDocumentBytes);
        if (!text) {
            continue;
        }
        const auto document = JSONValue::tryParse(*text);
        // A record is open when its description is an object without "endedAt". One that can't be
        // read or parsed is skipped and left as it is.
        if (!document || !document->object() || document->member("endedAt")) {
            continue;
        }
        JSONValue::Object info = *document->object();

        // Copies a crash interrupted are incomplete; their sources are still in `sessions`.
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(record / "audio", ignored)) {
            if (entry.path().filename().string().starts_with(incomingPrefix)) {
                fs::remove_all(entry.path(), ignored);
            }
        }
        // The identifiers of the sessions already in the record, read from the folders and not
        // from the timeline, as an event may name a session that never arrived.
        std::set<std::string> held;
        for (const std::string& audio : audioFolders(record)) {
            if (auto session = sessionOf(record / "audio" / audio)) {
                held.insert(std::move(*session));
            }
        }

        const std::vector<JSONValue> timeline = jsonLines(record / "timeline.jsonl");
        for (const JSONValue& event : timeline) {
            const std::string* type = event.stringMember("type");
            const std::string* session = event.stringMember("session");
            const std::string* folder = event.stringMember("folder");
            if (!type || *type != "audio" || !session || !folder) {
                continue;
            }
            // Only a folder directly inside `sessions`: "..", "." or a path would reach out.
            if (!isPlainName(*folder) || !isFolder(sessions / *folder)) {
                continue;
            }
            // A copy that was renamed into place before the crash removed its source.
            if (held.count(*session)) {
                continue;
            }
            // Only a successful move marks the session as held, so a later event with the same
            // session can try again after a failure.
            if (move(*session, sessions / *folder, record)) {
                held.insert(*session);
            }
        }
        (void)rebuildTranscript(record);

        // A length past any real call (or not finite) cannot move the end date off its range.
        constexpr double spanLimit = 1e10;
        // Taken from the last event in file order and read as seconds. An empty timeline gives 0,
        // so the record ends when it began.
        double length = 0;
        if (!timeline.empty()) {
            if (const JSONValue* t = timeline.back().member("t");
                t && t->number() && std::isfinite(*t->number())) {
                length = *t->number();
            }
        }
        std::optional<WallTime> start;
        if (const std::string* startedAt = info.count("startedAt") ? info["startedAt"].string()
                                                                   : nullptr) {
            start = parseMilliseconds(*startedAt);
        }
        // An unreadable start falls back to the present time. With a start of 10:15:30.250 and a
        // last event at 12.5, "endedAt" becomes 10:15:42.750 and "seconds" 13.
        const WallTime began = start.value_or(clock.now());
        const auto ended =
            began + std::chrono::duration_cast<WallTime::duration>(
                        std::chrono::duration<double>(std::clamp(length, -spanLimit, spanLimit)));
        info["endedAt"] = JSONValue(formatMilliseconds(ended));
        info["seconds"] = JSONValue(std::round(length));
        info["cutOff"] = JSONValue(true);
        // Comes last: until this write the record has no "endedAt", so a run interrupted earlier
        // is done again by the next recovery.
        if (const auto failed =
                platform::AtomicFile::write(record / "call.json", JSONValue(info).text(true))) {
            log().error("CallRecord: could not close {}: {}", record.filename().string(),
                        failed.message());
        }
        closed += 1;
    }
    return closed;
}

}  // namespace dorediz::agent
