// The transcript index over a 5,000-entry log with 200 cues, as rebuilt on every drawing, and
// one frame of the typing demo: the schedule lookup alone, and the whole repaint offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <string>
#include <vector>

#include "dorediz/Conversation/ComposeScript.h"
#include "dorediz/Conversation/ComposerDemo.h"
#include "dorediz/Conversation/TranscriptIndex.h"
#include "dorediz/Views/Fonts.h"
#include "platform/system/ManualClock.h"

namespace {

using dorediz::agent::ConversationEntry;
using dorediz::agent::CueRecord;
using Kind = ConversationEntry::Kind;

std::vector<ConversationEntry> log5000() {
    std::vector<ConversationEntry> entries;
    const Kind cycle[] = {Kind::user, Kind::event, Kind::event, Kind::event, Kind::agent,
                          Kind::event, Kind::question, Kind::user, Kind::agent, Kind::call};
    for (int i = 0; i < 5000; ++i) {
        ConversationEntry e;
        e.id = "ENTRY-" + std::to_string(i) + "-5B0F3C1E-8D2A-4E7B-9C61-1F2A3B4C5D6E";
        e.kind = cycle[i % 10];
        e.text = std::string(180, 'w');
        if (e.kind == Kind::event) {
            e.cueID = "cue-" + std::to_string(i % 200);
            if (i % 7 == 0) {
                e.source = "user";
            }
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

std::vector<CueRecord> cues200() {
    std::vector<CueRecord> cues;
    for (int i = 0; i < 200; ++i) {
        cues.emplace_back("cue-" + std::to_string(i), "Card " + std::to_string(i), "", 0, 0, false,
                          std::nullopt, std::nullopt, CueRecord::Date{}, CueRecord::Date{});
    }
    return cues;
}

void BM_TranscriptIndex5000Entries200Cues(benchmark::State& state) {
    const std::vector<ConversationEntry> entries = log5000();
    const std::vector<CueRecord> cues = cues200();
    for (auto _ : state) {
        dorediz::conversation::TranscriptIndex index(entries, cues);
        std::size_t chips = 0;
        for (const ConversationEntry& e : index.shown) {
            if (e.kind == Kind::agent) {
                chips += index.cuesChanged(e).size();
            }
        }
        benchmark::DoNotOptimize(chips);
    }
}
BENCHMARK(BM_TranscriptIndex5000Entries200Cues)->Unit(benchmark::kMicrosecond);

void BM_ComposeScriptFrame(benchmark::State& state) {
    const dorediz::conversation::ComposeScript script(
        "Put the Q3 revenue chart on screen, then: the three goals for next quarter.", std::string("q3.pdf"),
        std::string("Q3 revenue chart"));
    double t = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(script.frame(t, false));
        t = t > 3 ? 0 : t + 0.016;
    }
}
BENCHMARK(BM_ComposeScriptFrame);

// One display frame mid-typing: the frame, the text line and the box drawn into an image.
void BM_ComposerDemoRepaint(benchmark::State& state) {
    dorediz::platform::ManualClock clock;
    dorediz::conversation::ComposerDemo demo(
        dorediz::conversation::ComposeScript(
            "Put the Q3 revenue chart on screen, then: the three goals for next quarter.", std::string("q3.pdf"),
            std::string("Q3 revenue chart")),
        clock);
    demo.setAttribute(Qt::WA_DontShowOnScreen);
    demo.resize(420, 120);
    demo.show();
    QImage image(840, 240, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    clock.advance(std::chrono::milliseconds(1500));
    for (auto _ : state) {
        clock.advance(std::chrono::milliseconds(1));
        QPainter painter(&image);
        demo.render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    }
}
BENCHMARK(BM_ComposerDemoRepaint)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    dorediz::views::Fonts::registerAppFonts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
