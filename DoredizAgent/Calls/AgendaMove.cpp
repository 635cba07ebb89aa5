/*
 * Reads an agenda cue's JSON into item texts, picks one item and rewrites the item states around
 * it. The helper `agenda` is the gate for both `items` and `moved`, so data that fails the check
 * for one fails it for the other. No state is kept between calls, and edits are made on copies, so
 * the caller's data stays as it was.
 */
#include "DoredizAgent/Calls/AgendaMove.h"

#include <algorithm>

#include "DoredizAgent/Calls/CueShape.h"
#include "DoredizAgent/Calls/Items.h"
#include "DoredizAgent/Text/Unicode.h"

namespace dorediz::agent {

namespace {

// An agenda's shape and the name of its item list, when `items` would read it.
struct Agenda {
    CueShape shape;
    std::string key;
    // Points into the `data` given to `agenda`, so it is good for as long as that value lives
    // unchanged.
    const JSONValue::Array* list = nullptr;
};

std::optional<Agenda> agenda(const JSONValue& data, const std::optional<std::string>& task) {
    CueShape shape = CueShape::fallback(data, task.value_or(""));
    if (shape.kind != CueShape::Kind::agenda || shape.activeState.empty()) {
        return std::nullopt;
    }
    auto key = Items::key(data, task);
    if (!key) {
        return std::nullopt;
    }
    const JSONValue* member = data.member(*key);
    const JSONValue::Array* list = member ? member->array() : nullptr;
    if (!list || list->size() < 2) {
        return std::nullopt;
    }
    // Checked for the whole list up front, because `moved` dereferences an element's object
    // without testing it.
    for (const JSONValue& element : *list) {
        if (!element.object() || !element.stringMember("state")) {
            return std::nullopt;
        }
    }
    return Agenda{std::move(shape), std::move(*key), list};
}

}  // namespace

std::optional<std::vector<std::string>> AgendaMove::items(const JSONValue& data,
                                                          const std::optional<std::string>& task) {
    const auto found = agenda(data, task);
    if (!found) {
        return std::nullopt;
    }
    std::vector<std::string> texts;
    texts.reserve(found->list->size());
    for (const JSONValue& element : *found->list) {
        texts.push_back(Items::text(element));
    }
    return texts;
}

std::int64_t AgendaMove::index(const std::vector<std::string>& matching, std::int64_t position,
                               const std::vector<std::string>& items) {
    std::vector<std::string> words;
    words.reserve(matching.size());
    for (const std::string& word : matching) {
        words.push_back(text::lowercased(word));
    }
    // Items are the outer loop, so item order beats word order: the words "b", "a" on the items
    // "a", "b" give 0.
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string item = text::lowercased(items[i]);
        for (const std::string& word : words) {
            if (item.find(word) != std::string::npos) {
                return static_cast<std::int64_t>(i);
            }
        }
    }
    // With three items `last` is 2, so position 7 gives 2 and position -1 gives 0. The max keeps
    // the upper bound from being -1 for an empty list, which std::clamp doesn't allow.
    const auto last = std::max<std::int64_t>(static_cast<std::int64_t>(items.size()) - 1, 0);
    return std::clamp<std::int64_t>(position, 0, last);
}

std::optional<JSONValue> AgendaMove::moved(const JSONValue& data,
                                           const std::optional<std::string>& task,
                                           std::int64_t to) {
    const auto found = agenda(data, task);
    if (!found || to < 0 || to >= static_cast<std::int64_t>(found->list->size())) {
        return std::nullopt;
    }
    JSONValue::Array list = *found->list;
    // The loop includes `to`: with four items and `to` 2, items 0 and 1 become done, 2 becomes
    // active and 3 is left alone.
    for (std::int64_t i = 0; i <= to; ++i) {
        JSONValue::Object element = *list[static_cast<std::size_t>(i)].object();
        element["state"] = i < to ? found->shape.doneState : found->shape.activeState;
        list[static_cast<std::size_t>(i)] = std::move(element);
    }
    JSONValue::Object object = *data.object();
    object[found->key] = std::move(list);
    JSONValue result(std::move(object));
    if (result == data) {
        return std::nullopt;
    }
    return result;
}

}  // namespace dorediz::agent
