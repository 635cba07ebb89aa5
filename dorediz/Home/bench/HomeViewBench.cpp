// The Home page offscreen with the app's fonts over a model whose session holds 500 cues and 50
// decks (the library column's bench library): from the model ready to the first painted frame
// (goal 150 ms), and one keystroke in the composer up to its repaint (goal 4 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QTest>

#include <memory>

#include "dorediz/Home/HomeView.h"
#include "dorediz/Library/bench/BenchLibrary.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Views/bench/BenchModel.h"

namespace {

using dorediz::home::HomeView;

struct Fixture {
    Fixture()
        : base([this](dorediz::model::AppModel::Environment& env, const std::filesystem::path& root) {
              dorediz::session::AgentSession::Environment agentEnv;
              agentEnv.clock = &base.clock;
              agentEnv.agentTurnURL = QUrl("http://127.0.0.1:9/v1/agent/turn");
              agentEnv.signInOrigin = QUrl("http://127.0.0.1:9");
              agentEnv.log = [](const std::string&) {};
              auto made = std::make_unique<dorediz::session::AgentSession>(root / "page", root / "workspace", nullptr,
                                                                           std::move(agentEnv));
              session = made.get();
              env.services.agent = std::move(made);
          }) {
        dorediz::library::publishBenchLibrary(*session, 500, 50);
    }
    dorediz::session::AgentSession* session = nullptr;
    dorediz::views::bench::BenchModel base;
};

// Built, laid out at a Home window's size and painted once.
void BM_HomeFirstPaint(benchmark::State& state) {
    Fixture fixture;
    QImage frame(1100, 800, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        HomeView view(*fixture.base.model);
        view.resize(1100, 800);
        view.show();
        QApplication::processEvents();
        view.render(&frame);
        benchmark::DoNotOptimize(frame.bits());
        state.PauseTiming();
        view.hide();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HomeFirstPaint)->Unit(benchmark::kMillisecond);

// One letter typed into the composer, with the page's reactions and the repaint of the card it
// dirties (the field and the send button; the rest of the page is not redrawn).
void BM_HomeKeystroke(benchmark::State& state) {
    Fixture fixture;
    HomeView view(*fixture.base.model);
    view.resize(1100, 800);
    view.show();
    QApplication::processEvents();
    view.composerField()->setFocus();
    QImage frame(1100, 800, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QTest::keyClick(view.composerField(), Qt::Key_A);
        QApplication::processEvents();
        view.composerCard()->render(&frame);
        benchmark::DoNotOptimize(frame.bits());
    }
}
BENCHMARK(BM_HomeKeystroke)->Unit(benchmark::kMicrosecond);

}  // namespace

