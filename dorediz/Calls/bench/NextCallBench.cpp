// The next-call model's share of the main thread: the rows of the next-calls list over 250
// calendar calls, 20 calls added by hand and 100 prepared records (goal under 2 ms), and one
// call tick with that material, half of it on camera (goal under 0.2 ms); the follow loop's
// poll while a turn runs over a 5,000-entry conversation (goal under 0.3 ms a poll) and the
// search for what the turn made at its end over the same log (goal under 5 ms). Its views: the
// list rebuilt on a minute tick that drops a call, collapsed and with every row listed (goal
// under 16 ms), and the guide card after one published change of the guide (goal under 2 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QEvent>

#include "dorediz/Account/UrlOpener.h"
#include "dorediz/Calls/NextCallModel.h"
#include "dorediz/Calls/Views/NextCallGuideCard.h"
#include "dorediz/Calls/Views/NextCallList.h"
#include "dorediz/Calls/bench/BenchApp.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Views/bench/BenchApplication.h"
#include "platform/system/ManualClock.h"

namespace {

using namespace std::chrono_literals;
using dorediz::agent::PreparedCall;
using dorediz::agent::UpcomingCall;
using dorediz::calls::NextCallModel;
using dorediz::session::AgentSession;

class Fixture {
  public:
    static constexpr int calendarCalls = 250;
    static constexpr int addedCalls = 20;
    static constexpr int records = 100;

    Fixture() {
        dorediz::platform::ManualClock& clock = app_.clock();
        AgentSession* session = &app_.session();
        NextCallModel::Environment next;
        next.calendar.secrets = &app_.secrets();
        next.calendar.defaults = &app_.defaults();
        next.calendar.opener = &opener_;
        next.calendar.signInOrigin = QUrl("http://127.0.0.1:9");
        next.calendar.clock = &clock;
        next.calendar.logError = [](const std::string&) {};
        next.reminder.defaults = &app_.defaults();
        next.reminder.clock = &clock;
        next_ = std::make_unique<NextCallModel>(app_.model(), *session, std::move(next));

        // The material: one cue per record, published as the session would after a read.
        const auto now = clock.now();
        std::vector<dorediz::agent::CueRecord> cues;
        std::set<std::string> onCamera;
        std::vector<UpcomingCall> calendar;
        for (int i = 0; i < calendarCalls; ++i) {
            UpcomingCall call;
            call.id = "event-" + std::to_string(i);
            call.title = "Meeting " + std::to_string(i);
            call.start = now + std::chrono::minutes(40 * i - 20);
            call.end = call.start + 30min;
            call.people = {"Ann", "Bo", "Cy"};
            calendar.push_back(std::move(call));
        }
        std::vector<UpcomingCall> added;
        for (int i = 0; i < addedCalls; ++i) {
            added.push_back(UpcomingCall::added("By hand " + std::to_string(i), now + std::chrono::hours(3 * i)));
        }
        std::vector<PreparedCall> prepared;
        for (int i = 0; i < records; ++i) {
            const std::string id = "cue-" + std::to_string(i);
            cues.emplace_back(id, "Cue " + std::to_string(i), "", 64, 144, i % 2 == 0, std::nullopt, std::nullopt,
                              now, now);
            if (i % 2 == 0) {
                onCamera.insert(id);
            }
            PreparedCall record;
            record.kind = PreparedCall::Kind::cue;
            record.itemID = id;
            record.source = dorediz::agent::NextCallSource::write;
            record.preparedAt = now - 1h;
            if (i % 4 != 3) {
                record.call = i % 4 == 2 ? added[static_cast<std::size_t>(i) % addedCalls]
                                         : calendar[static_cast<std::size_t>(i) % calendarCalls];
            }
            prepared.push_back(std::move(record));
        }
        session->published.cues.set(std::move(cues));
        session->published.onCamera.set(std::move(onCamera));
        next_->connection().calls.set(std::move(calendar));
        next_->added.set(std::move(added));
        next_->prepared.set(std::move(prepared));
    }
    ~Fixture() { next_.reset(); }

    // A conversation of `count` entries, half of them before now: user and agent messages and
    // the agent's changes to the cues, none undone, oldest first.
    void converse(int count) {
        const auto now = clock().now();
        std::vector<dorediz::agent::ConversationEntry> entries;
        entries.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            using Kind = dorediz::agent::ConversationEntry::Kind;
            const Kind kind = i % 5 == 0 ? Kind::user : i % 5 == 1 ? Kind::agent : Kind::event;
            auto entry = dorediz::agent::ConversationEntry::make(kind, "Entry " + std::to_string(i),
                                                                 now + std::chrono::seconds(i - count / 2));
            if (kind == Kind::event) {
                entry.cueID = "cue-" + std::to_string(i % records);
            }
            entries.push_back(std::move(entry));
        }
        app_.session().published.entries.set(std::move(entries));
    }
    AgentSession& session() { return app_.session(); }
    NextCallModel& next() { return *next_; }
    dorediz::platform::ManualClock& clock() { return app_.clock(); }
    dorediz::model::AppModel& model() { return app_.model(); }

