// The library column with 500 cues, 50 decks and 2,000 changes, offscreen with the app's
// fonts: building it and laying it out (goal 60 ms), one frame while the wheel scrolls it
// (goal 16 ms), the frames painted a second while wheel steps scroll it for two seconds (goal
// at least 60, beside the same viewport repainted without moving), and one pass of the 30 s
// change-line schedule over every row (goal 2 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QScrollArea>

#include <memory>

#include "dorediz/Library/CueListView.h"
#include "dorediz/Library/bench/BenchLibrary.h"
#include "dorediz/Session/bench/BenchSession.h"
#include "dorediz/Views/bench/BenchApplication.h"
#include "dorediz/Views/bench/WheelScroll.h"

namespace {

using dorediz::agent::ConversationEntry;
using dorediz::library::CueListView;

constexpr int cueCount = 500;
constexpr int deckCount = 50;

class Fixture {
  public:
    Fixture() {
        dorediz::views::benchApplication();
        dorediz::library::publishBenchLibrary(session(), cueCount, deckCount);
        std::vector<ConversationEntry> entries;
        for (int i = 0; i < 2000; ++i) {
            ConversationEntry e = ConversationEntry::make(ConversationEntry::Kind::event,
                                                          "Showed Card " + std::to_string(i % cueCount),
                                                          clock().now() - std::chrono::seconds(2000 - i));
            e.source = "user";
            e.cueID = "card-" + std::to_string(i % cueCount);
            entries.push_back(std::move(e));
        }
        session().published.entries.set(entries);
    }
    dorediz::session::AgentSession& session() { return bench_.session(); }
    dorediz::platform::ManualClock& clock() { return bench_.clock(); }

  private:
    dorediz::session::BenchSession bench_;
};

void BM_CueListBuild(benchmark::State& state) {
    Fixture fixture;
    for (auto _ : state) {
        CueListView view(fixture.session());
        view.resize(300, 800);
        view.show();
        QApplication::processEvents();
        benchmark::DoNotOptimize(view.cueRows().size());
    }
}
BENCHMARK(BM_CueListBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CueListWheelFrame(benchmark::State& state) {
    Fixture fixture;
    CueListView view(fixture.session());
    view.resize(300, 800);
    view.show();
    QApplication::processEvents();
    QWidget* viewport = view.scrollArea()->viewport();
    QImage frame(viewport->size() * 2, QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(2);
    int direction = -120;
    for (auto _ : state) {
        dorediz::views::wheelFrame(*view.scrollArea(), frame, direction);
    }
}
BENCHMARK(BM_CueListWheelFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CueListWheelScrollRate(benchmark::State& state) {
    Fixture fixture;
    CueListView view(fixture.session());
    view.resize(300, 800);
    view.show();
    QApplication::processEvents();
    dorediz::views::benchScrollRate(state, *view.scrollArea(), Qt::Vertical);
}
BENCHMARK(BM_CueListWheelScrollRate)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_CueListChangeLinePass(benchmark::State& state) {
    Fixture fixture;
    CueListView view(fixture.session());
    view.resize(300, 800);
    view.show();
    QApplication::processEvents();
    for (auto _ : state) {
        fixture.clock().advance(CueListView::changeLineSchedule);
    }
    benchmark::DoNotOptimize(view.scheduleDate());
}
BENCHMARK(BM_CueListChangeLinePass)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
