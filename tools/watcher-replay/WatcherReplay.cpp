// Before any Qt header: Qt defines "emit" as a macro, and Log has a member of that name.
#include "platform/system/Log.h"

#include "tools/watcher-replay/WatcherReplay.h"

#include <QUrl>

#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>

#include "DoredizAgent/Chat/ConversationLog.h"
#include "DoredizAgent/Live/Watcher.h"
#include "DoredizAgent/Text/JSONValue.h"
#include "DoredizAgent/Transport/BackendGate.h"
#include "DoredizAgent/Transport/BackendTransport.h"
#include "platform/system/ManualClock.h"

namespace dorediz::tools {

namespace {

using agent::JSONValue;

// Accepts a record such as {"id": "a7", "echo": true}. Without a text id, or with an echo that is
// absent or anything but true, there is no mark.
std::optional<agent::EchoMark> echoMark(std::string_view record) {
    auto value = JSONValue::tryParse(record);
    if (!value || !value->object()) {
        return std::nullopt;
    }
    const JSONValue* echo = value->member("echo");
    const std::string* id = value->stringMember("id");
    if (!echo || echo->boolean() != true || !id) {
        return std::nullopt;
    }
    return agent::EchoMark{*id, true};
}

// An absent text becomes JSON null, so the key stays in the output line.
JSONValue optionalText(const std::optional<std::string>& text) {
    return text ? JSONValue(*text) : JSONValue(nullptr);
}

}  // namespace

// Speech and echo marks come back in file order, which run() relies on: a mark applies at its
// place between the lines. Records that are neither are skipped without an error; a file that
// cannot be opened or holds too many records throws.
std::vector<WatcherReplay::Record> WatcherReplay::read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + file.string());
    }
    std::vector<Record> records;
    std::string line;
    bool tooLong = false;
    // Finishes the line collected so far and resets the state for the next one. An empty or
    // overlong line adds nothing.
    auto take = [&] {
        if (!tooLong && !line.empty()) {
            if (auto speech = agent::TranscriptStore::decode(line)) {
                records.emplace_back(std::move(*speech));
            } else if (auto mark = echoMark(line)) {
                records.emplace_back(std::move(*mark));
            }
            // Tested after adding, so exactly maxRecords are accepted and the next one throws.
            if (records.size() > maxRecords) {
                throw std::runtime_error("more than " + std::to_string(maxRecords) + " records");
            }
        }
        line.clear();
        tooLong = false;
    };
    char buffer[64 * 1024];
    // The last read usually fills only part of the buffer and fails, yet its bytes count: a 100
    // KiB file comes as 64 KiB and then a failed read of 36 KiB. The one after that gets nothing
    // and ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        const std::string_view chunk(buffer, static_cast<std::size_t>(in.gcount()));
        std::size_t start = 0;
        // When a newline is the chunk's last byte, `start` equals the size; the piece is then
        // empty and the loop leaves through the break, with the next line still to come.
        while (start <= chunk.size()) {
            const std::size_t end = chunk.find('\n', start);
            const std::string_view piece =
                chunk.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
            if (!tooLong) {
                // A line may span chunks, so its length is checked before each append. Past the
                // limit its text is dropped and the rest skipped up to the next newline, which
                // keeps memory bounded.
                if (line.size() + piece.size() > maxRecordBytes) {
                    tooLong = true;
                    line.clear();
                } else {
                    line.append(piece);
                }
            }
            if (end == std::string_view::npos) {
                break;
            }
            take();
            start = end + 1;
        }
    }
    // The last line may have no newline after it.
    take();
    return records;
}

