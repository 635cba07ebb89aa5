// The feedback panel's transcript of 500 messages: built and laid out from nothing (goal under
// 50 ms), and one reload that appends a message (goal under 5 ms of main-thread work).
#include <benchmark/benchmark.h>

#include <QApplication>

#include <unistd.h>

#include <filesystem>
#include <memory>

#include "dorediz/Support/Views/FeedbackPanel.h"
#include "dorediz/Views/bench/BenchApplication.h"
#include "platform/system/Clock.h"

namespace {

using dorediz::support::FeedbackModel;
using dorediz::support::views::FeedbackPanel;

// One model and 500 prepared messages shared by both benchmarks. The model is given raw pointers
// to defaults and clock, so both must outlive it.
struct Fixture {
    Fixture() {
        dorediz::views::benchApplication();
        // The process id keeps runs at the same time out of each other's folder.
        folder = std::filesystem::temp_directory_path() / ("feedback-panel-bench-" + std::to_string(::getpid()));
        defaults = std::make_unique<dorediz::platform::Defaults>("com.revudizer.dorediz", folder);
        FeedbackModel::Environment environment;
        environment.defaults = defaults.get();
        environment.clock = &clock;
        model = std::make_unique<FeedbackModel>(std::move(environment));
        for (int i = 0; i < 500; ++i) {
            messages.push_back(message(i));
        }
    }
    ~Fixture() {
        // Goes before its folder is removed and while the defaults it points to still exist.
        model.reset();
        std::filesystem::remove_all(folder);
    }
    // Ids follow the index and senders alternate: even numbers are the user's, odd ones Vuda's.
    FeedbackModel::Message message(int i) const {
        return {"m" + std::to_string(i), i % 2 ? FeedbackModel::Sender::vuda : FeedbackModel::Sender::user,
                "Message " + std::to_string(i) + ": the agenda card did not move when I said next, twice.",
                clock.now(), {}};
    }
    std::unique_ptr<FeedbackPanel> shown() {
        FeedbackPanel::Parts parts;
        parts.clock = &clock;
        auto panel = std::make_unique<FeedbackPanel>(*model, std::move(parts));
        panel->resize(360, 480);
        panel->show();
        // Handles the events that showing the panel has queued, so their work falls inside the
        // measured time.
        QApplication::processEvents();
        return panel;
    }

    dorediz::platform::ManualClock clock;
    std::filesystem::path folder;
    std::unique_ptr<dorediz::platform::Defaults> defaults;
    std::unique_ptr<FeedbackModel> model;
    std::vector<FeedbackModel::Message> messages;
};

// Built on first use, so the application object exists before any panel is made.
Fixture& fixture() {
    static Fixture made;
    return made;
}

void BM_TranscriptOf500Built(benchmark::State& state) {
    Fixture& f = fixture();
    f.model->messages.set(f.messages);
    for (auto _ : state) {
        auto panel = f.shown();
        benchmark::DoNotOptimize(panel.get());
        // Tearing the panel down and handling the events it leaves is kept out of the timing.
        state.PauseTiming();
        panel.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TranscriptOf500Built)->Unit(benchmark::kMillisecond);

void BM_ReloadAppendingOne(benchmark::State& state) {
    Fixture& f = fixture();
    f.model->messages.set(f.messages);
    auto panel = f.shown();
    std::vector<FeedbackModel::Message> longer = f.messages;
    longer.push_back(f.message(500));
    bool appended = false;
    for (auto _ : state) {
        // Switches between 501 and 500 messages, so each round changes the list while its length
        // stays bounded.
        f.model->messages.set(appended ? f.messages : longer);
        QApplication::processEvents();
        appended = !appended;
    }
}
BENCHMARK(BM_ReloadAppendingOne)->Unit(benchmark::kMillisecond);

}  // namespace
