// Figures for the live follower's per-line cost: 10 live cues among 300 in the workspace, an
// instant in-process live service, from `consider` to the last question sent and from the
// answer to the commit. Goal: under 5 ms per line on one core, commits included. Time is wall
// and CPU (all threads, user and system) per line, the median of five runs. The look at every
// cue record per line and each commit's file syncs (the two files together, then the line's
// folders together) are the costs to watch; run it beside CPU hogs for the figure under load.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>

#include "DoredizAgent/Live/LiveFollower.h"

namespace {

using namespace dorediz;
using namespace dorediz::agent;
using Steady = std::chrono::steady_clock;

// Answers at once: agenda cues move to the item the line names, the rest stays.
struct InstantLive final : LiveTransport {
    mutable Steady::time_point lastAsk{};
    mutable Steady::time_point lastAnswer{};
    bool moves = true;
    platform::Task<JSONValue> config(platform::CancelToken = {}) const override {
        co_return JSONValue::parse(R"({"questions": {"agendaNow": "Which?"},
            "thresholds": {"agendaPick": 0.5, "agendaSure": 0.5, "state": 0.5,
                           "otherChange": 0.5}})");
    }
    platform::Task<JSONValue> ask(JSONValue state, JSONValue questions,
                                  platform::CancelToken = {}) const override {
        lastAsk = Steady::now();
        const std::string latest = *state.stringMember("latest_line");
        const long long index = std::stoll(latest.substr(1));
        JSONValue::Object answers;
        for (const auto& [key, question] : *questions.object()) {
            if (key == "now") {
                const std::string pick = "i" + std::to_string(index % 4);
                answers[key] = JSONValue(JSONValue::Object{
                    {"choice", pick}, {"probabilities", JSONValue(JSONValue::Object{{pick, 1}})}});
            } else {
                answers[key] = JSONValue(JSONValue::Object{{"noul", moves && key.rfind("on_", 0) == 0 ? 1 : 0}});
            }
        }
        lastAnswer = Steady::now();
        co_return JSONValue(std::move(answers));
    }
    platform::Task<JSONValue> write(LiveWrite kind, JSONValue content, std::vector<std::string>,
                                    platform::CancelToken = {}) const override {
        if (kind == LiveWrite::shape) {
            JSONValue::Array cues;
            for (const auto& cue : *content.member("cues")->array()) {
                cues.emplace_back(CueShape::fallback(*cue.member("data"), "").kind ==
                                          CueShape::Kind::agenda
                                      ? JSONValue::parse(
                                            R"({"shape": "agenda", "states": ["todo", "active", "done"],
                                                "active_state": "active", "done_state": "done"})")
                                      : JSONValue::parse(R"({"shape": "checklist",
                                            "states": ["open", "done"]})"));
                JSONValue::Object shaped = *cues.back().object();
                shaped["id"] = *cue.member("id");
                cues.back() = JSONValue(std::move(shaped));
            }
            co_return JSONValue(JSONValue::Object{{"cues", JSONValue(std::move(cues))}});
        }
        co_return JSONValue(JSONValue::Object{});
    }
};

// The runs of one argument share a workspace, as the lines of one long call do: the first run
// fills the undo history, the others find it full, as in a workspace in use; each starts from
// the cues' first data. Removed at exit.
struct Workspaces {
    std::map<long long, std::filesystem::path> roots;
    ~Workspaces() {
        for (const auto& [arg, root] : roots) {
            std::error_code ignored;
            std::filesystem::remove_all(root, ignored);
        }
    }
};

Workspace benchWorkspace(long long arg) {
    static Workspaces made;
    if (auto found = made.roots.find(arg); found != made.roots.end()) {
        // Every run starts from the same data; the history stays.
        Workspace workspace(found->second);
        for (const auto& record : workspace.cues()) {
            workspace.resetCueData(record.id);
        }
        return workspace;
    }
    std::random_device seed;
    const auto root = std::filesystem::temp_directory_path() /
                      ("live-follower-bench-" + std::to_string(seed()));
    made.roots[arg] = root;
    Workspace workspace(root);
    workspace.prepare();
    for (int i = 0; i < 300; ++i) {
        const bool live = i % 30 == 0;  // 10 of them
        const std::string id = "cue-" + std::to_string(i);
        CueRecord record(id, "Cue " + std::to_string(i), "A cue", 64, 64, true, std::nullopt,
                         live ? std::optional<std::string>("Follow the call") : std::nullopt,
                         workspace.now(), workspace.now());
        const char* data =
            i % 60 == 0
                ? R"({"items": [{"text": "Budget", "state": "active"}, {"text": "Hiring",
                     "state": "todo"}, {"text": "Roadmap", "state": "todo"},
                     {"text": "Launch", "state": "todo"}]})"
                : R"({"items": [{"text": "Write the memo", "state": "open"},
                     {"text": "Book the room", "state": "open"}]})";
        workspace.writeCue(record, "<div>" + id + "</div>", JSONValue::parse(data));
        if (live || i % 7 == 0) {
            workspace.setOnCamera(id, true);
        }
    }
    return workspace;
}

void LinePerTenLiveCues(benchmark::State& state) {
    {
        Workspace workspace = benchWorkspace(state.range(0));
        const auto root = workspace.root();
        auto live = std::make_shared<InstantLive>();
        live->moves = state.range(0) == 1;
        LiveFollower follower(workspace, ConversationLog(root / "conversation.jsonl"), live);
        double toCommit = 0;
        long long commits = 0;
        // The instant service answers inside the tracker's call, so the newest answer is the
        // one this change came from.
        follower.onChange = [&](const LiveChange&) {
            toCommit +=
                std::chrono::duration<double, std::milli>(Steady::now() - live->lastAnswer).count();
            ++commits;
        };
        TranscriptStore store;
        const auto idle = [&] {
            while (follower.isBusy()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents);
            }
        };
        follower.prepare();
        idle();
        double toRequest = 0;
        long long n = 0;
        for (auto _ : state) {
            store.append(TranscriptLine("l" + std::to_string(n), n * 4.0, n * 4.0 + 3,
                                        Speaker::them, "we talk about item " + std::to_string(n)));
            const auto start = Steady::now();
            follower.consider(store, follower.workspace.now());
            idle();
            toRequest += std::chrono::duration<double, std::milli>(live->lastAsk - start).count();
            ++n;
        }
        state.counters["consider_to_last_request_ms"] = toRequest / double(n);
        state.counters["answer_to_commit_ms"] = commits ? toCommit / double(commits) : 0;
        state.counters["commits_per_line"] = double(commits) / double(n);
    }
}
// 1: every agenda cue moves on every line (five commits a line); 0: nothing changes.
BENCHMARK(LinePerTenLiveCues)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(200)
    ->Repetitions(5)
    ->DisplayAggregatesOnly(true);

}  // namespace