// The options are taken by value so that they live in the coroutine; `out` is a reference and must
// outlast the task. Yields 1 after printing an error line when the transcript cannot be read, 0
// when the replay is through.
platform::Task<int> WatcherReplay::run(Options options, std::ostream& out) {
    std::vector<Record> records;
    try {
        records = read(options.transcript);
    } catch (const std::exception& error) {
        out << JSONValue(JSONValue::Object{{"error", JSONValue(error.what())}}).text() << "\n";
        int failed = 1;
        co_return failed;
    }

    // Virtual time for the watcher's decisions; the requests keep real time limits.
    auto clock = std::make_shared<platform::ManualClock>();
    // Second 0 of the transcript: due times are counted from it, and so are the times printed.
    const auto start = clock->now();
    agent::Workspace workspace(options.workspace, *clock);
    const std::string token = options.token;
    agent::BackendTransport::TokenProvider provider =
        [token](platform::CancelToken) -> platform::Task<std::string> {
        std::string value = token;
        co_return value;
    };
    auto transport = std::make_shared<agent::BackendTransport>(
        QUrl(QString::fromStdString(options.model)), false, false, std::nullopt, provider);
    auto watcher = std::make_shared<agent::Watcher>(
        workspace, agent::ConversationLog(workspace.conversationURL()), transport,
        agent::WatcherToolExecutor(workspace));
    // The watcher gets a plain pointer; `clock` is declared before it and so outlives this
    // function's hold on the watcher.
    watcher->clock = clock.get();
    if (options.gate) {
        watcher->gate = std::make_shared<agent::BackendGate>(
            QUrl(QString::fromStdString(*options.gate)), provider);
    }
    auto at = [clock, start] {
        const double seconds = std::chrono::duration<double>(clock->now() - start).count();
        return agent::TranscriptStore::clock(seconds);
    };
    // Prints one JSON object a line and flushes it, so that a reader can follow the replay as it
    // goes.
    watcher->onTickCompleted = [&out, at](const agent::TurnSummary& summary) {
        JSONValue::Array tools;
        for (const auto& name : summary.tools) {
            tools.emplace_back(name);
        }
        JSONValue::Object line{
            {"tick", JSONValue(at())},
            {"outcome", JSONValue(agent::TurnSummary::rawValue(summary.outcome))},
            {"steps", JSONValue(summary.steps)},
            {"tools", JSONValue(std::move(tools))},
            {"toolErrors", JSONValue(summary.toolErrors)},
            {"gate", summary.gate ? JSONValue(*summary.gate) : JSONValue(nullptr)},
            {"gateError", optionalText(summary.gateError)},
            {"gateForced", JSONValue(summary.gateForced)},
            {"errorKind", optionalText(summary.errorKind)},
        };
        out << JSONValue(std::move(line)).text() << std::endl;
    };
    watcher->onEntry = [&out, at](const agent::ConversationEntry& entry) {
        JSONValue::Object line{
            {"entry", JSONValue(at())},
            {"source", optionalText(entry.source)},
            {"cueID", optionalText(entry.cueID)},
            {"text", JSONValue(entry.text)},
            {"undo", entry.undo ? JSONValue(entry.undo->id) : JSONValue(nullptr)},
        };
        out << JSONValue(std::move(line)).text() << std::endl;
    };

    agent::TranscriptStore store;
    std::set<std::string> heard;
    for (auto& record : records) {
        // Echo marks carry no time, so they neither move the clock nor consult the watcher.
        if (auto* mark = std::get_if<agent::EchoMark>(&record)) {
            store.markEcho(mark->id);
            continue;
        }
        auto& line = std::get<agent::TranscriptLine>(record);
        const auto due = start + std::chrono::duration_cast<platform::Clock::Duration>(
                                     std::chrono::duration<double>(line.end));
        // The clock only moves forward. After a line ending at 12.5 s, one ending at 11 s is
        // handled at 12.5 s.
        if (due > clock->now()) {
            clock->advance(due - clock->now());
        }
        // An id seen before is a correction of its line: text and label are replaced, and the
        // watcher is not asked again.
        if (!heard.insert(line.id).second) {
            store.revise(line.id, line.text, line.label);
            continue;
        }
        store.append(line);
        // The line is stored first so that the watcher sees it. Awaiting the result keeps virtual
        // time still until the watcher is done, however long its requests really take.
        co_await watcher->consider(store, clock->now());
    }
    // A minute of silence: a pending gate skip forces its tick, a last line is due by time.
    clock->advance(agent::Watcher::forcedInterval);
    co_await watcher->consider(store, clock->now());
    int done = 0;
    co_return done;
}

}  // namespace dorediz::tools
