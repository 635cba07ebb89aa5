#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Text/JSONValue.h"

namespace dorediz::agent {

// How a live cue's data moves during a call: which tracker follows it, which states its
// items go through, which fields a write fills and what a collector gathers. Read from the
// live service's shape answer (`fromJSON`) or guessed from the data alone (`fallback`).
// A value, compared field by field; aggregate-initialised in declaration order.
struct CueShape {
    enum class Kind { agenda, checklist, collector, other };
    enum class Collects { questions, commitments, points };

    Kind kind = Kind::other;
    std::vector<std::string> states;
    std::string activeState;               // the item being discussed now; "" when the cue has none
    std::string doneState;                 // may be ""
    std::string initialState;              // an item nobody has reached yet; may be ""
    std::vector<std::string> laterStates;  // in the order given, never initialState
    std::map<std::string, std::string> rules;  // later state → when an item moves to it
    std::vector<std::string> fields{"text"};   // holds "text", and "state" when initialState is set
    Collects collects = Collects::points;
    bool excludeUserLines = false;  // a collector leaves the user's own lines out
    bool allowReturn = false;       // an agenda may make a left-behind item active again

    // The shape a JSON object describes: nothing unless it is an object whose "shape" names a
    // kind; every other key falls back to its default when missing or of another type.
    static std::optional<CueShape> fromJSON(const JSONValue& json);
    // The shape guessed from a cue's data and live task; never fails.
    static CueShape fallback(const JSONValue& data, const std::string& task);

    friend bool operator==(const CueShape&, const CueShape&) = default;
};

// "agenda", "checklist", "collector", "other".
std::string_view rawValue(CueShape::Kind kind);
std::optional<CueShape::Kind> cueShapeKind(std::string_view raw);
// "questions", "commitments", "points".
std::string_view rawValue(CueShape::Collects collects);
std::optional<CueShape::Collects> cueShapeCollects(std::string_view raw);

}  // namespace dorediz::agent
