/*
 * Keeps the hand-made changes for one slide as differences from what the deck already puts on
 * camera. camera() applies them to the deck's cues, with() records one more change, and the JSON
 * pair stores and restores the state.
 */
#include "DoredizAgent/Workspace/SlideOnCamera.h"

#include <utility>

namespace dorediz::agent {

namespace {

// One entry that is not a string rejects the whole list; an empty array is a valid, empty result.
std::optional<std::vector<std::string>> strings(const JSONValue* value) {
    const JSONValue::Array* list = value ? value->array() : nullptr;
    if (!list) {
        return std::nullopt;
    }
    std::vector<std::string> out;
    out.reserve(list->size());
    for (const JSONValue& entry : *list) {
        const std::string* s = entry.string();
        if (!s) {
            return std::nullopt;
        }
        out.push_back(*s);
    }
    return out;
}

}  // namespace

JSONValue SlideOnCamera::json() const {
    JSONValue::Object o;
    o["deck"] = deck;
    o["index"] = index;
    o["shown"] = JSONValue::Array(shown.begin(), shown.end());
    o["hidden"] = JSONValue::Array(hidden.begin(), hidden.end());
    return JSONValue(std::move(o));
}

std::optional<SlideOnCamera> SlideOnCamera::fromJSON(const JSONValue& value) {
    const JSONValue* deck = value.member("deck");
    const JSONValue* index = value.member("index");
    const std::string* deckID = deck ? deck->string() : nullptr;
    const auto at = index ? index->wholeInteger() : std::nullopt;
    auto shown = strings(value.member("shown"));
    auto hidden = strings(value.member("hidden"));
    if (!deckID || !at || !shown || !hidden) {
        return std::nullopt;
    }
    return SlideOnCamera{*deckID, *at, std::move(*shown), std::move(*hidden)};
}

// hidden is applied last, so an id in both lists stays off. With slide cues a and b, shown c and
// hidden b, the result is a and c.
std::optional<std::set<std::string>> SlideOnCamera::camera(const Deck& d) const {
    if (deck != d.id || index < 0 || index >= static_cast<std::int64_t>(d.slides.size())) {
        return std::nullopt;
    }
    const auto base = d.cameraCues(index);
    std::set<std::string> out(base.begin(), base.end());
    out.insert(shown.begin(), shown.end());
    for (const std::string& id : hidden) {
        out.erase(id);
    }
    return out;
}

// Only differences from the slide's own cues are kept. With own cues a and b, taking b off gives
// hidden b; putting it back empties hidden and adds nothing to shown. Putting c on gives shown c,
// and taking it off leaves both lists empty.
SlideOnCamera SlideOnCamera::with(std::string_view cueID, bool onCamera, const Deck& d) const {
    const auto baseList = d.cameraCues(index);
    const std::set<std::string> base(baseList.begin(), baseList.end());
    std::set<std::string> on(shown.begin(), shown.end());
    std::set<std::string> off(hidden.begin(), hidden.end());
    const std::string id(cueID);
    if (onCamera) {
        off.erase(id);
        if (!base.count(id)) {
            on.insert(id);
        }
    } else {
        on.erase(id);
        if (base.count(id)) {
            off.insert(id);
        }
    }
    // std::set orders by bytes, the plain text comparison.
    return SlideOnCamera{deck, index, {on.begin(), on.end()}, {off.begin(), off.end()}};
}

// shown and hidden are left out of the comparison, so a cue changed by hand since the call does
// not stop the slide from matching.
bool SlideAfterCall::comesOff(const std::optional<SlideOnCamera>& now) const {
    return left && now && left->deck == now->deck && left->index == now->index;
}

}  // namespace dorediz::agent
