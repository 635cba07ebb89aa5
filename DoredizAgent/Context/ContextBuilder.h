#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Calls/TranscriptLine.h"
#include "DoredizAgent/Context/CallState.h"
#include "DoredizAgent/Cues/CueRecord.h"
#include "DoredizAgent/Cues/LiveCue.h"
#include "DoredizAgent/Protocol/Attachment.h"
#include "DoredizAgent/Protocol/ConversationEntry.h"
#include "DoredizAgent/Text/JSONValue.h"
#include "DoredizAgent/Transport/WatcherGate.h"
#include "DoredizAgent/Workspace/Deck.h"
#include "platform/system/Clock.h"

namespace dorediz::agent {

class Workspace;

// The builders of every model input the chat and watcher agents send: the workspace snapshot,
// the history items, the user message and the watcher's tick. Pure functions over the
// workspace, the log and the clock; nothing is cached and nothing is written. Time zones are
// identifiers ("Europe/Berlin"); an unknown one falls back to UTC.
struct ContextBuilder {
    ContextBuilder() = delete;

    // Runs longer than these fold into one note line.
    static constexpr std::size_t watcherFoldThreshold = 3;
    static constexpr std::size_t callFoldThreshold = 2;

    // ---- Workspace snapshot
    // The model's view of the workspace now, as one text of lines (no final line break).
    // Every read is best effort: whatever does not read is left out.
    static std::string snapshot(const Workspace& workspace, const CallState& call,
                                const std::optional<std::string>& selected,
                                platform::Clock::WallTime now, std::string_view timeZone);
    // The one-line shape of a cue's data: "items[3], meta{}, title", "value" for a non-object.
    static std::string describe(const JSONValue& data);
    // One line per deck (or "no deck") that keeps original slide pictures.
    static std::vector<std::string> originalLines(const std::vector<CueRecord>& originals,
                                                  const std::vector<Deck>& decks);
    // "HH:mm" and "EEEE yyyy-MM-dd HH:mm", locale en_US_POSIX, in the zone.
    static std::string clock(platform::Clock::WallTime date, std::string_view timeZone);
    static std::string dateClock(platform::Clock::WallTime date, std::string_view timeZone);
    // "1023 B", "2 KB", "1.0 MB".
    static std::string fileSize(std::int64_t bytes);

    // ---- History and the user message
    static std::vector<JSONValue> historyItems(std::span<const ConversationEntry> entries,
                                               std::string_view timeZone);
    // The note lines of a run of change and call entries.
    static std::vector<std::string> noteLines(std::span<const ConversationEntry> entries,
                                              std::string_view timeZone);
    // Who made a change, as the model reads it.
    static std::string_view actor(const ConversationEntry& entry);
    static JSONValue userMessage(std::string_view text, const std::vector<Attachment>& attachments);
    // The input of a turn's first model step: history from the anchor, the snapshot, the
    // message. `entries` end before the new message.
    static std::vector<JSONValue> chatInput(std::span<const ConversationEntry> entries,
                                            std::int64_t anchor, std::string_view snapshot,
                                            std::string_view text,
                                            const std::vector<Attachment>& attachments,
                                            std::string_view timeZone);

    // ---- The watcher's tick
    // A live cue with its data, as the live follower keeps it.
    using LiveCue = agent::LiveCue;
    // "Already seen last tick:" and its lines when there are any, then "New:" and the new
    // lines, or "New: nothing.".
    static std::vector<std::string> transcriptLines(const std::vector<TranscriptLine>& overlap,
                                                    const std::vector<TranscriptLine>& fresh);
    // The notes, the live cues and the transcript: three messages.
    static std::vector<JSONValue> watcherInput(std::string_view notes,
                                               const std::vector<LiveCue>& cues,
                                               const std::vector<TranscriptLine>& overlap,
                                               const std::vector<TranscriptLine>& fresh,
                                               double sessionSeconds);
    // One state per live cue, in order.
    static std::vector<GateState> gateStates(const std::vector<LiveCue>& cues,
                                             const std::vector<TranscriptLine>& overlap,
                                             const std::vector<TranscriptLine>& fresh);
};

}  // namespace dorediz::agent
