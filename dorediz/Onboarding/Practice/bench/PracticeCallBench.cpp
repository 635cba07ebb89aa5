// The practice call's two costs that the person feels: one 40 ms clip tick on the main thread
// while Vuda speaks and the person's last answer (in a transcript of 2,000 lines) is still
// being revised (goal: under 0.3 ms), on the manual clock with a player that answers at once;
// and the time from play() to the clip's first video frame on the surface with the real player
// (goal: under 300 ms). Run inside scripts/with-services for the media.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>
#include <cmath>
#include <memory>

#include "DoredizAgent/Calls/PracticeCues.h"
#include "DoredizAgent/Calls/TranscriptStore.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Onboarding/Practice/PracticeCallModel.h"
#include "dorediz/Onboarding/Practice/PracticePlayer.h"
#include "dorediz/Onboarding/Practice/Views/PracticeVideoView.h"
#include "dorediz/Onboarding/Practice/bench/PracticeBenchApp.h"
#include "dorediz/Onboarding/Practice/tests/PracticeTesting.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Views/bench/BenchApplication.h"
#include "dorediz/Model/tests/OfflineEnvironment.h"
#include "platform/runtime/SecretStore.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/system/Defaults.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace dorediz;
using Script = agent::PracticeScript;

void ClipTick(benchmark::State& state) {
    views::benchApplication();
    practice::testing::PracticeBenchApp bench("bench.practice");
    platform::ManualClock& clock = bench.clock;
    practice::testing::PracticeListening& listening = *bench.listening;
    std::unique_ptr<model::AppModel>& app = bench.app;
    for (int i = 0; i < 2000; ++i) {
        listening.store->append(agent::TranscriptLine("l" + std::to_string(i), i, i + 1, agent::Speaker::them,
                                                      "a line of the call, said by the far side"));
    }

    practice::PracticeCallModel::Options options;
    // A clip that never ends, so every tick of the benchmark is a tick of one clip.
    auto player = std::make_unique<practice::testing::ScriptedPlayer>(clock);
    player->lengths["vuda-5-close"] = 1e6;
    options.player = std::move(player);
    options.steps = std::vector<Script::Step>{
        Script::Step{Script::Beat::talk, Script::Wait::speak, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        Script::Step{Script::Beat::close, Script::Clip{"vuda-5-close"}, std::nullopt, std::nullopt, std::nullopt,
                     std::nullopt}};
    options.folder = fs::path(DOREDIZ_TEST_SOURCE_DIR) / "resources" / "practice";
    options.log = [](const std::string&) {};
    practice::PracticeCallModel call(*app, std::nullopt, std::move(options));
    call.start(false);
    clock.advance(std::chrono::milliseconds(1700));
    listening.store->append(agent::TranscriptLine("mine", 2000, 2001, agent::Speaker::you, "my next call"));
    call.heard(agent::TranscriptLine("mine", 2000, 2001, agent::Speaker::you, "my next call"));
    clock.advance(std::chrono::milliseconds(1600));  // the answer is quiet: the clip plays
    int revision = 0;
    for (auto _ : state) {
        // A revision now and then, as the transcriber sends them.
        if (++revision % 25 == 0) {
            listening.store->revise("mine", "my next call " + std::to_string(revision), std::nullopt);
        }
        clock.advance(practice::PracticeCallModel::tick);
    }
    call.end();
    app.reset();
    platform::testing::settle();
}
BENCHMARK(ClipTick)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true)->Iterations(500);

// Manual time: from play() until the surface holds the clip's first frame.
void PlayToFirstFrame(benchmark::State& state) {
    views::benchApplication();
    const fs::path clips = fs::path(DOREDIZ_TEST_BINARY_DIR) / "share" / "dorediz" / "practice";
    practice::PracticePlayer player(clips);
    player.prepare();
    practice::PracticeVideoView view(player);
    view.resize(480, 270);
    view.show();
    const std::string names[] = {"vuda-3-ask", "vuda-3-like", "vuda-4-ask"};
    int round = 0;
    for (auto _ : state) {
        bool arrived = false;
        QMetaObject::Connection c =
            QObject::connect(&view, &practice::PracticeVideoView::speechFrameArrived, [&] { arrived = true; });
        const auto start = std::chrono::steady_clock::now();
        platform::Task<std::optional<double>> playing = player.play(names[round++ % 3]);
        if (!platform::testing::spinUntil([&] { return arrived; }, std::chrono::seconds(10))) {
            state.SkipWithError("no frame within 10 s");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        QObject::disconnect(c);
        player.pauseSpeech();
    }
    player.stop();
}
BENCHMARK(PlayToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(12);

}  // namespace
