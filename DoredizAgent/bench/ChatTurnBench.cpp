// Figures for the chat turn's own work on the main thread, apart from the model's wait: each
// step assembles the whole input, dispatches the model's call, writes the log and runs the
// render check. The model here answers at once (a write_cue every step until the step limit),
// the canvas renderer hands back a prepared render with three pictures, and the log holds
// 5,000 entries. Also prints the request body at step 16, after three renders were fed back.
#include <time.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DoredizAgent/Chat/ChatAgent.h"
#include "DoredizAgent/Transport/BackendTransport.h"

namespace {

using namespace dorediz;
using namespace dorediz::agent;
using Clock = std::chrono::steady_clock;

// What the last step sent.
struct Seen {
    // Replaced on every step, so after a turn it holds the input of the last request, from which
    // the body size is worked out.
    std::vector<JSONValue> input;
    std::optional<RequestMeta> meta;
    // Has to be set back to 0 before each turn, because the card ids and texts of the model are
    // derived from it.
    int steps = 0;
};

// A model that answers every step at once with one write_cue of a card.
class InstantModel final : public AgentTransport {
  public:
    explicit InstantModel(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}

    using AgentTransport::run;
    // Forwards to the overload with metadata, so a step is recorded in the same place whichever
    // way it is called.
    platform::Task<AgentResponse> run(AgentKind kind, std::vector<JSONValue> input,
                                      platform::CancelToken cancel) const override {
        return run(kind, std::move(input), std::nullopt, std::move(cancel));
    }
    platform::Task<AgentResponse> run(AgentKind, std::vector<JSONValue> input,
                                      std::optional<RequestMeta> meta,
                                      platform::CancelToken) const override {
        // Counting starts at 1, so the steps write card-1, card-2, card-0 and then card-1 again:
        // from step 4 on, a turn rewrites its own cards.
        const int step = ++seen_->steps;
        seen_->input = std::move(input);
        seen_->meta = std::move(meta);
        const std::string id = "card-" + std::to_string(step % 3);
        // The arguments travel as JSON text inside the call, not as a nested object, hence the
        // conversion to text.
        const std::string arguments =
            JSONValue(JSONValue::Object{
                          {"id", id},
                          {"name", "Card " + std::to_string(step % 3)},
                          {"html", "<div class=\"card\"><h1>Step " + std::to_string(step) +
                                       "</h1><p>Three short lines about the plan.</p></div>"},
                          {"x", 64 + 600 * (step % 3)},
                          {"y", 144},
                          {"visible", true}})
                .text();
        JSONValue call(JSONValue::Object{{"type", "function_call"},
                                         {"call_id", "c" + std::to_string(step)},
                                         {"name", "write_cue"},
                                         {"arguments", arguments}});
        // Every answer holds a call, so the model itself never ends the turn; only the step limit
        // does.
        co_return AgentResponse::parse(
            JSONValue(JSONValue::Object{{"output", JSONValue::Array{call}}}));
    }

  private:
    // Shared with the fixture, which reads it after the turn. The pointer also lets the const run
    // method record what it was given.
    std::shared_ptr<Seen> seen_;
};

// A model whose one answer is a long text (no calls).
class LongReplyModel final : public AgentTransport {
  public:
    explicit LongReplyModel(std::string text) : text_(std::move(text)) {}
    using AgentTransport::run;
    platform::Task<AgentResponse> run(AgentKind, std::vector<JSONValue>,
                                      platform::CancelToken) const override {
        co_return AgentResponse({}, text_, {}, std::nullopt, std::nullopt);
    }

