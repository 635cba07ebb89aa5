/*
 * Copies a deck under a new id together with its own copy of each library card its slides use,
 * while always-on cues stay shared with the source. The work goes in stages: arguments checked,
 * workspace lock taken, copy ids planned, records and pages read into memory, everything
 * validated, and only then written. Cards are written before the deck that names them, and a
 * snapshot taken ahead of each write gives the undo token for its event. A failure during writing
 * hands back the events of the cards already copied.
 */
#include <map>
#include <set>

#include "DoredizAgent/Tools/ChatToolExecutor.h"
#include "DoredizAgent/Tools/DeckCueOrder.h"
#include "DoredizAgent/Tools/ToolArguments.h"
#include "DoredizAgent/Workspace/WorkspaceError.h"
#include "DoredizAgent/Workspace/WorkspaceLock.h"

namespace dorediz::agent {

namespace {

// The same mapping held twice: the list keeps first-use order for reading, writing and reporting,
// and the map answers whether an id is already planned and what replaces it. Both are filled
// together, so they hold the same ids.
struct CopyPlan {
    std::vector<std::pair<std::string, std::string>> pairs;  // source id, copy id
    std::map<std::string, std::string> copyOf;
};

bool blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

}  // namespace

ToolResult ChatToolExecutor::duplicateDeck(const JSONValue& arguments) const {
    const ToolArguments args(arguments);
    const std::string* sourceID = args.text("id");
    // A call without an id and one with an unknown id take the same path, so noDeck answers both.
    const std::optional<Deck> source = sourceID != nullptr ? workspace.deck(*sourceID) : std::nullopt;
    if (!source) {
        return noDeck(sourceID != nullptr ? *sourceID : "");
    }
    const std::string* givenNewID = args.text("new_id");
    const std::string newID = givenNewID != nullptr ? *givenNewID : std::string();
    if (!CueRecord::isValidID(newID)) {
        return ToolResult::error(WorkspaceError::invalidDeckID(newID).errorDescription());
    }
    // Whether the new id is free, the copies' ids and every write are one step.
    const WorkspaceLock hold(workspace.root());
    if (const std::optional<Deck> existing = workspace.deck(newID)) {
        return ToolResult::error("There is already a deck " + newID + " (\"" + existing->name +
                                 "\"). Pick another new_id.");
    }
    const std::string* givenName = args.text("name");
    // An absent name and one of whitespace alone are refused alike. A name that passes is used as
    // given, untrimmed.
    if (givenName == nullptr || blank(*givenName)) {
        return ToolResult::error("duplicate_deck needs a name.");
    }
    const std::string& name = *givenName;

    // The plan: every distinct card of the slides that is in the library; always-on cues stay
    // shared between both decks.
    CopyPlan plan;
    // Ids handed out in this call are not on disk until the write stage, so copyID is passed them
    // to keep clear of.
    std::set<std::string> chosen;
    for (const Deck::Slide& slide : source->slides) {
        for (const Deck::CueRef& ref : slide.cues) {
            const bool shared = std::find(source->alwaysOn.begin(), source->alwaysOn.end(),
                                          ref.id) != source->alwaysOn.end();
            // Skips an id that is always on, already planned or absent from the library. Slides
            // naming a, b, a, with b always on, give one pair, for a.
            if (shared || plan.copyOf.count(ref.id) > 0 || !workspace.cue(ref.id)) {
                continue;
            }
            std::string copy = workspace.copyID(ref.id, chosen);
            chosen.insert(copy);
            plan.copyOf.emplace(ref.id, copy);
            plan.pairs.emplace_back(ref.id, std::move(copy));
        }
    }

    // Everything read and checked before anything is written: a card whose page or record no
    // longer reads would leave the new deck naming a cue that does not exist, and a refusal
    // after the first copy would leave copies and snapshots behind.
    struct Card {
        CueRecord copy;
        std::string html;
        std::optional<JSONValue> data;
        // The source record's size, held apart because the copy's record has its own reset;
        // recordSize puts it back after the write.
        std::optional<std::int64_t> width;
        std::optional<std::int64_t> height;
    };
    const Deck::Date now = workspace.now();
    std::vector<Card> cards;
    std::vector<std::string> unreadable;
    for (const auto& [from, to] : plan.pairs) {
        std::optional<CueRecord> record = workspace.cue(from);
        std::optional<std::string> html = workspace.cueHTML(from);
        // Unreadable ids are gathered instead of stopping at the first, so the refusal can name
        // them together.
        if (!record || !html) {
            unreadable.push_back(from);
            continue;
        }
        Card card{*record, Workspace::rescoped(*html, from, to), workspace.cueBaseline(from),
                  record->width, record->height};
        // The baseline is preferred as the copy's data and cueData is the fallback; the card may
        // still end up with none.
        if (!card.data) {
            card.data = workspace.cueData(from);
        }
        card.copy.id = to;
        // The copy starts hidden whatever the source's state, and its timestamps are the same
        // moment the new deck gets.
        card.copy.visible = false;
        card.copy.width.reset();
        card.copy.height.reset();
        card.copy.createdAt = now;
        card.copy.updatedAt = now;
        cards.push_back(std::move(card));
    }
    if (!unreadable.empty()) {
        return ToolResult::error("These cards of " + source->name +
                                 " cannot be read, so nothing was copied: " +
                                 joinedWithCommas(unreadable) + ".");
    }

    // Starting from the whole source keeps what is not reset below, such as notes, layouts and the
    // always-on list.
    Deck deck = *source;
    deck.id = newID;
    deck.name = name;
    deck.createdAt = now;
    deck.updatedAt = now;
    for (Deck::Slide& slide : deck.slides) {
        for (Deck::CueRef& ref : slide.cues) {
            // Ids outside the plan stay as they are. With a mapped to a2 and b always on, a slide
            // holding a and b becomes a2 and b.
            if (const auto found = plan.copyOf.find(ref.id); found != plan.copyOf.end()) {
                ref.id = found->second;
            }
        }
        // The original goes through the same map as the cues, so a slide whose original is also
        // one of its cues names one card in both places. unbuiltDeck relies on that match.
        if (slide.original) {
            if (const auto found = plan.copyOf.find(*slide.original); found != plan.copyOf.end()) {
                slide.original = found->second;
            }
        }
    }
    try {
        // The whole set is validated ahead of the first write, so a refused last card cannot leave
        // earlier ones on disk.
        for (const Card& card : cards) {
            Workspace::validateCue(card.copy, card.html, card.data);
        }
        // The new name too, by the deck model.
        workspace.validateDeckWrite(deck);
    } catch (const WorkspaceError& e) {
        return ToolResult::error(e.errorDescription());
    }

    // Gains an entry after each finished card, so on a failure it tells what was already copied;
    // empty means no change is reported.
    std::vector<ToolEvent> cardEvents;
    const auto failed = [&](std::string message) {
        // Has to be read before the move below, which may leave the vector empty.
        const bool changed = !cardEvents.empty();
        return ToolResult("Error: " + message, true, std::move(cardEvents), {}, std::nullopt,
                          changed);
    };
    try {
        for (const Card& card : cards) {
            const std::string& to = card.copy.id;
            // Taken before the write, so the token stands for the state without this copy.
            UndoToken undo = workspace.snapshotCue(to);
            workspace.writeCue(card.copy, card.html, card.data);
            if (card.width && card.height) {
                workspace.recordSize(to, *card.width, *card.height);
            }
            cardEvents.emplace_back("Copied " + card.copy.name + " for " + name, to, undo,
                                    std::nullopt);
        }

        // The deck goes last, when the cards it names are already in place.
        UndoToken undo = workspace.snapshotDeck(newID);
        workspace.writeDeck(deck);
        if (services.deckMade) {
            services.deckMade(newID, "duplicate");
        }

        std::vector<ToolEvent> events;
        events.emplace_back("Made the deck " + name + " from " + source->name, std::nullopt, undo,
                            newID);
        // The deck's own event leads; the card events follow in the order they were copied.
        for (ToolEvent& event : cardEvents) {
            events.push_back(std::move(event));
        }
        std::string output = "Made the deck " + newID + " \"" + name + "\" from " + source->name +
                             ": " + deck.sizeWords() + ".";
        if (!plan.pairs.empty()) {
            std::vector<std::string> pairs;
            for (const auto& [from, to] : plan.pairs) {
                pairs.push_back(from + " \u2192 " + to);
            }
            output += "\nCopied for it, so changing these never changes " + source->name + ": " +
                      joinedWithCommas(pairs) + ".";
        }
        if (!source->alwaysOn.empty()) {
            output += "\nShared with " + source->name + ", always on: " +
                      joinedWithCommas(source->alwaysOn) + ".";
        }
        std::vector<std::string> missing;
        // Planning passed over these ids without a word, so they are looked up again from the
        // source. The new deck still names them.
        for (const std::string& cueID : slideFirstCueIDs(*source)) {
            if (!workspace.cue(cueID)) {
                missing.push_back(cueID);
            }
        }
        if (!missing.empty()) {
            output += "\nNot in the library, so not copied: " + joinedWithCommas(missing) + ".";
        }
        return ToolResult(std::move(output), false, std::move(events), {}, std::nullopt, true);
    } catch (const WorkspaceError& e) {
        return failed(e.errorDescription());
    } catch (const std::filesystem::filesystem_error& e) {
        // Passes on the error code's text alone, without the paths that what() may carry.
        return failed(e.code().message());
    }
}

}  // namespace dorediz::agent
