// One repaint of the whole practice call window at 1280 × 800 while Vuda's clip plays on the
// real player and a 1280 × 720 preview frame arrives before each repaint, as at 30 fps (goal:
// under 8 ms of main-thread time per frame). Run inside scripts/with-services for the media.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <memory>

#include "dorediz/Model/AppModel.h"
#include "dorediz/Onboarding/OnboardingModel.h"
#include "dorediz/Onboarding/Practice/PracticeCallModel.h"
#include "dorediz/Onboarding/Practice/Views/PracticeCallView.h"
#include "dorediz/Onboarding/Practice/Views/PracticeVideoView.h"
#include "dorediz/Onboarding/Practice/bench/PracticeBenchApp.h"
#include "dorediz/Onboarding/Practice/tests/PracticeTesting.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Surfaces/FrameDisplay.h"
#include "dorediz/Surfaces/FrameSurfaceView.h"
#include "dorediz/Views/bench/BenchApplication.h"
#include "platform/runtime/tests/EventLoop.h"

namespace {

namespace fs = std::filesystem;
using namespace dorediz;

void WindowRepaint(benchmark::State& state) {
    views::benchApplication();
    practice::testing::PracticeBenchApp bench("bench.practicewindow");
    std::unique_ptr<model::AppModel>& app = bench.app;
    session::AgentSession& agent = *bench.agent;
    onboarding::OnboardingModel::Environment tourEnv;
    tourEnv.agent = &agent;
    auto tour = std::make_unique<onboarding::OnboardingModel>(*app, std::move(tourEnv));

    practice::PracticeCallModel::Options options;
    options.folder = fs::path(DOREDIZ_TEST_BINARY_DIR) / "share" / "dorediz" / "practice";
    options.steps = std::vector<agent::PracticeScript::Step>{};
    options.log = [](const std::string&) {};
    auto call = std::make_unique<practice::PracticeCallModel>(*app, std::nullopt, std::move(options));
    call->phase.set(practice::PracticeCallModel::Phase::live);
    call->caption.set("Hi, I'm Vuda. Think of this as a rehearsal: nothing you do here is recorded.");
    call->coach.set("Watch the agenda on your camera move on as Vuda talks.");

    practice::PracticeCallView view(*app, *tour, *call, nullptr);
    view.resize(1280, 800);
    view.show();
    view.refresh();
    surfaces::FrameDisplay display;
    view.surface()->setDisplay(&display);
    view.surface()->show();
    call->player().prepare();
    platform::Task<std::optional<double>> playing = call->player().play("vuda-1-smalltalk");
    platform::testing::spinUntil([&] { return view.video() && view.video()->hasSpeechFrame(); },
                                 std::chrono::seconds(10));

    QImage frames[2] = {QImage(1280, 720, QImage::Format_ARGB32_Premultiplied),
                        QImage(1280, 720, QImage::Format_ARGB32_Premultiplied)};
    frames[0].fill(QColor(90, 120, 150));
    frames[1].fill(QColor(150, 120, 90));
    int n = 0;
    for (auto _ : state) {
        QCoreApplication::processEvents();  // the clip's frames, off the clock
        const auto start = std::chrono::steady_clock::now();
        display.show(frames[n++ % 2]);
        view.repaint();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    if (!view.video() || !view.video()->hasSpeechFrame()) {
        state.SetLabel("no clip frames");
    }
    call->player().stop();
    view.surface()->setDisplay(nullptr);
}
BENCHMARK(WindowRepaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300)->Repetitions(3);

}  // namespace
