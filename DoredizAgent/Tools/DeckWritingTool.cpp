/*
 * Creates a deck, or replaces one whole, from the call's arguments and reports what needs
 * attention next. The arguments are shaped into the deck model's content, built and validated,
 * then snapshotted and written, all under one workspace lock. A deck already under that id passes
 * on its creation time and the extra fields of the deck and its slides. The answer joins a line on
 * what changed, the findings of deckChecks and the cues that are named but not yet in the library.
 */
#include <fmt/format.h>

#include "DoredizAgent/Tools/ChatToolExecutor.h"
#include "DoredizAgent/Tools/DeckCueOrder.h"
#include "DoredizAgent/Tools/ToolArguments.h"
#include "DoredizAgent/Workspace/WorkspaceError.h"
#include "DoredizAgent/Workspace/WorkspaceLock.h"

namespace dorediz::agent {

namespace {

// A slide's plain cue-id strings become reference objects; anything else is left for the
// deck model to judge.
JSONValue slidesContent(const JSONValue* given) {
    // An absent argument becomes a JSON null and a value that is not an array passes unchanged, so
    // Deck::fromContent decides on both.
    if (given == nullptr) {
        return JSONValue();
    }
    const JSONValue::Array* slides = given->array();
    if (slides == nullptr) {
        return *given;
    }
    JSONValue::Array out;
    out.reserve(slides->size());
    for (const JSONValue& slide : *slides) {
        const JSONValue::Object* object = slide.object();
        // The default iterator only fills the place for a slide that is not an object. The test
        // below checks object first, so that iterator is never compared or read.
        const auto cues = object != nullptr ? object->find("cues") : JSONValue::Object::const_iterator{};
        if (object == nullptr || cues == object->end() || cues->second.array() == nullptr) {
            out.push_back(slide);
            continue;
        }
        JSONValue::Array refs;
        // Strings and objects may be mixed: ["a", {"id": "b"}] becomes [{"id": "a"}, {"id": "b"}].
        for (const JSONValue& entry : *cues->second.array()) {
            if (const std::string* id = entry.string()) {
                refs.push_back(JSONValue::Object{{"id", *id}});
            } else {
                refs.push_back(entry);
            }
        }
        // Copying the object first keeps the slide's other keys, such as notes or layout; cues
        // alone is replaced.
        JSONValue::Object changed = *object;
        changed["cues"] = std::move(refs);
        out.push_back(std::move(changed));
    }
    return out;
}

// Only 1 takes the singular: 1 gives "1 slide", 0 gives "0 slides".
std::string slideCount(std::size_t count) {
    return fmt::format("{} slide{}", count, count == 1 ? "" : "s");
}

}  // namespace

// Turns the workspace's overlap findings into lines of the answer. The ids in waiting are not
// listed here; they only hold back the all-clear, since a cue without a record has nothing to
// compare.
std::vector<std::string> ChatToolExecutor::deckChecks(const Deck& deck,
                                                      const std::vector<std::string>& waiting) const {
    const Workspace::SlideOverlaps found = workspace.slideOverlaps(deck);
    std::vector<std::string> lines;
    if (!found.lines.empty()) {
        lines.emplace_back("Cues on one slide that overlap; move one or split the slide:");
        for (const std::string& line : found.lines) {
            lines.push_back("- " + line);
        }
    }
    if (!found.strip.empty()) {
        lines.emplace_back(
            "On a strip slide the camera fills x 0 to 640, so these cover it; move the slide's "
            "own cues right of x 680, and ask the user before moving one every slide shares:");
        for (const std::string& line : found.strip) {
            lines.push_back("- " + line);
        }
    }
    if (!found.unmeasured.empty()) {
        lines.push_back("Not measured yet: " + joinedWithCommas(found.unmeasured) +
                        ". The render after this response checks their slides.");
    } else if (found.lines.empty() && waiting.empty()) {
        // Said only when the check was complete: an unmeasured cue, a waiting cue or an overlap
        // each keeps this line out.
        lines.emplace_back("No slide has cues overlapping on camera.");
    }
    // The test for empty is needed because all_of is true for an empty range, and a deck without
    // slides would be reported as all backups.
    const bool allHidden =
        !deck.slides.empty() && std::all_of(deck.slides.begin(), deck.slides.end(),
                                            [](const Deck::Slide& s) { return s.hidden; });
    if (allHidden) {
        lines.emplace_back(
            "Every slide is a backup, so the arrow keys and the clicker reach none of them.");
    }
    return lines;
}

ToolResult ChatToolExecutor::writeDeck(const JSONValue& arguments) const {
    const ToolArguments args(arguments);
    const std::string* given = args.text("id");
    if (given == nullptr) {
        return ToolResult::error("write_deck needs an id.");
    }
    const std::string id = *given;
    if (!CueRecord::isValidID(id)) {
        return ToolResult::error(WorkspaceError::invalidDeckID(id).errorDescription());
    }
    // The deck read back, changed and written as one step against every other writer.
    const WorkspaceLock hold(workspace.root());
    const std::optional<Deck> previous = workspace.deck(id);

    // The old deck's extra fields come first, so settings this tool has no argument for survive.
    // Name, always-on list and slides are then overwritten, with null where the call left them
    // out; they are not filled in from the old deck.
    JSONValue::Object content = previous ? previous->extra : JSONValue::Object{};
    const JSONValue* name = args.value("name");
    const JSONValue* alwaysOn = args.value("always_on");
    content["name"] = name != nullptr ? *name : JSONValue();
    content["alwaysOn"] = alwaysOn != nullptr ? *alwaysOn : JSONValue();
    content["slides"] = slidesContent(args.value("slides"));
    const Deck::Date now = workspace.now();
    Deck deck;
    try {
        // A replacement keeps the first creation time; the update time is now in either case.
        deck = Deck::fromContent(id, JSONValue(std::move(content)),
                                 previous ? previous->createdAt : now, now);
    } catch (const WorkspaceError& e) {
        return ToolResult::error(e.errorDescription());
    }
    if (previous) {
        // Settings other parts of the app keep on a slide stay with its position.
        const std::size_t shared = std::min(previous->slides.size(), deck.slides.size());
        // Matching is by index, with old keys laid down first so that a key given in the new slide
        // wins. Going from 5 slides to 3 merges the first 3, and the extras of the last 2 go with
        // their slides.
        for (std::size_t i = 0; i < shared; ++i) {
            JSONValue::Object extra = previous->slides[i].extra;
            for (auto& [key, value] : deck.slides[i].extra) {
                extra[key] = value;
            }
            deck.slides[i].extra = std::move(extra);
        }
    }
    std::vector<std::string> waiting;
    for (const std::string& cueID : slideFirstCueIDs(deck)) {
        // A cue with no record is no reason to refuse: the deck may be written first and its cues
        // later. These ids feed both the checks and the closing line of the answer.
        if (!workspace.cue(cueID)) {
            waiting.push_back(cueID);
        }
    }

    // The store's refusals (cards of another deck) come before the snapshot, so a refused
    // call leaves the history as it was.
    try {
        workspace.validateDeckWrite(deck);
    } catch (const WorkspaceError& e) {
        return ToolResult::error(e.errorDescription());
    }
    // Must come before writeDeck, so that undo leads back to the previous deck, or to none.
    UndoToken undo = workspace.snapshotDeck(id);
    workspace.writeDeck(deck);
    // Built before the next step, because both of its failure answers hand this event back.
    ToolEvent event((previous ? "Changed the deck " : "Made the deck ") + deck.name, std::nullopt,
                    undo, id);
    // The deck on disk is the new one from here on: a failure still hands back its undo.
    try {
        workspace.takeSlideOffIfMoved(id, previous);
    } catch (const WorkspaceError& e) {
        return ToolResult("Error: " + e.errorDescription(), true, {std::move(event)}, {},
                          std::nullopt, true);
    } catch (const std::filesystem::filesystem_error& e) {
        return ToolResult("Error: " + e.code().message(), true, {std::move(event)}, {},
                          std::nullopt, true);
    }
    // Only a new deck is announced; a replacement keeps its id and is reported through the event
    // alone.
    if (!previous && services.deckMade) {
        services.deckMade(id, "agent");
    }

    std::vector<std::string> lines;
    if (!previous) {
        lines.push_back("Created the deck " + id + " \"" + deck.name + "\": " + deck.sizeWords() +
                        ".");
    } else {
        // Renaming A to B while going from 3 slides reads "Replaced A (now B): was 3 slides, now",
        // followed by the new deck's size in words.
        std::string line = "Replaced " + previous->name;
        if (previous->name != deck.name) {
            line += " (now " + deck.name + ")";
        }
        line += ": was " + slideCount(previous->slides.size()) + ", now " + deck.sizeWords() + ".";
        lines.push_back(std::move(line));
    }
    for (std::string& line : deckChecks(deck, waiting)) {
        lines.push_back(std::move(line));
    }
    if (!waiting.empty()) {
        const std::string count =
            waiting.size() == 1 ? std::string("the cue") : fmt::format("{} cues", waiting.size());
        // The cues have to be written under exactly these ids, since the slides already refer to
        // them.
        lines.push_back("Waiting for " + count + " " + Workspace::listed(waiting) +
                        ": write each next with write_cue, hidden, under exactly that id, and it "
                        "fills its slide as it lands.");
    }
    std::string output;
    for (const std::string& line : lines) {
        output += output.empty() ? "" : "\n";
        output += line;
    }
    return ToolResult(std::move(output), false, {std::move(event)}, {}, std::nullopt, true);
}

}  // namespace dorediz::agent