  private:
    std::string text_;
};

// A card-sized picture that does not compress to nothing: a gradient with text-like stripes.
std::vector<std::uint8_t> cardPicture() {
    QImage image(624, 248, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Dark pixels lie in bands six rows high, one band in four: rows 6 to 11, then 30 to
            // 35. Within a band 15 of every 23 pixels are dark, shifted from row to row.
            const bool ink = (y / 6) % 4 == 1 && ((x * 7 + y * 3) % 23) < 15;
            image.setPixel(x, y, ink ? qRgb(30, 30, 40) : qRgb(200 + x % 40, 210, 230 - y % 30));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return {bytes.begin(), bytes.end()};
}

CanvasRender preparedRender(const Workspace& workspace) {
    // The picture is drawn and encoded on the first call only; later renders just copy the bytes.
    static const std::vector<std::uint8_t> jpeg = cardPicture();
    JSONValue::Array cues;
    std::vector<CanvasRender::Picture> pictures;
    for (const CueRecord& record : workspace.cues()) {
        cues.push_back(
            JSONValue::Object{{"id", record.id},
                              {"x", record.x},
                              {"y", record.y},
                              {"w", 600},
                              {"h", 224},
                              {"tx", JSONValue::Array{JSONValue::Array{40, "Step", "h1"}}}});
        // True only for ids that start with "card-", so the model's three cards get pictures and
        // the fixture's own cues are listed without one.
        if (record.id.rfind("card-", 0) == 0) {
            pictures.push_back({record.id, jpeg});
        }
    }
    return CanvasRender(JSONValue::Object{{"cues", cues}, {"errors", JSONValue::Array{}}},
                        std::move(pictures));
}

std::vector<ConversationEntry> longLog(std::size_t count) {
    std::vector<ConversationEntry> entries;
    // Entries are 30 s apart, so 5,000 of them span about 42 hours. Starting 30 days back keeps
    // all of them in the past and in rising order.
    const auto at = std::chrono::system_clock::now() - std::chrono::hours(24 * 30);
    for (std::size_t i = 0; i < count; ++i) {
        const auto kind = i % 3 == 0   ? ConversationEntry::Kind::user
                          : i % 3 == 1 ? ConversationEntry::Kind::agent
                                       : ConversationEntry::Kind::event;
        ConversationEntry entry =
            ConversationEntry::make(kind,
                                    "Entry " + std::to_string(i) +
                                        ": move the budget card below the agenda and "
                                        "make the heading a little larger for the call.",
                                    at + std::chrono::seconds(i * 30));
        // Only events name a cue. They are the entries where i % 3 is 2, so the id is card-2, one
        // of the cards the model writes.
        if (kind == ConversationEntry::Kind::event) {
            entry.cueID = "card-" + std::to_string(i % 3);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

struct Fixture {
    // Declared before workspace, which is built from it. The folder name is fixed, so only one
    // fixture may exist at a time.
    std::filesystem::path root = std::filesystem::temp_directory_path() / "chat-turn-bench";
    Workspace workspace{root};
    std::vector<ConversationEntry> log = longLog(5000);
    std::shared_ptr<Seen> seen = std::make_shared<Seen>();

    Fixture() {
        // Clears what an interrupted earlier run may have left, so the workspace starts with just
        // the cues written below.
        std::filesystem::remove_all(root);
        workspace.prepare();
        const auto now = std::chrono::system_clock::now();
        for (int i = 0; i < 20; ++i) {
            const std::string id = "cue-" + std::to_string(i);
            workspace.writeCue(CueRecord(id, "Cue " + std::to_string(i), "", 64, 144, i < 3,
                                         std::nullopt, std::nullopt, now, now),
                               "<div class=\"card\"><h1>Cue " + std::to_string(i) + "</h1></div>",
                               std::nullopt);
        }
    }
    ~Fixture() { std::filesystem::remove_all(root); }

    std::unique_ptr<ChatAgent> agent() {
        ToolServices services = ToolServices::none();
        // The closure owns its copy of the workspace, and the coroutine reads it from there, so
        // the closure must outlive the task it returns. The set of ids is ignored: every render
        // covers all cues.
        services.renderCanvas = [w = workspace](std::optional<std::set<std::string>>)
            -> platform::Task<std::optional<CanvasRender>> { co_return preparedRender(w); };
        auto agent = std::make_unique<ChatAgent>(
            workspace, ConversationLog(workspace.conversationURL()),
            std::make_shared<InstantModel>(seen), ChatToolExecutor(workspace, services));
        // A fixed zone keeps the machine's own setting out of the result.
        agent->timeZone = "UTC";
        return agent;
    }
};

double threadMilliseconds() {
    timespec t{};
    // Counts the CPU time of the calling thread alone, so differences mean something only between
    // readings on the same thread. Waiting and work on other threads are left out.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Takes a copy, so sorting leaves the caller's order alone. With an even count it returns the
// upper of the two middle values: of four, the third smallest.
double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Owning the task keeps the coroutine alive while the event loop drives it. The flag is a
// reference because the coroutine sets it during processEvents; false means the turn had not
// finished after 60 s.
bool runToEnd(platform::Task<void> task, const bool& done) {
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (!done && Clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    (void)task;
    return done;
}

// The coroutine keeps both parameters as references, so the agent and the flag must outlive the
// task. The flag is set only once send has completed.
platform::Task<void> sendInto(ChatAgent& agent, bool& done) {
    auto sending = agent.send("Polish the three cards", {}, {}, std::nullopt, false, false);
    co_await std::move(sending);
    done = true;
}

// One turn of 16 steps per iteration; the figure is the median step, from the status before a
// step to the status before the next.
void BM_TurnStepWithALongLog(benchmark::State& state) {
    Fixture fixture;
    std::vector<double> steps;
    std::vector<double> mainThread;
    std::size_t bodyBytes = 0;
    int pictures = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each turn adds to the log, so it is put back to the same 5,000 entries before the next
        // one, outside the measured time.
        ConversationLog(fixture.workspace.conversationURL()).rewrite(fixture.log);
        fixture.seen->steps = 0;
        auto agent = fixture.agent();
        std::vector<Clock::time_point> marks;
        std::vector<double> cpu;
        agent->onStatus = [&](const ChatAgent::Status& s) {
            // The status can be empty, so that is tested before its value is compared.
            if (s && *s == ChatAgent::thinking) {
                marks.push_back(Clock::now());
                cpu.push_back(threadMilliseconds());
            }
        };
        std::optional<TurnSummary> summary;
        agent->onTurnCompleted = [&](const TurnSummary& s) { summary = s; };
        state.ResumeTiming();
        bool done = false;
        auto task = sendInto(*agent, done);
        // Finishing is not enough: a turn that ended for another reason than the step limit would
        // have measured a different number of steps.
        if (!runToEnd(std::move(task), done) || !summary ||
            summary->outcome != TurnSummary::Outcome::exhausted) {
            state.SkipWithError("the turn did not run to the step limit");
            return;
        }
        state.PauseTiming();
        // Closes the last step. Sixteen status marks plus this one give 17 readings and so 16
        // differences.
        marks.push_back(Clock::now());
        cpu.push_back(threadMilliseconds());
        for (std::size_t i = 1; i < marks.size(); ++i) {
            steps.push_back(
                std::chrono::duration<double, std::milli>(marks[i] - marks[i - 1]).count());
            mainThread.push_back(cpu[i] - cpu[i - 1]);
        }
        // Built from the last recorded input while timing is paused, so it adds nothing to the
        // turn's time.
        const std::string body =
            BackendTransport::body(AgentKind::chat, fixture.seen->input, fixture.seen->meta, false,
                                   false, false, false, std::nullopt)
                .text();
        bodyBytes = body.size();
        pictures = 0;
        for (auto at = body.find("data:image/jpeg"); at != std::string::npos;
             at = body.find("data:image/jpeg", at + 1)) {
            ++pictures;
        }
        state.ResumeTiming();
    }
    // Main thread: its own CPU time per step. Wall: the step from start to end, with the
    // tool's work on the blocking pool and the file writes.
    state.counters["main_thread_step_ms"] = median(mainThread);
    // The medians run over the steps of all iterations together, while the body size and the
    // picture count come from the last turn alone.
    state.counters["wall_step_ms"] = median(steps);
    state.counters["step16_body_bytes"] = static_cast<double>(bodyBytes);
    state.counters["step16_pictures"] = pictures;
}
// Real time is used because part of a step runs on other threads, which the main thread's CPU time
// would miss.
BENCHMARK(BM_TurnStepWithALongLog)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Hostile: an interview answer of `range` bytes made of near misses of the camera wording
// ("on camer", "hidde") is searched once and recorded; the turn's time stays linear.
void BM_InterviewReplyOfNearMisses(benchmark::State& state) {
    Fixture fixture;
    std::string reply;
    // Grows by whole pieces of 29 bytes: for 65,536 bytes it stops at 2,260 pieces, or 65,540
    // bytes.
    while (reply.size() < static_cast<std::size_t>(state.range(0))) {
        reply += "on camer hidde off the camer ";
    }
    const CallInterview::Turn interview{"iv", CallInterview::Goal::update, 2, false, {}};
    for (auto _ : state) {
        state.PauseTiming();
        // Starts every turn from an empty log, so replies recorded by earlier iterations do not
        // add to the cost.
        ConversationLog(fixture.workspace.conversationURL()).rewrite({});
        auto agent = std::make_unique<ChatAgent>(
            fixture.workspace, ConversationLog(fixture.workspace.conversationURL()),
            std::make_shared<LongReplyModel>(reply),
            ChatToolExecutor(fixture.workspace, ToolServices::none()));
        agent->timeZone = "UTC";
        std::optional<TurnSummary> summary;
        agent->onTurnCompleted = [&](const TurnSummary& s) { summary = s; };
        state.ResumeTiming();
        bool done = false;
        // The lambda captures nothing on purpose: its closure is gone at the end of this statement
        // while the coroutine still runs. Parameters live in the coroutine itself, and the two
        // references point to locals that outlast it.
        auto task = [](ChatAgent& a, bool& d, CallInterview::Turn t) -> platform::Task<void> {
            auto sending = a.send("We review the budget", {}, {}, std::nullopt, false, false, t);
            co_await std::move(sending);
            d = true;
        }(*agent, done, interview);
        if (!runToEnd(std::move(task), done) || !summary) {
            state.SkipWithError("the turn did not end");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
// The second size is 16 times the first, so linear work should take about 16 times as long.
BENCHMARK(BM_InterviewReplyOfNearMisses)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
