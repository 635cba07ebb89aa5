#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "DoredizAgent/Text/JSONValue.h"
#include "platform/system/Clock.h"
#include "platform/system/FileDescriptor.h"
#include "platform/system/SerialQueue.h"

namespace dorediz::agent {

// One recorded call's folder and its writer:
//
//   call.json         the description, replaced whole (another process reads records)
//   timeline.jsonl    one compact JSON event a line, appended
//   video/            the camera extension's clean video (written elsewhere)
//   audio/N/          listening session folders moved in whole, N = 1, 2, ...
//   states/NAME.json  each distinct overlay state, NAME its content hash
//   shown/0001.png    pictures of what was on camera
//   page/files/       copies of the page files the states used, "TOKEN-NAME"
//   page/STYLE/       the style sheets of each style version met
//   transcript.jsonl  the call's transcript rebuilt from the sessions on the record's clock
//
// Life cycle: `make` on the caller's thread, then `note`, `canvas`, `shown` while the call
// runs, `takeSession` when a listening session closes, `finish` at the end (later events are
// still appended, pictures are not) or `discard`. Every operation after `make` does its file
// work on the record's own serial queue, in call order; `takeSession`, `discard` and `flush`
// wait for it, the others return at once. A record never finished (the app was killed) is
// closed on a later launch by `recover`.
//
// Times are seconds on the uptime clock (CLOCK_MONOTONIC, the one the listening side uses);
// inside the record they count from `startedAtUptime`.
class CallRecord {
  public:
    using Fields = JSONValue::Object;
    using WallTime = platform::Clock::WallTime;

    // The "v" of "call.json".
    static constexpr int version = 1;
    static constexpr std::string_view queueLabel = "com.revudizer.dorediz.call-record";
    // Files read back from a record or a session are refused above these sizes.
    static constexpr std::size_t maxDocumentBytes = std::size_t{16} << 20;
    static constexpr std::size_t maxLinesBytes = std::size_t{256} << 20;
    static constexpr std::size_t maxPageFileBytes = std::size_t{256} << 20;

    // "2025-03-04T10-15-30Z-1a2b3c4d": the UTC start without fraction, ":" made "-", then the
    // first 8 characters of a new random UUID in lower case.
    static std::string makeID(WallTime now);

    // Creates the record folder `root`/ID with its folders, an empty timeline and "call.json"
    // (`about`, then the record's own "v", "id", "startedAt", "startedAtUptime"). Nothing and
    // `error` set when any of it fails; what was made is removed again.
    static std::unique_ptr<CallRecord> make(const std::filesystem::path& root, Fields about,
                                            WallTime now, double uptime, std::error_code& error);
    // Drains the queued work, then closes the timeline.
    ~CallRecord();
    CallRecord(const CallRecord&) = delete;
    CallRecord& operator=(const CallRecord&) = delete;

    const std::string& id() const { return id_; }
    const std::filesystem::path& directory() const { return directory_; }
    double startedAtUptime() const { return startedAtUptime_; }

    // Appends one event: `fields` with "type" and "t" (ms since the start) set.
    void note(std::string type, Fields fields, double uptime);
    // Merges `fields` into the description (new values win) and rewrites "call.json".
    void describe(Fields fields);
    // Records a state of the overlay page: `manifest` is the raw "cues.json" of the page
    // folder `page`, `names` maps cue ids to display names. Repeats of the last state are
    // skipped; a state met for the first time is stored with copies of its page files.
    // `written` runs on the record's queue with the state name once the event is written.
    void canvas(std::string manifest, std::filesystem::path page,
                std::map<std::string, std::string> names, double uptime,
                std::function<void(const std::string& state)> written = {});
    // Saves one PNG of what is on camera in the named state, as shown/0001.png, ...
    void shown(std::string png, std::string state, double uptime);
    // Moves the closed listening session folder `from` into audio/N and rebuilds the call's
    // transcript. Waits; false when discarded or when the move failed.
    bool takeSession(const std::string& session, const std::filesystem::path& from);
    // Writes the "end" event and the outcome fields with "endedAt" and "seconds".
    void finish(Fields fields, WallTime now, double uptime);
    // Deletes the record folder; nothing is written afterwards. Waits.
    void discard();
    // Waits until everything queued so far has run.
    void flush();

    // Premultiplied BGRA pixels (little-endian first-alpha, rows top first) as a PNG with an
    // sRGB chunk; nothing for bad sizes or an encoder failure.
    static std::optional<std::string> png(std::string_view bgra, std::int64_t width,
                                          std::int64_t height, std::int64_t bytesPerRow);

    // The uptime, in seconds, of `clock` (steady_clock is CLOCK_MONOTONIC).
    static double uptime(const platform::Clock& clock = platform::Clock::system());

    // The page files an HTML text refers to as "files/NAME?v=TOKEN": (decoded name, token)
    // pairs in order of first appearance, names that are not a plain file name left out.
    static std::vector<std::pair<std::string, std::string>> files(std::string_view html);

    // Moves the session folder `from` into `into`/audio/N (N the first free number) and
    // writes its "session" file; across file systems the folder is copied whole and synced
    // under a hidden name, renamed into place, then the original removed.
    static bool move(const std::string& session, const std::filesystem::path& from,
                     const std::filesystem::path& into);

    // Transcript rebuild and recovery of records a crash left open.

    // One clock point: the session's own clock and the record's clock at one moment.
    struct ClockPoint {
        double session = 0;
        double t = 0;
        friend bool operator==(const ClockPoint&, const ClockPoint&) = default;
    };

    // The JSON values of a file's non-empty lines, in order; lines that do not parse are
    // skipped, an unreadable file (or one above maxLinesBytes) gives none.
    static std::vector<JSONValue> jsonLines(const std::filesystem::path& file);
    // The record time of the session time `x`; nothing without points.
    static std::optional<double> seconds(double x, const std::vector<ClockPoint>& points);
    // Rewrites `record`/transcript.jsonl from its sessions; the error when it cannot be written.
    static std::error_code rebuildTranscript(const std::filesystem::path& record);
    // Closes every open record under `root` (moving in the sessions its timeline names from
    // `sessions`, rebuilding its transcript, marking it "cutOff") and returns how many.
    static int recover(const std::filesystem::path& root, const std::filesystem::path& sessions,
                       const platform::Clock& clock = platform::Clock::system());

  private:
    CallRecord(std::string id, std::filesystem::path directory, double startedAtUptime,
               Fields info);

    // Queue side.
    bool writeEvent(const std::string& type, Fields fields, double uptime);
    void writeInfo();
    void keepPage(const JSONValue& state, const std::filesystem::path& page);

    const std::string id_;
    const std::filesystem::path directory_;
    const double startedAtUptime_;

    // Touched only on the queue after `make`.
    Fields info_;
    platform::FileDescriptor timeline_;
    std::optional<JSONValue> lastCanvas_;
    int pictures_ = 0;
    bool finished_ = false;
    bool discarded_ = false;

    // Last: drained and joined before the state its work touches goes away.
    std::unique_ptr<platform::SerialQueue> queue_;
};

}  // namespace dorediz::agent
