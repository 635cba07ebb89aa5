/*
 * Answers a request to read a deck with its contents as JSON, and builds the refusal used when a
 * deck id matches nothing. The slides, the always-on ids and a table of cue names go into one
 * object. Cues the library lacks are null in that table and named again in a sentence after the
 * JSON.
 */
#include "DoredizAgent/Tools/ChatToolExecutor.h"
#include "DoredizAgent/Tools/DeckCueOrder.h"
#include "DoredizAgent/Tools/ToolArguments.h"

namespace dorediz::agent {

namespace {

// Each cue reference becomes an object with an id, the same shape slidesContent builds from plain
// strings when a deck is written.
JSONValue slideJSON(const Deck::Slide& slide) {
    JSONValue::Array cues;
    for (const Deck::CueRef& ref : slide.cues) {
        cues.push_back(JSONValue::Object{{"id", ref.id}});
    }
    return JSONValue::Object{{"cues", std::move(cues)},
                             {"notes", slide.notes},
                             {"hidden", slide.hidden},
                             {"original", slide.original.value_or("")},
                             {"layout", Deck::rawValue(slide.layout)}};
}

}  // namespace

// Lists the ids that do exist, so the caller can pick one in its next call. duplicateDeck uses
// this too.
ToolResult ChatToolExecutor::noDeck(std::string_view id) const {
    std::vector<std::string> ids;
    for (const Deck& deck : workspace.decks()) {
        ids.push_back(deck.id);
    }
    if (ids.empty()) {
        return ToolResult::error("There is no deck '" + std::string(id) +
                                 "': the user has no decks yet.");
    }
    return ToolResult::error("There is no deck '" + std::string(id) + "'. The decks are " +
                             joinedWithCommas(ids) + ".");
}

ToolResult ChatToolExecutor::readDeck(const JSONValue& arguments) const {
    const std::string* id = ToolArguments(arguments).text("id");
    const std::optional<Deck> deck = id != nullptr ? workspace.deck(*id) : std::nullopt;
    if (!deck) {
        return noDeck(id != nullptr ? *id : "");
    }
    JSONValue::Object names;
    std::vector<std::string> missing;
    for (const std::string& cueID : slideFirstCueIDs(*deck)) {
        const std::optional<CueRecord> record = workspace.cue(cueID);
        // Null marks a cue without a record, so its id still shows among the names.
        names[cueID] = record ? JSONValue(record->name) : JSONValue();
        if (!record) {
            missing.push_back(cueID);
        }
    }
    JSONValue::Array slides;
    for (const Deck::Slide& slide : deck->slides) {
        slides.push_back(slideJSON(slide));
    }
    const JSONValue answer = JSONValue::Object{
        {"id", deck->id},
        {"name", deck->name},
        {"always_on", JSONValue::Array(deck->alwaysOn.begin(), deck->alwaysOn.end())},
        {"slides", std::move(slides)},
        {"cue_names", std::move(names)}};
    std::string out = answer.text(/*pretty=*/true);
    // With a missing cue the output is JSON followed by plain text, so the whole string no longer
    // parses as one JSON value.
    if (!missing.empty()) {
        out += "\nNot in the library, so the slides that name them show a gap: " +
               joinedWithCommas(missing) + ".";
    }
    return ToolResult::text(std::move(out));
}

}  // namespace dorediz::agent
