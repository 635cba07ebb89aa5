// A slide's reply read as its outcome, and the outcome written into the deck.
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <set>

#include <fmt/format.h>

#include "DoredizAgent/SlideRebuild/SlideRebuild.h"
#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Workspace/WorkspaceLock.h"

namespace dorediz::agent {

namespace {

// Turns a model's reply into an Outcome and carries that Outcome into the deck. outcome() only
// reads the workspace: it recognises the two reserved words, then cue ids, then falls back on the
// cues the exchange wrote. apply() takes the lock, reads the deck again, changes one slide in
// memory, writes the deck once and only then deletes cues and pictures that were left over. That
// order matters, because the clean-up asks the workspace which decks use a cue. The caller's
// Summary is counted up on the way, and failures come back as the slide's line, not as exceptions.
std::string_view trimmedOf(std::string_view text, std::string_view characters) {
    const auto first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(characters);
    return text.substr(first, last - first + 1);
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += ", ";
        out += parts[i];
    }
    return out;
}

// Lower case only, since outcome() lowers the reply first; any other byte separates two ids.
bool isTokenCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// A count of a run never comes near the limit; passing it would be a fault of ours.
void bump(std::int64_t& count) {
    if (__builtin_add_overflow(count, 1, &count)) std::abort();
}

bool contains(const std::vector<std::string>& list, std::string_view id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace

// Example: "talk-4-a, talk-4-b" yields two ids if both cues exist. Plain words such as "and" are
// cut out as tokens too, and drop away when no cue has that name. An absent reply is read as an
// empty one, so cues written before the exchange broke off can still be used.
SlideRebuild::Outcome SlideRebuild::outcome(const std::optional<std::string>& reply,
                                            const std::vector<std::string>& written,
                                            const Workspace& workspace) {
    const std::string lowered = text::lowercased(text::trimmed(reply.value_or("")));
    // Strips the quoting and emphasis models put around a single word, so "**Nothing.**" is read
    // as nothing. The view points into `lowered`, which has to outlive it.
    const std::string_view line = trimmedOf(lowered, "`.*\"'");
    if (line == "nothing") return Outcome::emptied();
    if (line == "original") return Outcome::keptOriginal();

    std::vector<std::string> kept;
    std::set<std::string, std::less<>> taken;
    std::size_t at = 0;
    while (at < line.size() && kept.size() < maxCues) {
        while (at < line.size() && !isTokenCharacter(line[at])) ++at;
        const std::size_t start = at;
        while (at < line.size() && isTokenCharacter(line[at])) ++at;
        if (start == at) break;
        const std::string_view token = line.substr(start, at - start);
        // Tokens are remembered even when no cue matches, so a repeated one is neither looked up
        // again nor listed twice.
        if (taken.count(token) > 0 || !CueRecord::isValidID(token)) continue;
        taken.emplace(token);
        const auto record = workspace.cue(token);
        // An original picture is no valid answer: accepting it would count the slide as rebuilt
        // while it still shows the old page.
        if (record && !DeckImport::isOriginal(*record)) kept.emplace_back(token);
    }
    if (kept.empty()) {
        // The reply named nothing usable, so the cues the exchange wrote stand in, in the order
        // they were first changed and under the same cap.
        for (const std::string& id : written) {
            if (kept.size() == maxCues) break;
            if (CueRecord::isValidID(id) && workspace.cue(id)) kept.push_back(id);
        }
    }
    if (kept.empty()) {
        return Outcome::fellBackFor(reply ? "the reply named no cue" : "the run did not finish");
    }
    return Outcome::rebuiltAs(std::move(kept));
}

std::string SlideRebuild::apply(const Outcome& outcome, const std::optional<std::string>& notes,
                                std::int64_t slide, std::string_view deckID,
                                const CueRecord& original, const std::vector<std::string>& media,
                                const std::vector<std::string>& written, Summary& summary) const {
    const std::string head = fmt::format("- slide {}: ", slide);
    // The deck read back, changed and written as one step against every other writer.
    std::optional<WorkspaceLock> hold;
    try {
        hold.emplace(workspace.root());
    } catch (const std::exception& error) {
        return head + "could not be written: " + error.what();
    }
    // The exchange ran without the lock, so an earlier copy may be stale. Changing a fresh read
    // keeps what others wrote to the deck in the meantime.
    auto deck = workspace.deck(deckID);
    if (!deck || slide < 1 || slide > static_cast<std::int64_t>(deck->slides.size())) {
        return head + "the deck is gone";
    }
    Deck::Slide& target = deck->slides[static_cast<std::size_t>(slide - 1)];

    // The saved pictures a cue's HTML shows.
    const auto showsMedia = [&](const std::string& id) {
        const auto html = workspace.cueHTML(id);
        if (!html) return std::set<std::string>{};
        std::set<std::string> shown;
        for (const std::string& name : media) {
            if (html->find("files/" + name) != std::string::npos) shown.insert(name);
        }
        return shown;
    };

    std::string line = head;
    bool replaced = false;
    switch (outcome.kind) {
        case Outcome::Kind::rebuilt: {
            // Counts as pictures only when each cue shows a saved one: a photo cue beside a text
            // cue makes the slide an ordinary rebuild. The media check comes first because without
            // saved pictures none can be shown.
            const bool allPictures =
                !media.empty() && std::all_of(outcome.cues.begin(), outcome.cues.end(),
                                              [&](const std::string& id) {
                                                  return !showsMedia(id).empty();
                                              });
            bump(allPictures ? summary.pictures : summary.rebuilt);
            line += (allPictures ? "its picture, " : "") + joined(outcome.cues);
            target.cues.clear();
            for (const std::string& id : outcome.cues) target.cues.push_back({id, {}});
            replaced = true;
            break;
        }
        // This case and `kept` leave the slide's cues alone, so the original stays on camera and a
        // later run can try the slide again.
        case Outcome::Kind::fellBack:
            bump(summary.fellBack);
            line += "kept its original: " + outcome.reason;
            break;
        case Outcome::Kind::empty:
            bump(summary.empty);
            line += "nothing on camera but the always-on cues";
            // With the original gone from the cues, the next run takes this slide as already
            // rebuilt.
            target.cues.clear();
            replaced = true;
            break;
        case Outcome::Kind::kept:
            bump(summary.kept);
            line += "kept its original, as you chose";
            break;
    }

    // Checked on the fresh deck: notes typed by the user during the exchange win over the draft.
    // Drafts are also accepted for a slide that keeps its original.
    const bool takeNotes = notes.has_value() && text::trimmed(target.notes).empty();
    if (takeNotes) target.notes = *notes;
    if (replaced || takeNotes) {
        // Set once and then left alone. headline() reads it to find the page of a slide whose cues
        // no longer include the picture.
        if (!target.original) target.original = original.id;
        try {
            workspace.writeDeck(*deck);
        } catch (const std::exception& error) {
            return head + "could not be written: " + error.what();
        }
        if (takeNotes) {
            bump(summary.notes);
            line += ", with draft notes";
        }
    }

    // Clean-up: only the cues this exchange wrote and did not keep. A cue of the prefix it
    // did not write is the user's own (or an earlier run's, which the user may have kept),
    // whatever its name says; each deletion keeps a version in the history first.
    const std::string slidePrefix = prefix(original, deckID, slide);
    for (const std::string& id : written) {
        if (!id.starts_with(slidePrefix) || contains(outcome.cues, id) || !cueExists(id)) continue;
        // Asked after the deck was written, so a cue that any deck still uses, on this slide or
        // another, is left in place.
        if (!workspace.decks(id).empty()) continue;
        try {
            // Both calls share one try: if the version cannot be saved, the deletion is not
            // reached and the cue stays.
            workspace.snapshotCue(id);
            workspace.deleteCue(id);
        } catch (const std::exception&) {
        }
    }
    // Outcomes other than `rebuilt` carry no cues, so the set stays empty and the pictures saved
    // for the slide are removed. A failed removal does not change the line, as the deck is already
    // written.
    std::set<std::string> shown;
    for (const std::string& id : outcome.cues) shown.merge(showsMedia(id));
    for (const std::string& name : media) {
        if (shown.count(name) > 0) continue;
        try {
            workspace.deleteFile(name);
        } catch (const std::exception&) {
        }
    }
    return line;
}

}  // namespace dorediz::agent
