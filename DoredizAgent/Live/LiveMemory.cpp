// The rolling memory: older lines folded a chunk at a time into a short summary the
// questions carry.
#include <chrono>

#include "DoredizAgent/Live/LiveFollower.h"
#include "platform/runtime/Timeout.h"

namespace dorediz::agent {

using platform::Task;

namespace {

// Condenses transcript lines older than a recent overlap into the follower's summary text.
// foldIfDue decides whether enough lines are waiting, builds the request from them and starts
// fold, which asks the transport and stores the answer. They share memoryCovered, the index of the
// first line not yet folded, and folding, which admits one fold at a time. memoryEpoch ties an
// answer to the state it was requested for.
std::string trimmed(const std::string& text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && blank(text[first])) {
        ++first;
    }
    while (last > first && blank(text[last - 1])) {
        --last;
    }
    return text.substr(first, last - first);
}

}  // namespace

// Does nothing without a loaded configuration, while a fold runs, or before the retry line that an
// unusable answer sets.
void LiveFollower::foldIfDue(long long index) {
    if (folding || !config_ || index < memoryRetryAt) {
        return;
    }
    const long long overlap = std::max(0, config_->memoryOverlap());
    const long long chunk = std::max(1, config_->memoryChunk());
    const long long end = std::min(memoryCovered + 2 * chunk, index + 1 - overlap);
    if (end - memoryCovered < chunk) {
        return;
    }
    JSONValue::Array newLines;
    for (long long i = std::max<long long>(0, memoryCovered);
         i < end && i < static_cast<long long>(lines_.size()); ++i) {
        const auto& line = lines_[static_cast<std::size_t>(i)];
        if (!echoes_.count(line.id)) {
            newLines.emplace_back(numbered(line, i));
        }
    }
    JSONValue::Array cues;
    for (const auto& cue : liveCues()) {
        cues.emplace_back(JSONValue::Object{{"name", cue.record.name},
                                            {"task", cue.record.liveTask.value_or("")}});
    }
    const bool empty = newLines.empty();
    JSONValue content(JSONValue::Object{{"speakers", speakers(*config_)},
                                        {"cues", JSONValue(std::move(cues))},
                                        {"memory", memory},
                                        {"new_lines", JSONValue(std::move(newLines))}});
    folding = true;
    ++outstanding_;
    fold(lifetime_.guard(), std::move(content), empty, end, chunk, memoryEpoch);
}

Task<void> LiveFollower::fold(platform::Lifetime::Guard guard, JSONValue content, bool empty,
                              long long end, long long chunk, int epoch) {
    std::optional<JSONValue> answer;
    if (empty) {
        answer = JSONValue(JSONValue::Object{{"memory", ""}});
    } else {
        try {
            // Named locals, not temporaries inside the co_await: g++ 12 destroys those twice.
            const auto through = transport;
            if (through) {
                auto operation = [through, content](platform::CancelToken token) {
                    return through->write(LiveWrite::memory, content, {}, token);
                };
                const platform::CancelToken parent;
                auto timed = platform::withTimeout(std::chrono::seconds(foldLimitSeconds),
                                                   std::move(operation), parent, clock_);
                answer = co_await std::move(timed);
            }
        } catch (...) {
            answer.reset();  // judged below like an unusable answer
        }
    }
    // The follower may be gone after the wait, so the guard is tested before any member is
    // touched.
    if (!guard) {
        co_return;
    }
    // An answer from an older epoch leaves folding, the summary and the coverage as they are.
    if (epoch == memoryEpoch) {
        folding = false;
        const std::string* text =
            answer && answer->object() ? answer->stringMember("memory") : nullptr;
        if (text && !text->empty()) {
            memory = trimmed(*text);
            memoryCovered = end;
        } else if (text && empty) {
            // The chunk held only echoes: it counts as covered and the summary stays.
            memoryCovered = end;
        } else {
            // memoryCovered stays, so these lines are sent again later. With 50 lines and chunk
            // 20, the next try comes at index 69 or after.
            memoryRetryAt = static_cast<long long>(lines_.size()) - 1 + chunk;
        }
    }
    finish();
}

}  // namespace dorediz::agent
