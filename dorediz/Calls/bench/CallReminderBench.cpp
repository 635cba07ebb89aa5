// One reminder check over 250 calls of which 100 have been answered, two of them due, with a
// panel that records nothing (goal under 1 ms on the main thread).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "DoredizAgent/Calls/CallList.h"
#include "dorediz/Calls/CallReminder.h"
#include "platform/system/Defaults.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"

namespace {

using dorediz::agent::UpcomingCall;
using dorediz::calls::CallReminder;
using namespace std::chrono_literals;

// Keeps just enough state to answer the reminder: whether it is shown, and the corner it was last
// docked at. No window is opened, so the time measured is that of the check itself.
struct QuietPanel final : dorediz::calls::CallReminderPanel {
    bool shown = false;
    bool visible() const override { return shown; }
    std::optional<dorediz::model::PanelCorner> screenTopRight() const override {
        return dorediz::model::PanelCorner{1920, 1050};
    }
    std::optional<dorediz::model::PanelCorner> dock() const override { return corner; }
    void setDock(dorediz::model::PanelCorner c) override { corner = c; }
    void settle() override {}
    void present(CallReminder&) override { shown = true; }
    void dismiss() override { shown = false; }
    std::optional<dorediz::model::PanelCorner> corner;
};

void BM_CheckOver250CallsWith100Answered(benchmark::State& state) {
    dorediz::platform::testing::TestFolder folder;
    dorediz::platform::Defaults defaults("com.revudizer.dorediz.bench", folder.path());
    dorediz::platform::ManualClock clock;
    const UpcomingCall::Date now = clock.now();
    std::vector<UpcomingCall> calls;
    for (int i = 0; i < 250; ++i) {
        UpcomingCall call;
        call.id = "event-" + std::to_string(i) + "-abcdefghijklmnop";
        call.title = "Call number " + std::to_string(i);
        // Two due now, the rest spread over the week.
        call.start = i < 2 ? now + 30s : now + std::chrono::minutes(40 * (i - 1));
        // Calls 0 and 1 start in 30 seconds. From there they are 40 minutes apart: call 2 starts
        // in 40 minutes and call 249 in 9,920, a little under seven days.
        call.end = call.start + 30min;
        call.link = "https://meet.google.com/abc-defg-" + std::to_string(i);
        calls.push_back(std::move(call));
    }
    CallReminder::Environment environment;
    environment.defaults = &defaults;
    environment.clock = &clock;
    environment.panel = std::make_unique<QuietPanel>();
    CallReminder reminder(std::move(environment));
    // The list is returned by value, so whenever a check asks for it, copying 250 calls is part of
    // the time. `calls` is declared before the reminder and so outlives it.
    reminder.calls = [&calls] { return calls; };
    reminder.ready = [](const UpcomingCall& call) -> std::optional<std::string> {
        // An id has 23 characters plus its digits, so only two-digit numbers give an odd length:
        // calls 10 to 99 have an agenda. The two due calls, with 24 characters, have none.
        return call.id.size() % 2 ? std::optional<std::string>("Agenda") : std::nullopt;
    };
    // 100 answered keys: the calls from the 150th on, closed by the person.
    reminder.check();
    // Calls 0 and 1 are not among those closed, so they stay due through all the timed checks.
    for (int i = 150; i < 250; ++i) {
        reminder.close(calls[i]);
    }
    for (auto _ : state) {
        reminder.check();
        benchmark::DoNotOptimize(reminder.due().size());
    }
    // The counters are reported and not checked. Anything other than 2 due and 100 answered means
    // that the time belongs to another case than the one described.
    state.counters["due"] = double(reminder.due().size());
    state.counters["answered"] = double(reminder.answered().size());
}
BENCHMARK(BM_CheckOver250CallsWith100Answered)->Unit(benchmark::kMicrosecond);

}  // namespace
