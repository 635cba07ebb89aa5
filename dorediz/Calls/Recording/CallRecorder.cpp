/*
 * Ties one open call record to everything that feeds it. callStarted() opens the record, tick()
 * adds camera, chat and listening facts, and canvas() adds page states, whose names come back
 * through stateCallback() and lead to a delayed picture. pauseVideo() and resumeVideo() switch the
 * camera service's request and the feed recorder together while the record stays open; finish()
 * and discard() close it. Sessions can close after their record has, so sessions_ keeps the record
 * each belongs to. State is changed on the main thread only, and work from other queues is posted
 * there first.
 */
#include "dorediz/Calls/Recording/CallRecorder.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <system_error>

#include "DoredizAgent/Calls/CallRecord.h"
#include "DoredizAgent/Overlay/OverlayComposer.h"
#include "DoredizCore/Channels/OverlayFrameChannel.h"
#include "DoredizCore/Control/CallRecordingRequest.h"
#include "dorediz/Listening/AudioLog.h"
#include "dorediz/Model/FileManager.h"
#include "dorediz/Model/RecordingsFolder.h"
#include "platform/runtime/MainThread.h"
#include "platform/system/Iso8601.h"

namespace dorediz::calls {

namespace {

using agent::JSONValue;
using Fields = JSONValue::Object;

constexpr std::size_t maxManifestBytes = agent::CallRecord::maxDocumentBytes;

double seconds(platform::Clock::Duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// Turns properties into record fields; anything but an object, null included, gives an empty set,
// so callers need not check.
Fields fieldsOf(const model::Properties& properties) {
    if (!properties.is_object()) {
        return {};
    }
    JSONValue value = JSONValue::fromAny(properties);
    const Fields* object = value.object();
    return object ? *object : Fields{};
}

// The page's manifest, when it can be read whole and is not absurdly large.
std::optional<std::string> readManifest(const std::filesystem::path& page) {
    std::ifstream in(page / "cues.json", std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string text;
    char chunk[65536];
    // The last read usually comes up short and fails the stream, yet gcount() still tells how much
    // arrived. A 70,000 byte file gives 65,536 bytes, then 4,464 from the failed read, then
    // nothing.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        // Checked after each chunk, so an oversized file costs at most one chunk beyond the limit
        // in memory.
        if (text.size() > maxManifestBytes) {
            return std::nullopt;
        }
    }
    return text;
}

// Returns a pointer into the object itself, without a copy: null when the key is missing or holds
// another type, and valid only while the object lives unchanged.
const std::string* stringOf(const model::Properties& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

// Empty paths and a null clock fall back to defaults, but defaults is dereferenced at once and
// must be set. pictures_ is built from overlayChannel_ and clock_, so it has to stay declared
// after both.
CallRecorder::CallRecorder(Environment environment)
    : defaults_(*environment.defaults),
      clock_(environment.clock ? *environment.clock : platform::Clock::system()),
      root_(environment.root.empty() ? core::CallRecordingRequest::directoryURL() : environment.root),
      page_(environment.page.empty() ? agent::OverlayComposer::defaultDirectory() : environment.page),
      overlayChannel_(environment.overlayChannel.empty() ? core::OverlayFrameChannel::defaultURL()
                                                         : environment.overlayChannel),
      showFolder_(std::move(environment.showFolder)),
      pictures_(overlayChannel_, clock_) {
    if (!showFolder_) {
        showFolder_ = [](const std::filesystem::path& folder) { model::FileManager::showFolder(folder); };
    }
}

CallRecorder::~CallRecorder() {
    // Ended first, so that callbacks already posted to the main thread find their guard false and
    // leave the members alone.
    lifetime_.end();
    pictureWait_.cancel();
    if (feed_) {
        feed_->stop();
        feed_.reset();
    }
}

double CallRecorder::uptime() const {
    return agent::CallRecord::uptime(clock_);
}

std::optional<std::filesystem::path> CallRecorder::recordFolder() const {
    if (!record_) {
        return std::nullopt;
    }
    return record_->directory();
}

void CallRecorder::flush() {
    pictures_.flush();
    if (feed_) {
        feed_->flush();
    }
    if (record_) {
        record_->flush();
    }
}

// --- On and off.

void CallRecorder::accountChanged(const std::optional<std::string>& uid) {
    account_ = uid;
    const std::optional<std::string> chosen = defaults_.getString(accountKey);
    // On needs all three: the internal flag, a signed-in account, and that same account as the one
    // that chose recording. If "a" chose it and "b" signs in, recording goes off and an open
    // record is finished.
    isOn.set(defaults_.getBool(internalKey).value_or(false) && uid && chosen && *chosen == *uid);
    if (!isOn()) {
        finish(model::Properties::object());
    }
}

void CallRecorder::turn(bool on) {
    if (!defaults_.getBool(internalKey).value_or(false) || !account_) {
        return;
    }
    // Only the stored choice changes here; accountChanged() then works out isOn from it and
    // finishes the record if need be.
    if (on) {
        defaults_.set(accountKey, *account_);
    } else {
        defaults_.remove(accountKey);
    }
    accountChanged(account_);
}

// --- The call.

void CallRecorder::callStarted(const model::Properties& about, const model::Properties& entries) {
    // An earlier call's record is closed even when recording is now off, so two records are never
    // open together.
    finish(model::Properties::object());
    if (!isOn()) {
        return;
    }
    std::error_code error;
    std::unique_ptr<agent::CallRecord> made =
        agent::CallRecord::make(root_, fieldsOf(about), clock_.now(), uptime(), error);
    if (!made) {
        listening::audioLog("Recording: could not start: " + error.message());
        return;
    }
    record_ = std::move(made);
    // Clearing these makes the first tick note the camera again, and the clock too if a session is
    // listening, so each record stands by itself.
    camera_.reset();
    clockedSession_.reset();
    seenEntries_.clear();
    // Entries that are there before the call count as seen, so tick() won't write them into this
    // record as chat.
    if (entries.is_array()) {
        for (const model::Properties& entry : entries) {
            if (entry.is_object()) {
                if (const std::string* id = stringOf(entry, "id")) {
                    seenEntries_.insert(*id);
                }
            }
        }
    }
    isRecording.set(true);
    // Comes before composed(), because a state that arrives while paused_ is true gets no picture
    // timer.
    resumeVideo();
    composed();
    listening::audioLog("Recording: " + record_->id());
}

void CallRecorder::callEnded() {
    if (record_) {
        note("paused", Fields{}, uptime());
        pauseVideo();
    }
}

void CallRecorder::callResumed() {
    if (record_) {
        note("resumed", Fields{}, uptime());
        resumeVideo();
    }
}

// Without an open record this does nothing, so it can be called freely. The closed record moves to
// lastFinished_, where flushFinishedRecord() can still wait for its writes.
void CallRecorder::finish(const model::Properties& outcome) {
    if (!record_) {
        return;
    }
    pauseVideo();
    unpictured_.reset();
    record_->finish(fieldsOf(outcome), clock_.now(), uptime());
    lastFinished_ = std::move(record_);
    record_.reset();
    isRecording.set(false);
}

void CallRecorder::flushFinishedRecord() {
    if (lastFinished_) {
        lastFinished_->flush();
    }
}

void CallRecorder::finishForQuit() {
    // Held in a local because finish() empties record_, and the writes that finish() asks for must
    // be waited for afterwards.
    const std::shared_ptr<agent::CallRecord> open = record_;
    finish(model::Properties::object());
    if (open) {
        open->flush();
    }
}

void CallRecorder::discard() {
    if (!record_) {
        return;
    }
    pauseVideo();
    unpictured_.reset();
    record_->discard();
    // The id outlives the record here, so that sessionClosed() can delete the audio of a session
    // that ends after the discard.
    discarded_.insert(record_->id());
    const std::string id = record_->id();
    record_.reset();
    isRecording.set(false);
    listening::audioLog("Recording: discarded " + id);
}

// --- Video.

void CallRecorder::renew() {
    // Set whatever the renewal returns, so tick() calls again once renewEvery seconds have passed.
    renewedAt_ = uptime();
    // A refused renewal is tried again at the next tick; the lease runs out by itself.
    (void)core::CallRecordingRequest::renew(record_->id(), root_, clock_.now());
}

void CallRecorder::resumeVideo() {
    if (!record_) {
        return;
    }
    paused_ = false;
    renew();
    // A repeated resume keeps the running feed, whose start() then changes nothing. After a pause
    // a new one is built, which also clears an earlier failure to open a segment.
    if (!feed_) {
        feed_ = std::make_unique<CallFeedRecorder>(record_->directory() / "video", overlayChannel_, clock_);
    }
    feed_->start();
    // A state left without its picture by the pause gets a full new delay.
    if (unpictured_) {
        waitForPicture();
    }
}

void CallRecorder::pauseVideo() {
    paused_ = true;
    (void)core::CallRecordingRequest::withdraw(root_);
    if (feed_) {
        feed_->stop();
        // Destroying the feed waits for its queue, so its segment is finished when this returns.
        // unpictured_ is kept for resumeVideo().
        feed_.reset();
    }
    pictureWait_.cancel();
}

// --- The page and its pictures.

void CallRecorder::composed() {
    if (!record_) {
        return;
    }
    if (std::optional<std::string> manifest = readManifest(page_)) {
        canvas(*manifest, page_, names ? names() : std::map<std::string, std::string>{}, uptime());
    }
}

std::function<void(const std::string&)> CallRecorder::stateCallback() {
    // Runs on the record's queue: hop to the main thread, and act only for the record that
    // is still the open one.
    std::weak_ptr<agent::CallRecord> made = record_;
    return [this, guard = lifetime_.guard(), made](const std::string& state) {
        platform::MainThread::post([this, guard, made, state] {
            if (!guard) {
                return;
            }
            const std::shared_ptr<agent::CallRecord> record = made.lock();
            if (record && record == record_) {
                changed(state);
            }
        });
    };
}

void CallRecorder::canvas(const std::string& manifest, const std::filesystem::path& page,
                          const std::map<std::string, std::string>& cueNames, double at) {
    if (!record_) {
        return;
    }
    record_->canvas(manifest, page, cueNames, at, stateCallback());
}

void CallRecorder::changed(const std::string& state) {
    // The new state is about to replace the old one, so the old one's picture is asked for now.
    // With A at 0 s and B at 1 s, A is taken at 1 s and B at 3 s, each two seconds of quiet or the
    // next change after its state.
    if (pictureWait_.isPending()) {
        takePicture();
    }
    unpictured_ = state;
    if (!paused_) {
        waitForPicture();
    }
}

void CallRecorder::waitForPicture() {
    pictureWait_.cancel();
    pictureWait_ = platform::MainTimer::after(pictureDelay, [this, guard = lifetime_.guard()] {
        if (guard) {
            takePicture();
        }
    }, clock_);
}

void CallRecorder::takePicture() {
    pictureWait_.cancel();
    if (!record_ || paused_ || !unpictured_) {
        return;
    }
    // Taken out before the request, so each state is pictured at most once.
    const std::string state = std::move(*unpictured_);
    unpictured_.reset();
    pictures_.take(state, record_);
}

// --- Timeline.

void CallRecorder::note(const std::string& type, Fields fields, double at) {
    if (record_) {
        record_->note(type, std::move(fields), at);
    }
}

void CallRecorder::note(const std::string& kind, const model::Properties& fields, double at) {
    note(kind, fieldsOf(fields), at);
}

// Builds a chat note from the string fields that are present; a missing text becomes an empty
// string, while other missing fields are left out.
void CallRecorder::chat(const model::Properties& entry, double now) {
    Fields fields;
    if (const std::string* kind = stringOf(entry, "kind")) {
        fields["kind"] = *kind;
    }
    const std::string* text = stringOf(entry, "text");
    fields["text"] = text ? *text : std::string();
    if (const std::string* cue = stringOf(entry, "cueID")) {
        fields["cue"] = *cue;
    }
    if (const std::string* deck = stringOf(entry, "deckID")) {
        fields["deck"] = *deck;
    }
    if (const std::string* source = stringOf(entry, "source")) {
        fields["source"] = *source;
    }
    double age = 0;
    if (const std::string* at = stringOf(entry, "at")) {
        if (std::optional<platform::Clock::WallTime> when = platform::parseInternetDateTime(*at)) {
            age = seconds(clock_.now() - *when);
        }
    }
    // The wall clock gives the entry's age, which is taken off the uptime: an entry written 2 s
    // ago and seen at uptime 500 is noted at 498. A time in the future counts as age zero.
    note("chat", std::move(fields), now - std::max(0.0, age));
}

void CallRecorder::tick(const Camera& camera, const model::ListeningSession& listening,
                        const model::Properties& entries) {
    if (!record_) {
        return;
    }
    const double now = uptime();
    if (!paused_ && now - renewedAt_ >= renewEvery) {
        renew();
    }
    // Noted only when a value differs from the last tick, so the record holds changes and not a
    // sample per tick.
    if (!camera_ || !(*camera_ == camera)) {
        camera_ = camera;
        Fields fields{{"cues_shown", camera.cuesShown},
                      {"layout", camera.layout},
                      {"background", camera.background},
                      {"streaming", camera.streaming}};
        if (camera.format) {
            fields["format"] = *camera.format;
        }
        note("camera", std::move(fields), now);
    }
    if (entries.is_array()) {
        // Only the newest 50 are looked at to keep the tick cheap: with 120 entries the scan
        // starts at index 70.
        const std::size_t first = entries.size() > entriesLooked ? entries.size() - entriesLooked : 0;
        for (std::size_t i = first; i < entries.size(); ++i) {
            const model::Properties& entry = entries[i];
            const std::string* id = entry.is_object() ? stringOf(entry, "id") : nullptr;
            // insert() both tests and marks the id, so an entry is written once however many ticks
            // see it; one without an id is skipped.
            if (id && seenEntries_.insert(*id).second) {
                chat(entry, now);
            }
        }
    }
    const std::shared_ptr<agent::TranscriptStore> store = listening.transcript();
    const std::optional<std::filesystem::path> folder = listening.runFolder();
    if (!store || !folder) {
        return;
    }
    const std::string id = store->id();
    // The first record to see a session keeps it until sessionClosed(), even if another call
    // starts meanwhile.
    if (!sessions_.count(id)) {
        sessions_.emplace(id, record_);
        const bool local = listening.sessionEngine().value_or(listening.engine) == model::TranscriptionEngine::local;
        note("audio", Fields{{"session", id}, {"folder", folder->filename().string()}, {"engine", local ? "local" : "cloud"}},
             now);
    }
    if (const std::optional<model::ClockMark> mark = listening.clockMark();
        mark && (!clockedSession_ || *clockedSession_ != id || now - lastClockAt_ >= clockEvery)) {
        clockedSession_ = id;
        lastClockAt_ = now;
        // Carries the mark forward to the present: 12.5 s marked 0.25 s ago becomes 12.75.
        // Rounding keeps whole milliseconds.
        const double at = mark->seconds + seconds(clock_.uptime() - mark->at);
        note("clock", Fields{{"session", id}, {"seconds", std::round(at * 1000) / 1000}}, now);
    }
}

// --- Sessions and kept calls.

bool CallRecorder::sessionClosed(const std::string& session, const std::filesystem::path& folder) {
    // False means no record claimed the session. A claim is used up by the first call, and a
    // discarded record's session folder is removed instead of being handed over.
    const auto found = sessions_.find(session);
    if (found == sessions_.end()) {
        return false;
    }
    const std::shared_ptr<agent::CallRecord> record = found->second;
    sessions_.erase(found);
    if (discarded_.count(record->id())) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        return true;
    }
    return record->takeSession(session, folder);
}

platform::Task<model::CallRecorder::Kept> CallRecorder::kept() {
    auto counting = model::RecordingsFolder::kept(root_);
    co_return co_await std::move(counting);
}

void CallRecorder::showInFolder() {
    std::error_code ignored;
    // Created first, so there is a folder to show even before the first recording.
    std::filesystem::create_directories(root_, ignored);
    showFolder_(root_);
}

}  // namespace dorediz::calls
