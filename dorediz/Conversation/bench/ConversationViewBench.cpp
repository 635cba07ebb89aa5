// The conversation pane offscreen over a 5,000-entry log: opening it, one new entry appended
// and scrolled to, and one frame's step of scrolling from the end towards the start.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dorediz/Conversation/ConversationView.h"
#include "dorediz/Conversation/TranscriptList.h"
#include "dorediz/Model/Drive/GoogleDriveImport.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Fonts.h"
#include "platform/system/ManualClock.h"

namespace {

namespace fs = std::filesystem;
using dorediz::agent::ConversationEntry;
using dorediz::conversation::ConversationView;
using Kind = ConversationEntry::Kind;

// Turns down every URL it is asked to open, so an import that asks for a browser during a run gets
// false and no window appears.
struct NoBrowser final : dorediz::account::UrlOpener {
    bool open(const QUrl&) override { return false; }
};

// A real session over a scratch workspace, not started: the pane only reads what it publishes.
struct Bench {
    Bench() {
        // The process ID keeps two runs at the same time in separate folders. A later process can
        // be given the same ID, so whatever is left under that name is removed before the folders
        // are made.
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
        // The kinds repeat every five entries: entry 7 takes cycle[2], an agent entry. Over 5,000
        // entries that makes 1,000 from the user, 2,000 events and 2,000 from the agent. The 160
        // letters in each text have no space between them, so a narrow pane finds no word boundary
        // there to wrap at.
        const Kind cycle[] = {Kind::user, Kind::event, Kind::agent, Kind::event, Kind::agent};
        std::vector<ConversationEntry> entries;
        for (int i = 0; i < 5000; ++i) {
            entries.push_back(ConversationEntry::make(
                cycle[i % 5], "Entry " + std::to_string(i) + ": " + std::string(160, 'w'), clock.now()));
        }
        session->published.entries.set(std::move(entries));
        // Set on the shared instance before the first pane is built, so it holds for each pane
        // these benchmarks open.
        dorediz::views::Accessibility::shared().setReduceMotion(true);
    }
    ~Bench() {
        // The session was given paths under root, so it goes first and the folder after it.
        session.reset();
        fs::remove_all(root);
    }
    // The pane is handed the session, the importer and the clock of this Bench, so the caller must
    // drop it while the Bench still exists. Events are processed before returning, which puts the
    // work that show() posts inside the cost of opening.
    std::unique_ptr<ConversationView> open() {
        ConversationView::Environment env;
        env.driveImport = importer.get();
        env.clock = &clock;
        env.tempLocation = root / "temp";
        auto pane = std::make_unique<ConversationView>(*session, nullptr, false, std::move(env));
        pane->setAttribute(Qt::WA_DontShowOnScreen);
        pane->resize(420, 800);
        pane->show();
        QCoreApplication::processEvents();
        return pane;
    }

    fs::path root;
    // Members are destroyed in reverse order, so the clock and the browser, whose addresses the
    // session and the importer were given, must stay declared above them.
    dorediz::platform::ManualClock clock;
    NoBrowser browser;
    std::unique_ptr<dorediz::session::AgentSession> session;
    std::unique_ptr<dorediz::model::GoogleDriveImport> importer;
};

Bench& bench() {
    // Built on the first call, which comes after main has made the QApplication that widgets need.
    // The benchmarks share this one log, so one that changes it has to put it back.
    static Bench shared;
    return shared;
}

void BM_OpenPaneOver5000Entries(benchmark::State& state) {
    for (auto _ : state) {
        auto pane = bench().open();
        benchmark::DoNotOptimize(pane->transcript()->contentHeight());
        // Destroying the pane and handling the events this leaves behind are kept out of the time,
        // and out of the next opening.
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
    // A copy of the log as it was, for the resets below.
    const std::vector<ConversationEntry> base = entries();
    int n = 0;
    for (auto _ : state) {
        // Each pass publishes a whole new list, so the measured time includes building it as well
        // as the pane's response.
        std::vector<ConversationEntry> next = entries();
        next.push_back(ConversationEntry::make(Kind::agent, "Reply " + std::to_string(++n), bench().clock.now()));
        entries.set(std::move(next));
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(pane->transcript()->offset());
        // Going back to the base list after 200 replies keeps the log between 5,001 and 5,200
        // entries at each measurement, however many iterations the library chooses.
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
        // At the start there is nothing left to scroll, so the bar returns to the end, untimed.
        // The step below is clamped: from 100 it goes to 0, not to -20, and the next pass jumps
        // back here.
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

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while the QApplication is constructed, so this has to come
    // first. It also replaces any value set in the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    dorediz::views::Fonts::registerAppFonts();
    // QApplication has by now removed the arguments it recognises from argc and argv, which leaves
    // the rest for the benchmark library.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
