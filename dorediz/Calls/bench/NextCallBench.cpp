// The next-call model's share of the main thread: the rows of the next-calls list over 250
// calendar calls, 20 calls added by hand and 100 prepared records (goal under 2 ms), and one
// call tick with that material, half of it on camera (goal under 0.2 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dorediz/Account/UrlOpener.h"
#include "dorediz/Calls/NextCallModel.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Session/AgentSession.h"
#include "platform/runtime/SecretStore.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/system/Defaults.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dorediz::agent::PreparedCall;
using dorediz::agent::UpcomingCall;
using dorediz::calls::NextCallModel;
using dorediz::session::AgentSession;

struct SilentTelemetry final : dorediz::model::Telemetry {
    bool started() const override { return false; }
    void send(const std::string&, const dorediz::model::Properties&) override {}
    bool isOrphanHelperCrash(const dorediz::model::Properties&) const override { return false; }
    void captureHostCrash(const dorediz::model::Properties&) override {}
};

class Fixture {
  public:
    static constexpr int calendarCalls = 250;
    static constexpr int addedCalls = 20;
    static constexpr int records = 100;

    Fixture() : defaults_("com.revudizer.dorediz.bench", folder_.path() / "defaults") {
        fs::create_directories(folder_.path() / "page");
        fs::create_directories(folder_.path() / "control");
        AgentSession::Environment agent;
        agent.clock = &clock_;
        agent.agentResources = folder_.path() / "agent";
        agent.agentTurnURL = QUrl("http://127.0.0.1:9/v1/agent/turn");
        agent.signInOrigin = QUrl("http://127.0.0.1:9");
        agent.log = [](const std::string&) {};
        auto session = std::make_unique<AgentSession>(folder_.path() / "page", folder_.path() / "workspace", nullptr,
                                                      std::move(agent));
        session_ = session.get();
        dorediz::model::AppModel::Environment env;
        env.clock = &clock_;
        env.defaults = &defaults_;
        env.controlFolder = folder_.path() / "control";
        env.tempFolder = folder_.path() / "temp";
        env.accountEnvironment.secrets = &secrets_;
        env.accountEnvironment.defaults = &defaults_;
        env.accountEnvironment.clock = &clock_;
        env.log = [](const std::string&) {};
        env.signInOrigin = "http://127.0.0.1:9/";
        env.activityParts.cameraAuthorization = [] {
            return dorediz::core::CameraAccessResponder::Authorization::authorized;
        };
        env.services.agent = std::move(session);
        env.services.telemetry = std::make_unique<SilentTelemetry>();
        model_ = std::make_unique<dorediz::model::AppModel>(std::move(env));

        NextCallModel::Environment next;
        next.calendar.secrets = &secrets_;
        next.calendar.defaults = &defaults_;
        next.calendar.opener = &opener_;
        next.calendar.signInOrigin = QUrl("http://127.0.0.1:9");
        next.calendar.clock = &clock_;
        next.calendar.logError = [](const std::string&) {};
        next.reminder.defaults = &defaults_;
        next.reminder.clock = &clock_;
        next_ = std::make_unique<NextCallModel>(*model_, *session_, std::move(next));

        // The material: one cue per record, published as the session would after a read.
        const auto now = clock_.now();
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
        session_->published.cues.set(std::move(cues));
        session_->published.onCamera.set(std::move(onCamera));
        next_->connection().calls.set(std::move(calendar));
        next_->added.set(std::move(added));
        next_->prepared.set(std::move(prepared));
    }
    ~Fixture() {
        next_.reset();
        model_.reset();
        dorediz::platform::testing::settle();
    }

    NextCallModel& next() { return *next_; }
    dorediz::platform::ManualClock& clock() { return clock_; }

  private:
    struct NoBrowser final : dorediz::account::UrlOpener {
        bool open(const QUrl&) override { return false; }
    };
    dorediz::platform::testing::TestFolder folder_;
    dorediz::platform::ManualClock clock_;
    dorediz::platform::Defaults defaults_;
    dorediz::platform::InMemorySecretStore secrets_;
    NoBrowser opener_;
    AgentSession* session_ = nullptr;
    std::unique_ptr<dorediz::model::AppModel> model_;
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

}  // namespace
