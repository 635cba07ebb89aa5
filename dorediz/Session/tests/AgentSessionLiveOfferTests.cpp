// The whole road of a card offer: the recorded standup call played through the session's own
// live follower against the live service stand-in, which finds the hidden "Budget" card
// fitting; the person shows it from the chip and hides it again.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <fstream>
#include <sstream>

#include "DoredizAgent/Calls/TranscriptStore.h"
#include "dorediz/Session/tests/AgentSessionDeckTesting.h"
#include "tools/live-replay/LiveReplay.h"
#include "tools/live-standin/LiveStandin.h"

namespace dorediz::session::testing {
namespace {

using namespace std::chrono_literals;

// Feeds transcript lines to a real session one at a time and waits for its live follower to come
// to rest after each, so every answer has taken effect before the next step. Time is a clock moved
// by hand, while the requests go over a real local connection. The cards and the service's origin
// have to be set before the session is started. Results are read from the suggestion, the composed
// page's manifest, the telemetry and the requests the service received.
class LiveOfferTest : public DeckTest {
  protected:
    void hiddenCard(const std::string& id, const std::string& name, const std::string& summary) {
        // The step gives each card its own creation time, so the order in which they are written
        // is also their order in time.
        clock.advance(1s);
        const agent::CueRecord record(id, name, summary, 1200, 600, false, std::nullopt, std::nullopt, clock.now(),
                                      clock.now());
        workspace().writeCue(record, "<div class=\"card\"><h1 style=\"font-size:40px\">" + name + "</h1></div>",
                             std::nullopt);
    }
    // Real network answers: the wait is bounded in real time, never slept.
    static void waitIdle(agent::LiveFollower& follower) {
        bool done = false;
        auto waiting = [](agent::LiveFollower& f, bool& flag) -> platform::Task<void> {
            co_await f.idle();
            flag = true;
        };
        // The task is held in a local so that the coroutine stays alive while the loop runs; it
        // writes its result through the reference to done.
        auto task = waiting(follower, done);
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (!done && std::chrono::steady_clock::now() < end) {
            // The replies arrive as Qt events on this thread, so the loop has to run them itself;
            // sleeping here would keep the follower from ever becoming idle.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        // A fatal assertion in a helper leaves only the helper. The test goes on after a timeout,
        // with the failure recorded.
        ASSERT_TRUE(done) << "the follower stayed busy";
    }
    bool composedWith(const std::string& id) const {
        const nlohmann::json manifest =
            nlohmann::json::parse(agent::Workspace::readText(root / "page" / "cues.json").value_or("{}"));
        // The quotes belong to the search, so "budget" isn't found inside a longer id such as
        // "budget-2". A missing manifest is read as an empty object and gives false.
        return manifest.dump().find("\"" + id + "\"") != std::string::npos;
    }
};

TEST_F(LiveOfferTest, TheStandupCallOffersTheHiddenBudgetCardAndTheClickPutsItOnThePage) {
    const tools::ReplayScript script =
        tools::ReplayScript::read(fs::path(DOREDIZ_TEST_SOURCE_DIR) / "tools/live-replay/samples/standup.jsonl");
    ASSERT_TRUE(script.standin);
    nlohmann::json standinScript = *script.standin;
    // A reference into the copied script: the settings changed below reach both the constructor
    // and load().
    nlohmann::json& config = standinScript["config"];
    config["questions"]["offerWhich"] = "Which card would help now?";
    config["thresholds"]["offerChoice"] = 0.5;
    config["thresholds"]["offerMatch"] = 0;
    config["thresholds"]["offerAsk"] = 0;
    tools::LiveStandin standin("tok-1", config);
    standin.load(standinScript);
    // Must come before started(), which makes the session with this origin.
    signInOrigin = QUrl(QString::fromStdString(standin.origin()));

    hiddenCard("budget", "Budget", "Budget review");
    hiddenCard("roadmap", "Roadmap", "Product roadmap for the next quarter");
    AgentSession& s = started();
    s.callStarted(true);
    waitIdle(s.live());

    const auto store = std::make_shared<agent::TranscriptStore>();
    bool shown = false;
    for (const tools::ReplayEvent& event : script.events) {
        switch (event.kind) {
            case tools::ReplayEvent::Kind::line: store->append(event.line); break;
            case tools::ReplayEvent::Kind::revise: store->revise(event.line.id, event.text, event.label); break;
            case tools::ReplayEvent::Kind::echo: store->markEcho(event.line.id); break;
            case tools::ReplayEvent::Kind::pause:
                // A recorded pause takes no real time; the clock jumps ahead by that many seconds,
                // fractions included.
                clock.advance(std::chrono::duration_cast<platform::Clock::Duration>(
                    std::chrono::duration<double>(event.seconds)));
                break;
            default: break;
        }
        // The follower is asked after each event, pauses and unhandled kinds included, since time
        // passing can matter as much as a new line.
        s.liveConsider(store, clock.now());
        waitIdle(s.live());
        // Only the first suggestion is accepted. The check before the click proves that an offer
        // alone doesn't put the card on the page.
        if (!shown && s.published.suggestion()) {
            EXPECT_FALSE(composedWith("budget"));
            s.showSuggestion();
            shown = true;
            EXPECT_TRUE(s.onCamera().count("budget"));
            EXPECT_TRUE(composedWith("budget")) << "the click puts the card on the composed page";
        }
    }
    ASSERT_TRUE(shown) << "the follower never offered the card";
    s.hideSuggestion();
    EXPECT_FALSE(s.onCamera().count("budget"));
    s.callEnded();
    s.callOver();

    std::string lines;
    // One JSON object a line, in the order sent, compared as exact text. A change in an offer's
    // order, count or fields therefore shows up as a difference.
    for (const nlohmann::json& offer : telemetry.named("recordable offer")) {
        lines += offer.dump() + "\n";
    }
    std::ifstream goldenFile(fs::path(DOREDIZ_TEST_SOURCE_DIR) / "dorediz/Session/tests/golden/standup-offers.jsonl");
    std::stringstream golden;
    golden << goldenFile.rdbuf();
    if (lines != golden.str()) {
        // On a difference the actual list is written below the build directory, where it can be
        // compared with the golden file. A golden file that can't be opened reads as empty and
        // ends up here too once there is an offer.
        const fs::path review = fs::path(DOREDIZ_TEST_BINARY_DIR) / "test-artifacts" / "standup-offers.jsonl";
        fs::create_directories(review.parent_path());
        std::ofstream(review) << lines;
        ADD_FAILURE() << "the offers differ from the golden list; these are in " << review;
    }
    EXPECT_EQ(telemetry.named("chip_shown").size(), 1u) << "an offered card is not offered again";

    // The service heard of the cards the session lists, and no more of Budget once it was shown.
    std::vector<std::vector<std::string>> offeredKeys;
    for (const tools::LiveRequest& request : standin.requests("ask")) {
        if (request.json && (*request.json)["state"].contains("hidden_cards")) {
            std::vector<std::string> keys;
            // The JSON object yields its keys sorted, so the expected lists are in alphabetical
            // order whatever order the cards were sent in.
            for (const auto& [key, text] : (*request.json)["state"]["hidden_cards"].items()) {
                keys.push_back(key);
            }
            offeredKeys.push_back(std::move(keys));
        }
    }
    // With a single request the first and the last would be the same one, and the comparison below
    // would say nothing about the change between them.
    ASSERT_GE(offeredKeys.size(), 2u);
    EXPECT_EQ(offeredKeys.front(), (std::vector<std::string>{"budget", "roadmap"}));
    EXPECT_EQ(offeredKeys.back(), (std::vector<std::string>{"roadmap"}));
}

// The transcriber's last words come after the call's end: they must not take that call again
// onto the agenda the end just put back.
TEST_F(LiveOfferTest, ALineHeardAfterTheCallIsOverLeavesTheResetAgendaAndTheNextCallIsFollowed) {
    const tools::ReplayScript script =
        tools::ReplayScript::read(fs::path(DOREDIZ_TEST_SOURCE_DIR) / "tools/live-replay/samples/standup.jsonl");
    ASSERT_TRUE(script.standin);
    tools::LiveStandin standin("tok-1", (*script.standin)["config"]);
    standin.load(*script.standin);
    signInOrigin = QUrl(QString::fromStdString(standin.origin()));
    clock.advance(1s);
    const agent::CueRecord record("agenda", "Agenda", "Agenda", 64, 64, true, std::nullopt,
                                  std::string("Keep the active item on what is being discussed"), clock.now(),
                                  clock.now());
    workspace().writeCue(record, "<div class=\"card\">Agenda</div>",
                         agent::JSONValue::parse(R"({"items": [{"text": "Budget review", "state": "todo"},
                                                               {"text": "Hiring plan", "state": "todo"}]})"));
    AgentSession& s = started();
    auto call = std::make_shared<agent::TranscriptStore>();
    std::shared_ptr<agent::TranscriptStore> current = call;
    // The lambda holds a reference to current, so assigning that variable later is enough to hand
    // the session the next call's transcript.
    s.transcript = [&] { return current; };
    // Gives the first item's state, or "none" if the data, the list, the item or the state is
    // missing, so a damaged agenda fails a comparison instead of following a null pointer.
    const auto first = [&] {
        const std::optional<agent::JSONValue> data = s.workspace().cueData("agenda");
        const agent::JSONValue* items = data ? data->member("items") : nullptr;
        const agent::JSONValue* item = items && items->array() && !items->array()->empty() ? &items->array()->front()
                                                                                           : nullptr;
        const std::string* state = item ? item->stringMember("state") : nullptr;
        return state ? *state : std::string("none");
    };
    const auto say = [&](const std::shared_ptr<agent::TranscriptStore>& store, const char* id, const char* text) {
        // Lines start four seconds apart and last three: the first runs from 0 to 3, the second
        // from 4 to 7. A new store begins at 0 again.
        const double start = static_cast<double>(store->count()) * 4;
        store->append(agent::TranscriptLine(id, start, start + 3, agent::Speaker::you, text));
        s.liveConsider(store, clock.now());
        waitIdle(s.live());
    };

    s.callStarted(true);
    waitIdle(s.live());
    say(call, "l0", "Right, shall we open with the budget review");
    ASSERT_EQ(first(), "active") << "the call moved the agenda";
    s.callEnded();
    s.callOver();
    ASSERT_EQ(first(), "todo") << "the call's end put the agenda back";
    ASSERT_FALSE(s.published.entries().empty());
    EXPECT_EQ(s.published.entries().back().text, "Agenda: reset after the call");

    // The session still gets the ended call's store here, as current changes only further down.
    // The late line must neither move the agenda nor add an entry after the reset.
    say(call, "l1", "Thanks everyone, talk soon");
    EXPECT_EQ(first(), "todo") << "the ended call's transcript moved the agenda again";
    EXPECT_EQ(s.published.entries().back().text, "Agenda: reset after the call");

    auto next = std::make_shared<agent::TranscriptStore>();
    current = next;
    s.callStarted(true);
    waitIdle(s.live());
    // The line id and the words are those of the first call. What differs is the new store and the
    // second callStarted, and these must be enough for the follower to act again.
    say(next, "l0", "Right, shall we open with the budget review");
    EXPECT_EQ(first(), "active") << "the next call is followed";
}

}  // namespace
}  // namespace dorediz::session::testing
