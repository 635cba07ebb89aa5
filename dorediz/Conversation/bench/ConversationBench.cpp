// The transcript index over a 5,000-entry log with 200 cues, as rebuilt on every drawing; one
// frame of the typing demo: the schedule lookup alone, and the whole repaint offscreen; and the
// conversation pane over a 5,000-entry log: opening it, one new entry appended and scrolled to,
// one frame's step of scrolling from the end towards the start, and typing in its composer:
// one key from its event to the event loop's repaint through the window's backing store, over
// the 5,000 entries beside the same pane over one entry (goal at most 16 ms a key).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dorediz/Conversation/ComposeScript.h"
#include "dorediz/Conversation/ComposerDemo.h"
#include "dorediz/Conversation/ConversationView.h"
#include "dorediz/Conversation/TranscriptIndex.h"
#include "dorediz/Views/TranscriptList.h"
#include "dorediz/Drive/GoogleDriveImport.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/bench/ThreadClock.h"
#include "dorediz/Views/bench/WheelScroll.h"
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

namespace fs = std::filesystem;
using dorediz::conversation::ConversationView;

struct NoBrowser final : dorediz::account::UrlOpener {
    bool open(const QUrl&) override { return false; }
};

// A real session over a scratch workspace, not started: the pane only reads what it publishes.
struct Bench {
    Bench() {
        root = fs::temp_directory_path() / ("conversation-view-bench-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "page");
        dorediz::session::AgentSession::Environment env;
        env.clock = &clock;
        env.agentResources = root / "agent";
        env.log = [](const std::string&) {};
        session = std::make_unique<dorediz::session::AgentSession>(
            root / "page", root / "workspace",
            [](dorediz::platform::CancelToken) -> dorediz::platform::Task<std::string> { co_return std::string(); },
            std::move(env));
        dorediz::model::GoogleDriveImport::Environment drive;
        drive.tokenProvider = [](dorediz::platform::CancelToken) -> dorediz::platform::Task<std::string> {
            co_return std::string();
        };
        drive.signInOrigin = QUrl("https://127.0.0.1:9");
        drive.opener = &browser;
        drive.clock = &clock;
        drive.log = [](const std::string&) {};
        importer = std::make_unique<dorediz::model::GoogleDriveImport>(std::move(drive));
        const Kind cycle[] = {Kind::user, Kind::event, Kind::agent, Kind::event, Kind::agent};
        std::vector<ConversationEntry> entries;
        for (int i = 0; i < 5000; ++i) {
            entries.push_back(ConversationEntry::make(
                cycle[i % 5], "Entry " + std::to_string(i) + ": " + std::string(160, 'w'), clock.now()));
        }
        session->published.entries.set(std::move(entries));
        dorediz::views::Accessibility::shared().setReduceMotion(true);
    }
    ~Bench() {
        session.reset();
        fs::remove_all(root);
    }
    // `painted`: shown with a backing store of its own, so the event loop paints it as a window.
    std::unique_ptr<ConversationView> open(bool painted = false) {
        ConversationView::Environment env;
        env.driveImport = importer.get();
        env.clock = &clock;
        env.tempLocation = root / "temp";
        auto pane = std::make_unique<ConversationView>(*session, nullptr, false, std::move(env));
        pane->setAttribute(Qt::WA_DontShowOnScreen, !painted);
        pane->resize(420, 800);
        pane->show();
        QCoreApplication::processEvents();
        return pane;
    }

    fs::path root;
    dorediz::platform::ManualClock clock;
    NoBrowser browser;
    std::unique_ptr<dorediz::session::AgentSession> session;
    std::unique_ptr<dorediz::model::GoogleDriveImport> importer;
};

Bench& bench() {
    static Bench shared;
    return shared;
}

void BM_OpenPaneOver5000Entries(benchmark::State& state) {
    for (auto _ : state) {
        auto pane = bench().open();
        benchmark::DoNotOptimize(pane->transcript()->contentHeight());
        state.PauseTiming();
        pane.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenPaneOver5000Entries)->Unit(benchmark::kMillisecond);

void BM_AppendEntryAndScrollToIt(benchmark::State& state) {
    auto pane = bench().open();
    auto& entries = bench().session->published.entries;
    const std::vector<ConversationEntry> base = entries();
    int n = 0;
    for (auto _ : state) {
        std::vector<ConversationEntry> next = entries();
        next.push_back(ConversationEntry::make(Kind::agent, "Reply " + std::to_string(++n), bench().clock.now()));
        entries.set(std::move(next));
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(pane->transcript()->offset());
        if (n % 200 == 0) {
            state.PauseTiming();
            entries.set(base);
            state.ResumeTiming();
        }
    }
    entries.set(base);
}
BENCHMARK(BM_AppendEntryAndScrollToIt)->Unit(benchmark::kMillisecond);

void BM_ScrollOneFrameTowardsTheStart(benchmark::State& state) {
    auto pane = bench().open();
    QScrollBar* bar = pane->transcript()->verticalScrollBar();
    for (auto _ : state) {
        if (bar->value() == 0) {
            state.PauseTiming();
            bar->setValue(bar->maximum());
            QCoreApplication::processEvents();
            state.ResumeTiming();
        }
        // About what a fast wheel or trackpad moves in one frame.
        bar->setValue(std::max(0, bar->value() - 120));
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_ScrollOneFrameTowardsTheStart)->Unit(benchmark::kMillisecond);

// Keys typed into the pane's composer, a letter then a backspace so the draft stays short, each
// followed by the event loop's turn that repaints the window.
struct Typing {
    int keys = 0;
    int fieldPaints = 0;
    double cpuSeconds = 0;  // the main thread's
    double wallSeconds = 0;
    double cpuMillisecondsPerKey() const { return keys ? cpuSeconds * 1000 / keys : 0; }
    double wallMillisecondsPerKey() const { return keys ? wallSeconds * 1000 / keys : 0; }
};

Typing typeInto(ConversationView& pane, int keys) {
    QWidget* field = pane.composer()->field();
    pane.activateWindow();
    field->setFocus();
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    dorediz::views::PaintCounter paints(pane.composer()->field()->viewport());
    Typing typing;
    QElapsedTimer wall;
    wall.start();
    const double cpuStart = dorediz::views::threadCPUSeconds();
    for (int i = 0; i < keys; ++i) {
        const bool letter = i % 2 == 0;
        const Qt::Key k = letter ? Qt::Key_X : Qt::Key_Backspace;
        const QString text = letter ? QStringLiteral("x") : QString();
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
        QCoreApplication::sendEvent(field, &press);
        QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier, text);
        QCoreApplication::sendEvent(field, &release);
        QCoreApplication::processEvents();
    }
    typing.cpuSeconds = dorediz::views::threadCPUSeconds() - cpuStart;
    typing.wallSeconds = double(wall.nsecsElapsed()) / 1e9;
    typing.keys = keys;
    typing.fieldPaints = paints.paints;
    return typing;
}

void BM_TypeInComposerOver5000Entries(benchmark::State& state) {
    auto& entries = bench().session->published.entries;
    const std::vector<ConversationEntry> full = entries();
    Typing few, many;
    for (auto _ : state) {
        entries.set({full.back()});
        {
            auto pane = bench().open(true);
            few = typeInto(*pane, 200);
        }
        entries.set(full);
        auto pane = bench().open(true);
        many = typeInto(*pane, 200);
    }
    entries.set(full);
    state.counters["cpu_ms_key"] = many.cpuMillisecondsPerKey();
    state.counters["wall_ms_key"] = many.wallMillisecondsPerKey();
    state.counters["one_entry_cpu_ms_key"] = few.cpuMillisecondsPerKey();
    state.counters["vs_one_entry"] =
        few.cpuMillisecondsPerKey() > 0 ? many.cpuMillisecondsPerKey() / few.cpuMillisecondsPerKey() : 0;
    state.counters["field_paints_per_key"] = many.keys ? double(many.fieldPaints) / many.keys : 0;
    state.SetLabel("goal: at most 16 ms a key");
}
BENCHMARK(BM_TypeInComposerOver5000Entries)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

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
