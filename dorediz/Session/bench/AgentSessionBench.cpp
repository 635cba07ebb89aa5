// Figures for the session's refresh and composition on the main thread: a workspace of 500
// cues and 20 decks against one of 10 cues and no deck, in the same run. Goals: refresh at
// most 15 ms, composition at most 30 ms. "refresh+compose" is the watcher's path (one refresh
// and one composition); "compose" alone is a change of whether a call app holds the camera.
// Decks: a slide change on a 150-slide deck among 500 cues, its refresh and composition
// included (goal 40 ms), and the cards each of 20 decks owns (goal 5 ms). Offers: the cards the
// live follower may offer, asked for every transcript line, among 500 cues with data and an
// open 150-slide deck with every fifth slide a backup (goal 3 ms).
#include <benchmark/benchmark.h>


#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "dorediz/Session/AgentSession.h"
#include "platform/system/Iso8601.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"

namespace {

namespace fs = std::filesystem;
using dorediz::agent::CueRecord;
using dorediz::agent::Deck;
using dorediz::agent::Workspace;
using dorediz::session::AgentSession;

class Fixture {
  public:
    // Every `backupEvery`-th slide is a backup (0: none); `withData` gives each cue data.
    Fixture(int cues, int decks, int slides = 5, int backupEvery = 0, bool withData = false) {
        const Workspace w(folder_.path() / "workspace");
        w.prepare();
        const auto created = *dorediz::platform::parseInternetDateTime("2026-03-01T09:30:00Z");
        for (int i = 0; i < cues; ++i) {
            const std::string id = "card-" + std::to_string(i);
            w.writeCue(CueRecord(id, "Card " + std::to_string(i), "bench", 80 + (i % 3) * 600,
                                 120 + (i % 2) * 400, i % 25 == 0, std::nullopt, std::nullopt, created,
                                 created),
                       "<div class=\"card\"><h2 style=\"font-size:36px\">Point " + std::to_string(i) +
                           "</h2><p style=\"font-size:28px\">A line of text on the card.</p></div>",
                       withData ? std::optional<dorediz::agent::JSONValue>(dorediz::agent::JSONValue::parse(
                                      R"({"items": [{"text": "A point to make on the call", "state": "todo"},
                                                    {"text": "Another point, a little longer", "state": "todo"}]})"))
                                : std::nullopt);
        }
        for (int d = 0; d < decks; ++d) {
            Deck deck;
            deck.id = "deck-" + std::to_string(d);
            deck.name = "Deck " + std::to_string(d);
            for (int s = 0; s < slides; ++s) {
                Deck::Slide slide;
                slide.cues.push_back({"card-" + std::to_string((d * slides + s) % cues), {}});
                slide.hidden = backupEvery > 0 && s % backupEvery == backupEvery - 1;
                deck.slides.push_back(slide);
            }
            w.writeDeck(deck);
        }
        fs::create_directories(folder_.path() / "page");
        AgentSession::Environment environment;
        environment.clock = &clock_;
        environment.agentResources = folder_.path() / "agent";
        environment.agentTurnURL = QUrl("http://127.0.0.1:9/v1/agent/turn");
        environment.signInOrigin = QUrl("http://127.0.0.1:9");
        environment.log = [](const std::string&) {};
        session_ = std::make_unique<AgentSession>(folder_.path() / "page", folder_.path() / "workspace",
                                                  nullptr, std::move(environment));
        session_->start();
    }
    AgentSession& session() { return *session_; }
    void settle() { clock_.advance(std::chrono::milliseconds(300)); }

  private:
    dorediz::platform::testing::TestFolder folder_;
    dorediz::platform::ManualClock clock_;
    std::unique_ptr<AgentSession> session_;
};

void BM_RefreshAndCompose(benchmark::State& state) {
    Fixture fixture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        fixture.session().watchWorkspace();
        fixture.settle();
    }
}
BENCHMARK(BM_RefreshAndCompose)->Args({10, 0})->Args({500, 20})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Compose(benchmark::State& state) {
    Fixture fixture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    bool holds = false;
    for (auto _ : state) {
        holds = !holds;
        fixture.session().setCallAppHolds(holds);
    }
}
BENCHMARK(BM_Compose)->Args({10, 0})->Args({500, 20})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GoToSlide(benchmark::State& state) {
    Fixture fixture(500, 1, 150);
    AgentSession& session = fixture.session();
    session.openDeckID.set(std::string("deck-0"));
    std::int64_t slide = 0;
    for (auto _ : state) {
        session.goToSlide(slide, AgentSession::Via::clicker);
        slide = (slide + 1) % 150;
    }
    if (session.slideOnCamera() != (slide + 149) % 150) {
        state.SkipWithError("the slide did not reach the camera");
    }
}
BENCHMARK(BM_GoToSlide)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeckCues(benchmark::State& state) {
    Fixture fixture(500, 20, 25);
    std::size_t owners = 0;
    for (auto _ : state) {
        owners = fixture.session().deckCues().size();
        benchmark::DoNotOptimize(owners);
    }
    if (owners != 20) {
        state.SkipWithError("every deck owns its cards");
    }
}
BENCHMARK(BM_DeckCues)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OfferableCards(benchmark::State& state) {
    Fixture fixture(500, 1, 150, 5, true);
    AgentSession& session = fixture.session();
    session.openDeckID.set(std::string("deck-0"));
    session.goToSlide(0, AgentSession::Via::clicker);
    std::size_t offered = 0;
    for (auto _ : state) {
        const dorediz::agent::LiveCards cards = session.offerableCards();
        offered = cards.cards.size();
        benchmark::DoNotOptimize(cards);
    }
    if (offered != AgentSession::maxOfferedCards) {
        state.SkipWithError("the list is full");
    }
}
BENCHMARK(BM_OfferableCards)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
