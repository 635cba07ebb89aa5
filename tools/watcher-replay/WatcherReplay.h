#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "DoredizAgent/Calls/TranscriptLine.h"
#include "DoredizAgent/Calls/TranscriptStore.h"
#include "platform/runtime/Task.h"

namespace dorediz::tools {

// Plays a recorded "transcript.jsonl" into a TranscriptStore on a virtual clock and runs the
// watcher against a model service (and optionally a gate) over HTTP, printing one JSON line
// per tick summary and per conversation entry. For reviewers: nothing in the app uses it.
struct WatcherReplay {
    // Records longer than this are passed over unread; more records than maxRecords fail.
    static constexpr std::size_t maxRecordBytes = std::size_t{1} << 20;
    static constexpr std::size_t maxRecords = 100000;

    struct Options {
        std::filesystem::path workspace;
        std::filesystem::path transcript;
        std::string model;                // the agent-turn endpoint
        std::optional<std::string> gate;  // the gate endpoint
        std::string token;                // bearer token sent to both
    };

    // One record of the file: a speech line (a later one under the same id revises it) or an
    // echo mark. Undecodable records are left out.
    using Record = std::variant<agent::TranscriptLine, agent::EchoMark>;

    // Throws std::runtime_error when the file cannot be opened or holds too many records.
    static std::vector<Record> read(const std::filesystem::path& file);

    // Feeds the records in order, moving virtual time to each line's end before it is heard,
    // and gives the watcher a last look a minute after the last line. Answers the exit code.
    static platform::Task<int> run(Options options, std::ostream& out);
};

}  // namespace dorediz::tools
