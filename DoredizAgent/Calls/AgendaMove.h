#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DoredizAgent/Text/JSONValue.h"

namespace dorediz::agent {

// The rules by which the practice call moves a live agenda's active item when its script
// says so, without asking a model. Callers go `items`, `index`, `moved`, and write the new
// data only when `moved` gives one. Pure functions of the cue's data and live task.
struct AgendaMove {
    // The agenda's item texts, or nothing unless the data is an agenda (by its guessed shape)
    // whose item list holds at least two objects, each with a string "state". An item
    // without a string "text" reads as its compact JSON.
    static std::optional<std::vector<std::string>> items(const JSONValue& data,
                                                         const std::optional<std::string>& task);

    // The first item (in item order) whose text contains one of the words, without regard to
    // case; else `position` clamped into the list (0 for an empty list).
    static std::int64_t index(const std::vector<std::string>& matching, std::int64_t position,
                              const std::vector<std::string>& items);

    // The data with every item before `to` done and the one at `to` active (later items keep
    // their states); nothing when the data is no agenda, `to` is out of range, or nothing
    // would change.
    static std::optional<JSONValue> moved(const JSONValue& data,
                                          const std::optional<std::string>& task, std::int64_t to);
};

}  // namespace dorediz::agent
