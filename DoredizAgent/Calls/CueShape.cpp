/*
 * Builds a `CueShape` by one of two routes and converts its enums to and from their text names.
 * `fromJSON` reads a described shape and is strict only about the kind; small helpers turn missing
 * or mistyped members into empty or false values. `fallback` has no description to read, so it
 * infers a kind from the cue's list and task text, and leaves the defaults where it finds no sign.
 */
#include "DoredizAgent/Calls/CueShape.h"

#include <algorithm>

#include "DoredizAgent/Calls/Items.h"

namespace dorediz::agent {

namespace {

std::string stringOr(const JSONValue& json, std::string_view key) {
    const std::string* s = json.stringMember(key);
    return s ? *s : std::string();
}

// Accepts null, so a member lookup can be passed straight in. Entries that are not strings are
// skipped and the rest keep their order; empty strings stay, and the caller filters them where
// they matter.
std::vector<std::string> strings(const JSONValue* array) {
    std::vector<std::string> out;
    if (array && array->array()) {
        for (const auto& e : *array->array()) {
            if (const std::string* s = e.string()) {
                out.push_back(*s);
            }
        }
    }
    return out;
}

bool flag(const JSONValue& json, std::string_view key) {
    const JSONValue* m = json.member(key);
    const auto b = m ? m->boolean() : std::nullopt;
    return b.value_or(false);
}

bool holds(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

std::string_view rawValue(CueShape::Kind kind) {
    switch (kind) {
        case CueShape::Kind::agenda:
            return "agenda";
        case CueShape::Kind::checklist:
            return "checklist";
        case CueShape::Kind::collector:
            return "collector";
        case CueShape::Kind::other:
            break;
    }
    return "other";
}

// Compares against `rawValue`, so each spelling is written in one place. A new kind has to join
// this list as well as the switch, or its name will not be recognised.
std::optional<CueShape::Kind> cueShapeKind(std::string_view raw) {
    using K = CueShape::Kind;
    for (K kind : {K::agenda, K::checklist, K::collector, K::other}) {
        if (raw == rawValue(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

std::string_view rawValue(CueShape::Collects collects) {
    switch (collects) {
        case CueShape::Collects::questions:
            return "questions";
        case CueShape::Collects::commitments:
            return "commitments";
        case CueShape::Collects::points:
            break;
    }
    return "points";
}

std::optional<CueShape::Collects> cueShapeCollects(std::string_view raw) {
    using C = CueShape::Collects;
    for (C c : {C::questions, C::commitments, C::points}) {
        if (raw == rawValue(c)) {
            return c;
        }
    }
    return std::nullopt;
}

// An unknown kind name gives nothing, while the literal name "other" is accepted and gives a
// shape.
std::optional<CueShape> CueShape::fromJSON(const JSONValue& json) {
    if (!json.object()) {
        return std::nullopt;
    }
    const std::string* kindName = json.stringMember("shape");
    const auto kind = kindName ? cueShapeKind(*kindName) : std::nullopt;
    if (!kind) {
        return std::nullopt;
    }
    CueShape shape;
    shape.kind = *kind;

    std::vector<std::pair<std::string, std::string>> later;
    if (const JSONValue* list = json.member("later_states"); list && list->array()) {
        for (const auto& e : *list->array()) {
            const std::string* state = e.object() ? e.stringMember("state") : nullptr;
            // A later state without a name is dropped; one without a "when" text is kept with an
            // empty rule.
            if (state && !state->empty()) {
                later.emplace_back(*state, stringOr(e, "when"));
            }
        }
    }
    shape.initialState = stringOr(json, "initial_state");

    // The default already holds "text", so the list is emptied first to let the given order stand.
    // With fields "owner", "" and an initial state "open", the result is text, owner, state.
    shape.fields.clear();
    for (auto& name : strings(json.member("fields"))) {
        if (!name.empty()) {
            shape.fields.push_back(std::move(name));
        }
    }
    if (!holds(shape.fields, "text")) {
        shape.fields.insert(shape.fields.begin(), "text");
    }
    // Depends on `initialState` having been read above. A "state" that the JSON already lists
    // keeps its position and is not added twice.
    if (!shape.initialState.empty() && !holds(shape.fields, "state")) {
        shape.fields.push_back("state");
    }

    shape.states = strings(json.member("states"));
    shape.activeState = stringOr(json, "active_state");
    shape.doneState = stringOr(json, "done_state");
    for (const auto& [state, when] : later) {
        // The initial state is left out of `laterStates`, though its rule text is still stored.
        if (state != shape.initialState) {
            shape.laterStates.push_back(state);
        }
        shape.rules.emplace(state, when);  // the first text of a repeated state stays
    }
    const std::string* collects = json.stringMember("collects");
    shape.collects =
        (collects ? cueShapeCollects(*collects) : std::nullopt).value_or(Collects::points);
    shape.excludeUserLines = flag(json, "exclude_user_lines");
    shape.allowReturn = flag(json, "allow_return");
    return shape;
}

CueShape CueShape::fallback(const JSONValue& data, const std::string& task) {
    CueShape shape;
    const auto key = Items::key(data, task);
    const JSONValue* list = key && data.object() ? data.member(*key) : nullptr;
    if (!list || !list->array()) {
        return shape;
    }
    // Tested before the task text, so an empty list gives a collector even when the task mentions
    // "active".
    if (list->array()->empty()) {
        shape.kind = Kind::collector;
        return shape;
    }
    // Either sign is enough: the word in the task, matched case-sensitively as a substring, or one
    // item whose state is exactly "active". A filled list with neither keeps kind `other`.
    bool active = task.find("active") != std::string::npos;
    for (const auto& item : *list->array()) {
        const std::string* state = item.object() ? item.stringMember("state") : nullptr;
        if (state && *state == "active") {
            active = true;
        }
    }
    if (active) {
        shape.kind = Kind::agenda;
        shape.states = {"todo", "active", "done"};
        shape.activeState = "active";
        shape.doneState = "done";
    }
    return shape;
}

}  // namespace dorediz::agent
