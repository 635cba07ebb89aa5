// The change list with 5,000 changes, offscreen with the app's fonts: building its rows from
// the entries (rows are measured as the list lays them out), the first layout of all rows,
// and one frame of the list while the wheel scrolls it (goal: 8 ms a frame).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <memory>

#include "dorediz/Changes/ChangeListView.h"
#include "dorediz/Session/bench/BenchSession.h"
#include "dorediz/Stage/Views/ChangeDate.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/bench/BenchApplication.h"

namespace {

using dorediz::agent::ConversationEntry;
using dorediz::changes::ChangeListState;
using dorediz::changes::ChangeListView;

QApplication& app() {
    return dorediz::views::benchApplication();
}

std::vector<ConversationEntry> changes(int count, dorediz::platform::Clock::WallTime now) {
    static const char* sources[] = {"user", "watcher", "app", "remote", nullptr};
    std::vector<ConversationEntry> entries;
    for (int i = 0; i < count; ++i) {
        ConversationEntry e = ConversationEntry::make(
            ConversationEntry::Kind::event,
            i % 3 == 0 ? "Rewrote the agenda card with the three points of the call and a longer closing line"
                       : "Hid Card " + std::to_string(i),
            now - std::chrono::minutes(count - i));
        if (const char* source = sources[i % 5]) {
            e.source = source;
        }
        e.cueID = "card-" + std::to_string(i % 40);
        e.undone = i % 7 == 0;
        entries.push_back(std::move(e));
    }
    return entries;
}

class Fixture {
  public:
    Fixture() {
        app();
        session().published.entries.set(changes(5000, clock().now()));
    }
    dorediz::session::AgentSession& session() { return bench_.session(); }
    dorediz::platform::ManualClock& clock() { return bench_.clock(); }

  private:
    dorediz::session::BenchSession bench_;
};

void BM_ChangeListModelBuild(benchmark::State& state) {
    Fixture fixture;
    dorediz::changes::ChangeListModel model;
    for (auto _ : state) {
        model.setState(ChangeListState::of(fixture.session().published.entries(), {}, fixture.clock().now(),
                                           [](auto date, auto now) { return dorediz::stage::ChangeDate::label(date, now); }));
        benchmark::DoNotOptimize(model.heightUpTo(ChangeListView::maxListHeight));
    }
}
BENCHMARK(BM_ChangeListModelBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChangeListFullLayout(benchmark::State& state) {
    Fixture fixture;
    for (auto _ : state) {
        ChangeListView view(fixture.session(), fixture.clock());
        view.resize(ChangeListView::fixedWidth, 420);
        view.show();
        view.list()->scrollToBottom();
        QApplication::processEvents();
    }
}
BENCHMARK(BM_ChangeListFullLayout)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChangeListWheelFrame(benchmark::State& state) {
    Fixture fixture;
    ChangeListView view(fixture.session(), fixture.clock());
    view.resize(ChangeListView::fixedWidth, 420);
    view.show();
    QApplication::processEvents();
    QWidget* viewport = view.list()->viewport();
    QImage frame(viewport->size() * 2, QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(2);
    int direction = -120;
    for (auto _ : state) {
        dorediz::views::wheelFrame(*view.list(), frame, direction);
    }
}
BENCHMARK(BM_ChangeListWheelFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
