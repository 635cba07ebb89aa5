#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "DoredizAgent/Text/JSONValue.h"

namespace dorediz::agent {

// A number of a cue-library answer ("rev", "x", "y", "index") read as a signed 64-bit
// integer, truncated toward zero. A number outside that range is `bad`: the item is left out
// and reported, never cast.
struct SyncNumber {
    enum class State { missing, bad, ok };
    State state = State::missing;
    std::int64_t value = 0;

    bool ok() const { return state == State::ok; }
    bool bad() const { return state == State::bad; }
    // The value, or `fallback` when the member was missing or no number.
    std::int64_t or_(std::int64_t fallback) const { return ok() ? value : fallback; }

    static SyncNumber of(const JSONValue& object, std::string_view key) {
        const JSONValue* member = object.member(key);
        if (!member || !member->number()) {
            return {};
        }
        if (auto whole = member->integer()) {
            return {State::ok, *whole};
        }
        return {State::bad, 0};
    }
};

}  // namespace dorediz::agent
