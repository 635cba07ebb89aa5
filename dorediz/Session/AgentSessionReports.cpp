// Usage reports after each refresh, the brand report of theme writes, and the user's own
// changes as conversation entries.

#include "DoredizAgent/Calls/NameTagCue.h"
#include "DoredizAgent/Chat/ChangeLog.h"
#include "dorediz/Session/AgentSession.h"
#include "platform/system/Uuid.h"

namespace dorediz::session {

// Compares the freshly published state with what was known at the previous call and turns the
// differences into telemetry. The cue, visibility and deck reporters share one pattern: a first
// call stores a baseline and reports nothing, and a later one reports the differences and then
// replaces the baseline. The brand reporter instead compares two texts handed to it. The event
// recorders turn a change into a conversation entry, log it and show it. The visibility reporter
// looks up such entries to find what caused a change, so a cause has to be among the published
// entries before it runs.
void AgentSession::reportNewCues() {
    std::set<std::string> ids;
    for (const agent::CueRecord& cue : published.cues()) {
        ids.insert(cue.id);
    }
    if (!knownCueIDs_) {
        knownCueIDs_ = std::move(ids);
        return;
    }
    for (const agent::CueRecord& cue : published.cues()) {
        if (knownCueIDs_->count(cue.id)) {
            continue;
        }
        // The source is read at report time, so it has to be set before the refresh that reveals
        // the cue, as turnTask does after an agent turn.
        Telemetry::CueSource source = writingSource_;
        bool first = false;
        // The name tag has its own source and does not use up the first-cue flag.
        if (cue.id == agent::NameTagCue::id) {
            source = Telemetry::CueSource::nametag;
        } else if (environment_.defaults && !environment_.defaults->getBool("telemetry.firstCue").value_or(false)) {
            // The flag is stored at once, so of three new cues in one pass just one goes out as
            // the first. With no defaults store, none is marked.
            first = true;
            environment_.defaults->set("telemetry.firstCue", true);
        }
        send(Telemetry::CueWritten{source, cue.isLive(), first});
    }
    // Replaced, not merged: an id that disappears and later returns counts as new again.
    knownCueIDs_ = std::move(ids);
}

// Reports cues whose on-camera state flipped since the last call. A cue without an earlier state
// is left out even if it is already on camera, and a removed cue drops out of the map without a
// hidden event.
void AgentSession::reportVisibility() {
    const std::set<std::string>& onCamera = published.onCamera();
    std::map<std::string, bool> now;
    for (const agent::CueRecord& cue : published.cues()) {
        now[cue.id] = onCamera.count(cue.id) > 0;
    }
    if (!knownVisible_) {
        knownVisible_ = std::move(now);
        return;
    }
    // These point into the published list, so nothing in the loop below may replace that list.
    std::vector<const agent::CueRecord*> changed;
    for (const agent::CueRecord& cue : published.cues()) {
        const auto known = knownVisible_->find(cue.id);
        if (known != knownVisible_->end() && known->second != now[cue.id]) {
            changed.push_back(&cue);
        }
    }
    if (!changed.empty()) {
        const bool inCall = workspace_.state().callOpen;
        // Counts every cue now on camera, not just the changed ones, so the events of one pass
        // carry the same total.
        const auto visible = static_cast<std::int64_t>(
            std::count_if(published.cues().begin(), published.cues().end(),
                          [&](const agent::CueRecord& cue) { return onCamera.count(cue.id) > 0; }));
        for (const agent::CueRecord* cue : changed) {
            const std::optional<agent::ConversationEntry> cause =
                agent::ChangeLog::latestChange(published.entries(), cue->id);
            const Telemetry::VisibilitySource source(cause ? &*cause : nullptr);
            const bool shown = now[cue->id];
            if (onRecordable) {
                onRecordable("cue", {{"cue", cue->id},
                                     {"name", cue->name},
                                     {"shown", shown},
                                     {"by", std::string(source.raw())}});
            }
            const bool nameTag = cue->id == agent::NameTagCue::id;
            if (shown) {
                send(Telemetry::CueShown{source, nameTag, inCall, visible});
            } else {
                send(Telemetry::CueHidden{source, nameTag, inCall, visible});
            }
        }
    }
    knownVisible_ = std::move(now);
}

void AgentSession::reportNewDecks() {
    std::set<std::string> ids;
    for (const agent::Deck& deck : published.decks()) {
        ids.insert(deck.id);
    }
    if (!knownDeckIDs_) {
        knownDeckIDs_ = std::move(ids);
        return;
    }
    for (const agent::Deck& deck : published.decks()) {
        if (knownDeckIDs_->count(deck.id)) {
            continue;
        }
        // A deck with no note in deckMadeBy_ counts as remote. A note is erased once used, so the
        // map does not keep ids already reported.
        std::string source = "remote";
        if (const auto made = deckMadeBy_.find(deck.id); made != deckMadeBy_.end()) {
            source = made->second;
            deckMadeBy_.erase(made);
        }
        send(Telemetry::DeckMade{source, static_cast<std::int64_t>(deck.slides.size()), backups(deck)});
    }
    knownDeckIDs_ = std::move(ids);
}

// Compares the parsed brand values, so a theme edit that leaves them alone sends nothing. Going
// from none to some, or from one set to a different one, sends applied; from some to none sends
// removed; none to none sends nothing.
void AgentSession::reportBrandChange(const std::string& before, const std::string& after,
                                     Telemetry::BrandPlace place) {
    const std::map<std::string, std::string> was = agent::Workspace::brand(before);
    const std::map<std::string, std::string> is = agent::Workspace::brand(after);
    if (!is.empty() && is != was) {
        send(Telemetry::BrandApplied{place});
        if (place == Telemetry::BrandPlace(Telemetry::BrandPlace::settings)) {
            brandImportPending_ = false;
        }
    } else if (is.empty() && !was.empty()) {
        send(Telemetry::BrandRemoved{place});
    }
}

void AgentSession::recordUserEvent(const std::string& text, const std::optional<std::string>& cueID,
                                   const std::optional<agent::UndoToken>& undo) {
    recordEvent(text, agent::ConversationEntry::Source::user, cueID, std::nullopt, undo);
}

void AgentSession::recordEvent(const std::string& text, std::string_view source,
                               const std::optional<std::string>& cueID,
                               const std::optional<std::string>& deckID,
                               const std::optional<agent::UndoToken>& undo) {
    agent::ConversationEntry entry =
        agent::ConversationEntry::make(agent::ConversationEntry::Kind::event, text, clock_->now());
    // The id is set before the append, so the logged entry and the shown one carry the same id.
    entry.id = platform::makeUuid();
    entry.cueID = cueID;
    entry.deckID = deckID;
    entry.undo = undo;
    entry.source = std::string(source);
    try {
        log_.append(entry);
    } catch (...) {
        // The entry is still shown; only its durable copy is lost.
    }
    appendEntry(entry);
}

}  // namespace dorediz::session