  private:
    struct NoBrowser final : dorediz::account::UrlOpener {
        bool open(const QUrl&) override { return false; }
    };
    // The widgets' application, made before anything waits on its event loop.
    QApplication& qt_ = dorediz::views::benchApplication();
    dorediz::calls::bench::BenchApp app_;
    NoBrowser opener_;
    std::unique_ptr<NextCallModel> next_;
};

void BM_RowsOf250CalendarCalls20AddedAnd100Prepared(benchmark::State& state) {
    Fixture fixture;
    std::size_t rows = 0;
    for (auto _ : state) {
        rows = fixture.next().rows(fixture.clock().now()).size();
        benchmark::DoNotOptimize(rows);
    }
    if (rows < 250) {
        state.SkipWithError("too few rows");
    }
}
BENCHMARK(BM_RowsOf250CalendarCalls20AddedAnd100Prepared)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A call that is not real yet: every tick looks at all the material and stores nothing.
void BM_OneCallTick(benchmark::State& state) {
    Fixture fixture;
    const auto start = fixture.clock().now();
    for (auto _ : state) {
        fixture.next().callTick(start, false);
    }
    if (!fixture.next().seenInCall() || fixture.next().seenInCall()->items.size() != 50) {
        state.SkipWithError("the material on camera was not seen");
    }
}
BENCHMARK(BM_OneCallTick)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One poll of the follow loop while the agent reads a file for the guide: it reads the
// session's published values and compares them; nothing scans the conversation.
void BM_LookAt5HzWhileATurnRunsOver5000Entries(benchmark::State& state) {
    Fixture fixture;
    fixture.converse(5000);
    fixture.next().begin(NextCallModel::Place::home);
    NextCallModel::Guide guide;
    guide.source = dorediz::agent::NextCallSource::powerpoint;
    guide.phase.kind = NextCallModel::Guide::Phase::Kind::failed;
    fixture.next().guide.set(guide);
    fixture.session().published.readingFiles.set(1);
    for (auto _ : state) {
        fixture.next().look();
    }
    if (!fixture.next().run() || fixture.next().guide()->phase.text != "Working on it") {
        state.SkipWithError("the turn was not followed");
    }
    fixture.session().published.readingFiles.set(0);
}
BENCHMARK(BM_LookAt5HzWhileATurnRunsOver5000Entries)->Unit(benchmark::kMicrosecond)->UseRealTime();

// What a turn made, looked for at its end: no deck among the changes, so the whole window
// is read twice.
void BM_FoundAtATurnsEndOver5000Entries(benchmark::State& state) {
    Fixture fixture;
    fixture.converse(5000);
    fixture.next().begin(NextCallModel::Place::home);
    std::optional<dorediz::agent::NextCallMaterial> material;
    for (auto _ : state) {
        material = fixture.next().found(false);
        benchmark::DoNotOptimize(material);
    }
    if (!material || material->kind != dorediz::agent::NextCallMaterial::Kind::cue) {
        state.SkipWithError("no cue found");
    }
}
BENCHMARK(BM_FoundAtATurnsEndOver5000Entries)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The minute tick of the list over the rows above: each tick a call is over, so the list is
// rebuilt; collapsed (range 0) or with every row listed (range 1).
void BM_NextCallListMinuteTick(benchmark::State& state) {
    Fixture fixture;
    dorediz::calls::NextCallList list(fixture.model(), fixture.next());
    list.setAll(state.range(0) == 1);
    const auto start = fixture.clock().now();
    bool later = false;
    for (auto _ : state) {
        later = !later;
        fixture.clock().setNow(later ? start + 40min : start);
        list.refresh();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    state.counters["rows"] = static_cast<double>(list.state().shown.size());
}
BENCHMARK(BM_NextCallListMinuteTick)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One published change of the guide (its working text) redraws the card.
void BM_GuideCardAfterOneGuideChange(benchmark::State& state) {
    Fixture fixture;
    dorediz::calls::NextCallGuideCard card(fixture.next(), fixture.session(), fixture.model(),
                                           fixture.next().callReminder());
    NextCallModel::Guide guide;
    guide.phase = {NextCallModel::Guide::Phase::Kind::working, "Reading your slides"};
    int round = 0;
    for (auto _ : state) {
        guide.phase.text = "Working on it " + std::to_string(++round);
        fixture.next().guide.set(guide);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    if (!card.state().visible) {
        state.SkipWithError("the card was not drawn");
    }
}
BENCHMARK(BM_GuideCardAfterOneGuideChange)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
