/*
 * Turns transcriber results into transcript lines and keeps the session's status, notes and help
 * text current. A result passes the run check, is written raw to the results file, and then goes
 * through its channel's early-line state, which answers with edits: a revision changes a stored
 * line, while a new line is filtered for cross-talk, stored and handed to onLine. While any
 * channel has words waiting, a timer asks that state again for edits. Capture evidence drives the
 * health shown during listening.
 */
#include "dorediz/Listening/ListeningSession.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <string_view>

#include "DoredizAgent/Text/WordCount.h"
#include "dorediz/Listening/AudioLog.h"
#include "dorediz/Listening/ListeningRun.h"

namespace dorediz::listening {

using Health = core::LiveCaptureHealth::Status;

// Compares only the field that matters for the kind: two failed statuses differ by message and two
// listening ones by health, while two idle ones are equal whatever those fields hold.
bool operator==(const ListeningSession::Status& a, const ListeningSession::Status& b) {
    using Kind = ListeningSession::Status::Kind;
    if (a.kind != b.kind) {
        return false;
    }
    switch (a.kind) {
        case Kind::listening:
            return a.health == b.health;
        case Kind::failed:
            return a.message == b.message;
        default:
            return true;
    }
}

std::string ListeningSession::Status::widgetHelp() const {
    switch (kind) {
        case Kind::idle:
            return "Listen to this call (Ctrl+L in the app)";
        case Kind::starting:
            return "Opening microphone and call audio";
        case Kind::listening:
            switch (health) {
                case Health::healthy:
                    return "Stop listening (Ctrl+L in the app)";
                case Health::reconnecting:
                    return "The audio stalled; reconnecting.";
                case Health::degraded:
                    return "Only your microphone is being heard";
            }
            break;
        case Kind::failed:
            return message + " Turn Listen on to try again.";
    }
    return {};
}


std::optional<std::filesystem::path> ListeningSession::runFolder() const {
    return run_ ? run_->directory : std::nullopt;
}

std::optional<double> ListeningSession::audioPosition() const {
    if (!clockMark_) {
        return std::nullopt;
    }
    // Extrapolates from the last mark: one made at 12.0 s of audio and 1.5 s ago gives 13.5 s.
    // Without a mark there is no position.
    return clockMark_->seconds + std::chrono::duration<double>(clock_.now() - clockMark_->at).count();
}

std::string ListeningSession::widgetHelp() const {
    return widgetHelp(status(), transcriptionReconnecting());
}

std::string ListeningSession::widgetHelp(const Status& status, bool transcriptionReconnecting) {
    // Both conditions must hold: a reconnecting health alone keeps the text about stalled audio,
    // and a lost transcription alone leaves the text of the current health.
    if (status.kind == Status::Kind::listening && status.health == Health::reconnecting &&
        transcriptionReconnecting) {
        return "Cloud transcription lost its connection; reconnecting.";
    }
    return status.widgetHelp();
}

void ListeningSession::refreshStatus() {
    const bool down = evidence_.transcriptionDown();
    if (down != transcriptionReconnecting()) {
        transcriptionReconnecting.set(down);
    }
    // Health is applied only while listening, so late evidence cannot turn an idle or failed
    // session back into a listening one. Both values are set only when they differ.
    if (status().kind == Status::Kind::listening) {
        const Health health = evidence_.status();
        if (health != status().health) {
            status.set(Status::listening(health));
        }
    }
}

void ListeningSession::note(const std::string& text) {
    std::vector<std::string> next = notes();
    next.push_back(text);
    if (next.size() > noteLimit) {
        // Drops from the front, so the newest noteLimit notes remain.
        next.erase(next.begin(), next.end() - static_cast<std::ptrdiff_t>(noteLimit));
    }
    notes.set(std::move(next));
    audioLog("Listening: " + text);
}

ListeningSession::ResultHandler ListeningSession::resultHandler(AudioChannel channel) {
    std::weak_ptr<ListeningSession*> weak = self_;
    // The session ID is captured when the handler is made, so the ID must be set before the
    // handlers are created: one made without an ID drops every result, and one from an earlier run
    // stops matching once the ID changes.
    return [weak, channel, id = sessionID_](const LiveTranscriberResult& result) {
        const auto self = weak.lock();
        if (!self || !id || (*self)->sessionID_ != id) {
            return;  // a late result of an earlier run
        }
        (*self)->handle(result, channel);
    };
}

void ListeningSession::handle(const LiveTranscriberResult& result, AudioChannel channel) {
    if (micOnly_ && channel == AudioChannel::system) {
        return;  // a microphone-only run has no call-audio channel
    }
    // Recorded before the early-line state sees it, so the file holds each partial and final
    // result as it came, including words that cross-talk filtering later drops.
    record(result, channel);

    agent::Speaker speaker = agent::Speaker::them;
    if (channel == AudioChannel::mic) {
        // The microphone stands for the user only when the speakers are separated or it is the
        // only channel; otherwise its words stay unknown.
        speaker = speakersSeparated() || micOnly_ ? agent::Speaker::you : agent::Speaker::unknown;
    }

    auto found = early_.find(channel);
    if (found == early_.end()) {
        // The engine is read once, when the channel's first result arrives; the channel's state
        // keeps that choice for as long as it exists.
        const bool local = sessionEngine() == TranscriptionEngine::local;
        found = early_.emplace(channel, agent::EarlyLines(local)).first;
    }
    // Edits are applied after the state is back in place: a line handed on may reach code that
    // asks whether words are waiting.
    std::vector<agent::EarlyLines::Edit> edits =
        result.isFinal
            ? found->second.final(result.text, result.start, result.end, result.speaker, speaker)
            : found->second.partial(result.text, result.start, result.end, speaker,
                                    result.arrivedAt);
    apply(edits);
    scheduleTick();
}

void ListeningSession::record(const LiveTranscriberResult& result, AudioChannel channel) {
    if (!results_ || !results_->valid()) {
        return;
    }
    std::string line;
    try {
        nlohmann::json object = {
            {"at", audioPosition().value_or(-1.0)},
            {"channel", std::string(rawValue(channel))},
            {"end", result.end},
            {"final", result.isFinal},
            {"start", result.start},
            {"text", result.text},
        };
        if (result.speaker) {
            object["label"] = *result.speaker;
        }
        // Keys come out sorted: the object is an ordered map.
        line = object.dump();
    } catch (const nlohmann::json::exception&) {
        return;  // text that is not UTF-8: the record is skipped, the transcript is not
    }
    line.push_back('\n');
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        // A write may take only part of the line: if 120 of 300 bytes go out, the next round
        // starts at byte 120 with 180 left. An interrupted call is repeated.
        const ssize_t written = ::write(results_->get(), data, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;  // nothing else depends on the record
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

void ListeningSession::apply(const std::vector<agent::EarlyLines::Edit>& edits) {
    for (const agent::EarlyLines::Edit& edit : edits) {
        // A revision touches only the stored transcript and is not sent to onLine or through the
        // cross-talk filter again. An appended line is published even when there is no transcript.
        if (const auto* revise = edit.asRevise()) {
            if (transcript_) {
                transcript_->revise(revise->id, revise->text, revise->label);
            }
        } else if (const auto* append = edit.asAppend()) {
            publish(append->line);
        }
    }
}

bool ListeningSession::anyWaiting() const {
    for (const auto& [channel, lines] : early_) {
        if (lines.isWaiting()) {
            return true;
        }
    }
    return false;
}

void ListeningSession::scheduleTick() {
    // A set tickTask_ means a tick is already due, so at most one timer runs however many results
    // arrive.
    if (tickTask_ || !anyWaiting()) {
        return;
    }
    // The timer belongs to the session, so dropping the session ends the loop.
    tickTask_ = platform::MainTimer::after(tickInterval, [this] { tick(); }, clock_);
}

void ListeningSession::tick() {
    // The channels are copied and looked up again one by one, because applying edits can call
    // onLine, which may change early_ and would invalidate an iterator held across it.
    std::vector<AudioChannel> channels;
    for (const auto& entry : early_) {
        channels.push_back(entry.first);
    }
    for (AudioChannel channel : channels) {
        auto found = early_.find(channel);
        if (found == early_.end()) {
            continue;  // a line handed on ended the run's state
        }
        std::vector<agent::EarlyLines::Edit> edits = found->second.tick(clock_.now());
        apply(edits);
    }
    if (anyWaiting()) {
        // Armed directly, since scheduleTick() would return early: tickTask_ still holds the timer
        // that has just fired.
        tickTask_ = platform::MainTimer::after(tickInterval, [this] { tick(); }, clock_);
    } else {
        // Emptied so that the next result with waiting words can start the timer again.
        tickTask_.reset();
    }
}

void ListeningSession::publish(const agent::TranscriptLine& line) {
    if (speakersSeparated()) {
        // One line can affect others: the verdict may name lines already stored, which are marked
        // as echoes, and may also reject the new line, which then reaches neither the transcript
        // nor onLine.
        const agent::CrossTalkFilter::Verdict verdict = crossTalk_.accept(line);
        for (const agent::CrossTalkFilter::Drop& drop : verdict.drops) {
            const double lead = std::trunc(drop.micLead * 1000.0);
            // Cuts the lead to whole milliseconds, so 0.1234 s is logged as 123. An infinite or
            // NaN lead becomes 0, because converting it to an integer is undefined.
            const long long leadMs = std::isfinite(lead) ? static_cast<long long>(lead) : 0;
            audioLog(fmt::format("Listening: {} a {} line as cross-talk, mic lead {} ms",
                                 drop.line.id == line.id ? "dropped" : "marked",
                                 agent::rawValue(drop.line.speaker), leadMs));
        }
        if (transcript_) {
            for (const std::string& id : verdict.echoes) {
                transcript_->markEcho(id);
            }
        }
        if (!verdict.keep) {
            return;
        }
    }
    // handle() passes unknown only for the microphone of a run that is neither separated nor
    // microphone-only. Such a line counts as evidence up to its end time, and the status is
    // refreshed at once to show it.
    if (line.speaker == agent::Speaker::unknown) {
        evidence_.micLine(line.end);
        refreshStatus();
    }
    if (transcript_) {
        transcript_->append(line);
    }
    audioLog(fmt::format("Listening: line {} {:.1f}\u2013{:.1f} s, {} words",
                         agent::rawValue(line.speaker), line.start, line.end,
                         text::spaceSeparatedWords(line.text)));
    // Called last, when the line is already stored, because the handler may end the run and clear
    // the state used above.
    if (onLine) {
        onLine(line);
    }
}

}  // namespace dorediz::listening
