#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "DoredizAgent/Protocol/ConversationEntry.h"

namespace dorediz::agent {

// Where the model-facing history starts. The window only moves forward: it is cut when the
// history since the stored anchor grows past the budget, and then keeps a tail that starts at
// one of the user's messages.
struct HistoryWindow {
    HistoryWindow() = delete;

    // In user-perceived characters; each entry costs its text plus entryOverhead.
    static constexpr std::size_t budgetCharacters = 48000;
    static constexpr std::size_t keepCharacters = 24000;
    static constexpr std::size_t entryOverhead = 24;

    static std::size_t cost(const ConversationEntry& entry);
    // The index of the first entry sent; entries.size() when none is.
    // `current` is the stored anchor, clamped to 0 … entries.size().
    static std::size_t anchor(std::span<const ConversationEntry> entries, std::int64_t current);
};

}  // namespace dorediz::agent
