/*
 * Builds what the live watcher sends: the model input for a tick and one gate state per live cue.
 * Both take their transcript from transcriptLines, so the gate and the model read the same wording
 * and the same split between lines seen before and new ones. The list of cues sets the order in
 * both.
 */
#include <string>

#include "DoredizAgent/Calls/TranscriptStore.h"
#include "DoredizAgent/Context/ContextBuilder.h"
#include "DoredizAgent/Text/Unicode.h"

namespace dorediz::agent {

namespace {

std::string joinedLines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            out += '\n';
        }
        out += lines[i];
    }
    return out;
}

JSONValue message(std::string_view role, std::string content) {
    return JSONValue(
        JSONValue::Object{{"role", JSONValue(role)}, {"content", JSONValue(std::move(content))}});
}

// A cue without a live task gives empty text, so its Task line stays but says nothing.
std::string task(const CueRecord& record) {
    return record.liveTask.value_or(std::string());
}

}  // namespace

std::vector<std::string> ContextBuilder::transcriptLines(const std::vector<TranscriptLine>& overlap,
                                                         const std::vector<TranscriptLine>& fresh) {
    std::vector<std::string> lines;
    if (!overlap.empty()) {
        lines.emplace_back("Already seen last tick:");
        // The rendered lines go in as one element; the callers join elements with line breaks, so
        // this makes no difference to the final text.
        lines.push_back(TranscriptStore::render(overlap));
    }
    if (fresh.empty()) {
        lines.emplace_back("New: nothing.");
    } else {
        lines.emplace_back("New:");
        lines.push_back(TranscriptStore::render(fresh));
    }
    return lines;
}

std::vector<JSONValue> ContextBuilder::watcherInput(std::string_view notes,
                                                    const std::vector<LiveCue>& cues,
                                                    const std::vector<TranscriptLine>& overlap,
                                                    const std::vector<TranscriptLine>& fresh,
                                                    double sessionSeconds) {
    // Notes that trim to nothing read as a first tick.
    const std::string_view kept = text::trimmed(notes);
    std::vector<JSONValue> items;
    items.push_back(message(
        "developer", "Notes from your last tick:\n" +
                         (kept.empty() ? std::string("(none: first tick)") : std::string(kept))));
    // The heading is sent even without cues, so the input keeps its three messages.
    std::vector<std::string> live{"Live cues:"};
    for (const LiveCue& cue : cues) {
        live.push_back("### " + cue.record.id + " \"" + cue.record.name + "\"");
        live.push_back("Task: " + task(cue.record));
        live.push_back("Data: " + cue.data.text(false));
    }
    items.push_back(message("developer", joinedLines(live)));
    std::vector<std::string> transcript{"Transcript, " + TranscriptStore::clock(sessionSeconds) +
                                        " into the call."};
    for (std::string& line : transcriptLines(overlap, fresh)) {
        transcript.push_back(std::move(line));
    }
    items.push_back(message("user", joinedLines(transcript)));
    return items;
}

std::vector<GateState> ContextBuilder::gateStates(const std::vector<LiveCue>& cues,
                                                  const std::vector<TranscriptLine>& overlap,
                                                  const std::vector<TranscriptLine>& fresh) {
    std::vector<GateState> states;
    if (cues.empty()) {
        return states;
    }
    // Rendered once, as every state carries the same transcript in full.
    const std::string transcript = joinedLines(transcriptLines(overlap, fresh));
    for (const LiveCue& cue : cues) {
        // The gate gets each cue as one self-contained text: ID, task and data, a blank line from
        // the empty element, then the transcript.
        states.emplace_back(cue.record.id,
                            joinedLines({"Cue: " + cue.record.id, "Task: " + task(cue.record),
                                         "Current data: " + cue.data.text(false), "", transcript}));
    }
    return states;
}

}  // namespace dorediz::agent
