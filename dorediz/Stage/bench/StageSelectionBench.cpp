// Main-thread figures of the stage selection over a real session: one pointer move of a
// corner drag (drag result, publish, preview scheduling), a hit test among 500 cards on
// camera, and the commit of a drag (snapshot, write, entry, refresh and composition), for a
// workspace of 10 and one of 500 cues. Goals: a move at most 0.3 ms, a hit test at most
// 0.1 ms, a commit at most 20 ms.
#include <benchmark/benchmark.h>


#include <map>
#include <memory>
#include <string>

#include "dorediz/Stage/StageSelection.h"
#include "dorediz/Session/SessionStageAgent.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"

namespace {

namespace fs = std::filesystem;
using dorediz::agent::CanvasRender;
using dorediz::agent::CueRecord;
using dorediz::agent::Workspace;
using dorediz::model::CanvasPoint;
using dorediz::model::StageSelection;
using dorediz::session::AgentSession;
using dorediz::session::SessionStageAgent;

// Every card measures 300 × 150; no renderer runs.
class SizedAgent final : public SessionStageAgent {
  public:
    using SessionStageAgent::SessionStageAgent;
    dorediz::platform::Task<std::vector<CanvasRender::Measurement>> measure(std::vector<std::string> ids) override {
        std::vector<CanvasRender::Measurement> out;
        for (const std::string& id : ids) {
            CanvasRender::Measurement m;
            m.id = id;
            m.width = 300;
            m.height = 150;
            m.floor = 0.5;
            out.push_back(m);
        }
        co_return out;
    }
    KeyMonitor monitorKeys(std::function<bool(const dorediz::model::StageKey&)>) override { return nullptr; }
};

class Fixture {
  public:
    explicit Fixture(int cues) {
        const Workspace w(folder_.path() / "workspace");
        w.prepare();
        for (int i = 0; i < cues; ++i) {
            const std::string id = "card-" + std::to_string(i);
            w.writeCue(CueRecord(id, "Card " + std::to_string(i), "bench", 40 + (i % 40) * 40, 40 + (i / 40) * 20,
                                 true, std::nullopt, std::nullopt, {}, {}),
                       "<div class=\"card\"><h2 style=\"font-size:36px\">Point " + std::to_string(i) + "</h2></div>",
                       std::nullopt);
        }
        fs::create_directories(folder_.path() / "page");
        AgentSession::Environment environment;
        environment.clock = &clock_;
        environment.agentResources = folder_.path() / "agent";
        environment.agentTurnURL = QUrl("http://127.0.0.1:9/v1/agent/turn");
        environment.signInOrigin = QUrl("http://127.0.0.1:9");
        environment.log = [](const std::string&) {};
        session_ = std::make_unique<AgentSession>(folder_.path() / "page", folder_.path() / "workspace", nullptr,
                                                  std::move(environment));
        session_->start();
        agent_ = std::make_unique<SizedAgent>(*session_);
        bridge_ = std::make_unique<dorediz::model::OverlayInputBridge>(folder_.path() / "run" / "overlay.input");
        stage_ = std::make_unique<StageSelection>(*agent_, bridge_.get());
        stage_->start();
        clock_.advance(StageSelection::measureQuiet);
        session_->selectCue("card-0");
    }
    ~Fixture() {
        stage_.reset();
        agent_.reset();
        session_.reset();
    }
    StageSelection& stage() { return *stage_; }
    dorediz::platform::ManualClock& clock() { return clock_; }

  private:
    dorediz::platform::testing::TestFolder folder_;
    dorediz::platform::ManualClock clock_;
    std::unique_ptr<AgentSession> session_;
    std::unique_ptr<SizedAgent> agent_;
    std::unique_ptr<dorediz::model::OverlayInputBridge> bridge_;
    std::unique_ptr<StageSelection> stage_;
};

void BM_DragMove(benchmark::State& state) {
    Fixture fixture(static_cast<int>(state.range(0)));
    StageSelection& stage = fixture.stage();
    if (!stage.beginResize(StageSelection::Corner::bottomRight)) {
        state.SkipWithError("the drag did not start");
        return;
    }
    int i = 0;
    for (auto _ : state) {
        // 120 moves a second, each far enough to change the drag result.
        fixture.clock().advance(std::chrono::microseconds(8333));
        const double step = (i++ % 200) * 4.0;
        stage.updateResize(step, step / 2, 12);
    }
    stage.cancelResize();
}
BENCHMARK(BM_DragMove)->Arg(10)->Arg(500)->Unit(benchmark::kMicrosecond);

void BM_HitTest(benchmark::State& state) {
    Fixture fixture(static_cast<int>(state.range(0)));
    StageSelection& stage = fixture.stage();
    int i = 0;
    for (auto _ : state) {
        // Empty canvas misses walk every card: the worst case.
        const CanvasPoint at{(i % 2) ? 1900.0 : 60.0, (i % 2) ? 1070.0 : 50.0};
        ++i;
        benchmark::DoNotOptimize(stage.cue(at));
    }
}
BENCHMARK(BM_HitTest)->Arg(500)->Unit(benchmark::kMicrosecond);

void BM_Commit(benchmark::State& state) {
    Fixture fixture(static_cast<int>(state.range(0)));
    StageSelection& stage = fixture.stage();
    for (auto _ : state) {
        if (!stage.beginResize(StageSelection::Corner::bottomRight)) {
            state.SkipWithError("the drag did not start");
            return;
        }
        stage.updateResize(60, 30, 0);
        stage.endResize();
        state.PauseTiming();
        // Undone untimed, so every drag commits the same change (growing, the card would
        // reach its maximum and the later drags would write nothing).
        if (!stage.undoable()) {
            state.SkipWithError("the drag wrote nothing");
            return;
        }
        stage.undo();
        fixture.clock().advance(StageSelection::offerLifetime);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Commit)->Arg(10)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
