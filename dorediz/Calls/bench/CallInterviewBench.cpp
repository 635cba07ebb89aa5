// The interview's share of the follow loop's 200 ms poll on the main thread, over a
// conversation of 5,000 entries: a look while the agent works (goal under 0.5 ms), and the
// look that ends a turn which added 50 entries, cards among them (goal under 2 ms).
#include <benchmark/benchmark.h>


#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dorediz/Calls/CallInterviewModel.h"
#include "dorediz/Calls/bench/BenchApp.h"
#include "dorediz/Session/AgentSession.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/system/ManualClock.h"

namespace {

namespace fs = std::filesystem;
using dorediz::agent::ConversationEntry;
using dorediz::calls::CallInterviewModel;
using dorediz::session::AgentSession;
using Kind = ConversationEntry::Kind;

// Entries take their time from the manual clock, which nothing here moves forward, so they differ
// in kind and text but hardly in time.
ConversationEntry made(Kind kind, std::string text, dorediz::platform::Clock& clock) {
    return ConversationEntry::make(kind, std::move(text), clock.now());
}

class Fixture {
  public:
    static constexpr int conversation = 5000;

    Fixture()
        : app_([](const dorediz::agent::Workspace& w) {
              // Three cards, card-0 to card-2, are written before the session opens the workspace.
              // answered() names these ids in its events, so the two have to stay in step.
              for (int i = 0; i < 3; ++i) {
                  const std::string id = "card-" + std::to_string(i);
                  w.writeCue(dorediz::agent::CueRecord(id, "Card " + std::to_string(i), "", 64, 144, false,
                                                       std::nullopt, std::nullopt, {}, {}),
                             "<div class=\"card\"><h1 style=\"font-size:40px\">" + id + "</h1></div>", std::nullopt);
              }
          }),
          clock_(app_.clock()),
          session_(&app_.session()) {
        std::vector<ConversationEntry> entries;
        for (int i = 0; i < conversation; ++i) {
            entries.push_back(made(i % 2 == 0 ? Kind::user : Kind::agent, "Line " + std::to_string(i), clock_));
        }
        // The entries go straight into the session's published state, without any turn, and before
        // the interview is made, so it starts over the full conversation.
        session_->published.entries.set(std::move(entries));
        CallInterviewModel::Hooks hooks;
        hooks.isLooking = [] { return false; };
        interview_ = std::make_unique<CallInterviewModel>(app_.model(), *session_, std::move(hooks));
        interview_->start(dorediz::agent::CallInterview::Goal::update);
    }
    // The interview refers to the model and the session inside app_, so it has to go first. The
    // order of the members gives the same result as long as interview_ stays declared after app_.
    ~Fixture() { interview_.reset(); }

    CallInterviewModel& interview() { return *interview_; }
    AgentSession& session() { return *session_; }

    // An answer whose turn has run (against a closed port) and whose entries are the
    // conversation's and then `added` new ones; the interview has not looked yet.
    void answered(int added) {
        interview_->answer("Signups doubled");
        dorediz::platform::testing::spinUntil(
            [&] { return !session_->isBusy() && session_->readingFiles() == 0; });
        // A run has to be active here, as answer() has just begun one. Its count says how much of
        // the published list is the old conversation; the copy below keeps that much and drops
        // whatever the failed turn put after it.
        const std::size_t before = interview_->run()->entries;
        std::vector<ConversationEntry> entries(session_->published.entries().begin(),
                                               session_->published.entries().begin() +
                                                   static_cast<std::ptrdiff_t>(before));
        for (int i = 0; i < added; ++i) {
            // Every fifth entry is an event, so 50 entries hold 10 of them. The cards come round
            // in turn: entry 0 names card-0, 5 names card-2, 10 names card-1 and 15 names card-0
            // again.
            ConversationEntry entry = made(i % 5 == 0 ? Kind::event : Kind::agent, "Step " + std::to_string(i), clock_);
            if (entry.kind == Kind::event) {
                entry.cueID = "card-" + std::to_string(i % 3);
            }
            entries.push_back(std::move(entry));
        }
        // The question comes last and on top of `added`, so 50 asked for makes 51 new entries. Its
        // text is what the benchmark looks for to know that the turn ended.
        ConversationEntry question = made(Kind::question, "What is stuck?", clock_);
        question.options = {"Ads", "Churn", "Hiring", "Costs", "Pricing", "Support"};
        question.turn = "turn";
        entries.push_back(std::move(question));
        session_->published.entries.set(std::move(entries));
    }

  private:
    // Declared first because clock_ and session_ are taken out of it while the fixture is built.
    dorediz::calls::bench::BenchApp app_;
    dorediz::platform::ManualClock& clock_;
    AgentSession* session_ = nullptr;
    std::unique_ptr<CallInterviewModel> interview_;
};

void BM_LookWhileTheAgentWorks(benchmark::State& state) {
    Fixture fixture;
    fixture.interview().answer("Signups doubled");
    // The agent still reads the answer's files: every look finds it at work.
    fixture.session().published.readingFiles.set(1);
    for (auto _ : state) {
        fixture.interview().look();
    }
    // A run that has ended, or one that has counted an idle look, means the loop timed another
    // path than the one for a working agent, so the result is thrown away.
    if (!fixture.interview().run() || fixture.interview().run()->idle != 0) {
        state.SkipWithError("the agent was not working");
    }
}
BENCHMARK(BM_LookWhileTheAgentWorks)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_LookThatEndsATurnOf50Entries(benchmark::State& state) {
    Fixture fixture;
    for (auto _ : state) {
        state.PauseTiming();
        fixture.answered(50);
        // A turn ends only after several idle looks. These are used up while the timer is paused,
        // which leaves the look that ends the turn as the one that is timed.
        for (int i = 0; i < CallInterviewModel::idleLooksBeforeEnd; ++i) {
            fixture.interview().look();
        }
        state.ResumeTiming();
        fixture.interview().look();
        state.PauseTiming();
        // The interview's question is read only when the run is over, since || stops at the first
        // true side.
        if (fixture.interview().run() || fixture.interview().interview()->question.text != "What is stuck?") {
            state.SkipWithError("the turn did not end with the question");
            break;
        }
        state.ResumeTiming();
    }
}
// The count is fixed because the untimed preparation costs far more than the timed look. Left to
// itself, the library would repeat until the timed part alone added up, and run for very long.
BENCHMARK(BM_LookThatEndsATurnOf50Entries)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(200);

}  // namespace
