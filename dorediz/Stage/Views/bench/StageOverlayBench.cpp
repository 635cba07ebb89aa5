// The stage marks' drawing costs, offscreen with the app's fonts: one frame of the overlay
// (ring, handles, toolbar) during a corner drag, each frame one more step of the drag, and
// one frame of the running working ring with the share of one core it takes at 60 Hz. The
// selection runs over an in-memory agent with one card; nothing is written.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <filesystem>

#include <time.h>

#include "dorediz/Drawing/OverlayInputBridge.h"
#include "dorediz/Stage/Views/StageSelectionOverlay.h"
#include "dorediz/Stage/Views/WorkingRing.h"
#include "dorediz/Views/bench/BenchApplication.h"

namespace {

using namespace dorediz;
using model::Observable;
using model::StageAgent;

// One card on camera, measured at 480 × 300 with radius 12.
class OneCardAgent final : public StageAgent {
  public:
    OneCardAgent() {
        agent::CueRecord card("agenda", "Agenda", "", 240, 180, true, std::nullopt, std::nullopt, {}, {});
        cues_.set({card});
        onCamera_.set({"agenda"});
    }
    Observable<std::vector<agent::CueRecord>>& cues() override { return cues_; }
    Observable<std::set<std::string>>& onCamera() override { return onCamera_; }
    Observable<std::optional<agent::SlideOnCamera>>& slide() override { return slide_; }
    Observable<std::optional<std::string>>& selectedCueID() override { return selected_; }
    Observable<std::set<std::string>>& quickEdits() override { return quickEdits_; }
    Observable<std::string>& themeCSS() override { return text_; }
    Observable<std::string>& styleBase() override { return text_; }
    Observable<std::vector<agent::ConversationEntry>>& entries() override { return entries_; }
    Observable<std::set<std::string>>& availableSnapshots() override { return snapshots_; }
    void selectCue(std::optional<std::string> id) override { selected_.set(std::move(id)); }
    std::optional<std::string> cueHTML(const std::string&) const override { return std::string("<div></div>"); }
    platform::Task<std::vector<agent::CanvasRender::Measurement>> measure(std::vector<std::string> ids) override {
        std::vector<agent::CanvasRender::Measurement> out;
        for (const std::string& id : ids) {
            agent::CanvasRender::Measurement m;
            m.id = id;
            m.x = 240;
            m.y = 180;
            m.width = 480;
            m.height = 300;
            m.floor = 0.5;
            m.radius = 12;
            out.push_back(m);
        }
        co_return out;
    }
    void quickEdit(std::string, std::string, bool, std::optional<agent::CueScale::Box>,
                   std::function<void(std::int64_t)>) override {}
    std::optional<std::string> duplicateCue(const std::string&) override { return std::nullopt; }
    void setVisible(const std::string&, bool) override {}
    void deleteCue(const std::string&) override {}
    std::optional<std::string> deleteHeld(const std::string&) const override { return std::nullopt; }
    void undo(const agent::ConversationEntry&) override {}
    bool setCueScale(const std::string&, ScaleChange, double, std::int64_t, std::int64_t) override { return false; }
    void report(const ::dorediz::Telemetry::Event&) override {}
    platform::Clock& clock() override { return clock_; }
    std::optional<double> refreshRate() const override { return 60; }
    KeyMonitor monitorKeys(std::function<bool(const model::StageKey&)>) override { return std::make_shared<int>(0); }

    platform::ManualClock clock_;

  private:
    Observable<std::vector<agent::CueRecord>> cues_;
    Observable<std::set<std::string>> onCamera_;
    Observable<std::optional<agent::SlideOnCamera>> slide_;
    Observable<std::optional<std::string>> selected_;
    Observable<std::set<std::string>> quickEdits_;
    Observable<std::string> text_;
    Observable<std::vector<agent::ConversationEntry>> entries_;
    Observable<std::set<std::string>> snapshots_;
};

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void pump() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

void BM_OverlayFrameDuringACornerDrag(benchmark::State& state) {
    views::benchApplication();
    const std::filesystem::path ring = std::filesystem::temp_directory_path() / "dorediz-stage-bench.input";
    OneCardAgent agent;
    model::OverlayInputBridge bridge(ring);
    model::StageSelection selection(agent, &bridge);
    selection.start();
    agent.clock_.advance(model::StageSelection::measureQuiet);
    pump();
    QWidget stage;
    stage.resize(960, 540);
    stage::StageSelectionOverlay overlay(selection, agent, &stage);
    stage.show();
    agent.selectCue(std::string("agenda"));
    pump();
    if (!selection.beginResize(agent::CueScale::Corner::bottomRight)) {
        state.SkipWithError("the card could not be resized");
        return;
    }
    QImage frame(stage.size(), QImage::Format_ARGB32_Premultiplied);
    int step = 0;
    for (auto _ : state) {
        step = (step + 1) % 400;
        agent.clock_.advance(std::chrono::microseconds(16'667));
        selection.updateResize(step, step * 0.6, 12);
        frame.fill(Qt::transparent);
        QPainter painter(&frame);
        stage.render(&painter);
    }
    selection.cancelResize();
    selection.endResize();
    std::filesystem::remove(ring);
}
BENCHMARK(BM_OverlayFrameDuringACornerDrag)->Unit(benchmark::kMillisecond);

void BM_WorkingRingFrame(benchmark::State& state) {
    views::benchApplication();
    platform::ManualClock clock;
    stage::WorkingRingView ring(clock);
    ring.resize(250 + 7, 156 + 7);
    ring.setRadius(9);
    QImage frame(ring.size(), QImage::Format_ARGB32_Premultiplied);
    const double before = cpuSeconds();
    for (auto _ : state) {
        clock.advance(std::chrono::microseconds(16'667));
        frame.fill(Qt::transparent);
        QPainter painter(&frame);
        ring.render(&painter);
    }
    // Time per frame × 60 frames a second, as a share of one core.
    state.counters["core_share_at_60Hz"] =
        benchmark::Counter(60.0 * (cpuSeconds() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WorkingRingFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
