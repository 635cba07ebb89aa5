#include "DoredizAgent/Chat/HistoryWindow.h"

#include <algorithm>

#include "DoredizAgent/Text/Unicode.h"

namespace dorediz::agent {

namespace {

bool isUser(const ConversationEntry& entry) {
    return entry.kind == ConversationEntry::Kind::user;
}

}  // namespace

std::size_t HistoryWindow::cost(const ConversationEntry& entry) {
    // Plain ASCII without carriage returns has one character per byte; skip the segmenter.
    const bool plain = std::all_of(entry.text.begin(), entry.text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80 && c != '\r';
    });
    return (plain ? entry.text.size() : text::characterCount(entry.text)) + entryOverhead;
}

std::size_t HistoryWindow::anchor(std::span<const ConversationEntry> entries,
                                  std::int64_t current) {
    const std::size_t n = entries.size();
    const auto firstUser = [&](std::size_t from) {
        for (std::size_t i = from; i < n; ++i) {
            if (isUser(entries[i])) {
                return i;
            }
        }
        return n;
    };
    std::size_t start = current <= 0 ? 0 : std::min(static_cast<std::size_t>(current), n);
    if (start > 0 && start < n) {
        start = firstUser(start);
    }
    if (start == n) {
        return n;
    }
    // Costs from the end back, stopping once both questions are answered: whether the whole
    // history fits and where the tail begins.
    std::size_t total = 0;
    std::size_t tail = n;
    bool tailDone = false;
    for (std::size_t i = n; i-- > start;) {
        total += cost(entries[i]);
        if (total > budgetCharacters) {
            break;  // over budget; the tail, smaller than the budget, is known by now
        }
        if (!tailDone) {
            if (total <= keepCharacters) {
                tail = i;
            } else {
                tailDone = true;
            }
        }
    }
    if (total <= budgetCharacters) {
        return start;
    }
    const std::size_t inTail = firstUser(tail);
    if (inTail < n) {
        return inTail;
    }
    for (std::size_t i = n; i-- > start;) {
        if (isUser(entries[i])) {
            return i;
        }
    }
    return n;
}

}  // namespace dorediz::agent
