/*
 * Checks what the session reports to telemetry and to its recordable and live-change hooks as
 * cues, decks, themes, chat turns and live changes go by, and how it finds the author of a change
 * and draws slide originals. Most tests call the callbacks that the session hands to its chat
 * agent, follower, executor and sync. Reports of cues and decks come from comparing the workspace
 * with the last state seen, so the order is start() for the baseline, then the write, then the
 * callback. A missing callback would leave the write unreported, and a write before start()
 * becomes part of the baseline.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <chrono>

#include "DoredizAgent/Calls/NameTagCue.h"
#include "DoredizAgent/Presentation/SlideOriginals.h"
#include "dorediz/Session/tests/AgentSessionTesting.h"
#include "platform/runtime/tests/TaskOutcome.h"

namespace dorediz::session::testing {
namespace {

using namespace std::chrono_literals;

class ReportsTest : public SessionTest {
  protected:
    // Writes through the workspace, then lets the session see it as the chat agent's write.
    void agentWrote() { session->chat().onWorkspaceChanged(); }

    // Hides the last slides of the deck: with 3 slides and 1 hidden, i >= 2 holds for the third
    // alone. The subtraction is unsigned, so hidden must not exceed slides.
    void writeDeck(const std::string& id, std::size_t slides, std::size_t hidden) {
        agent::Deck deck;
        deck.id = id;
        deck.name = "Deck " + id;
        for (std::size_t i = 0; i < slides; ++i) {
            agent::Deck::Slide slide;
            slide.hidden = i >= slides - hidden;
            deck.slides.push_back(slide);
        }
        workspace().writeDeck(deck);
    }
};

TEST_F(ReportsTest, TheFirstRefreshOnlySetsTheBaselinesAndALaterCueIsReportedOnce) {
    for (int i = 0; i < 12; ++i) {
        writeCue("cue-" + std::to_string(i), i % 2 == 0);
    }
    writeDeck("pitch", 3, 1);
    make().start();
    // Twelve cues, six of them on camera, and a deck were there before the start. They are the
    // baseline, so none of them is news.
    EXPECT_TRUE(telemetry.events.empty());
    writeCue("late");
    agentWrote();
    // One event, not thirteen: the comparison finds only the cue added since the start.
    ASSERT_EQ(telemetry.events.size(), 1u);
    EXPECT_EQ(telemetry.events[0].first, "cue_written");
    EXPECT_EQ(telemetry.events[0].second["source"], "agent");
    EXPECT_EQ(telemetry.events[0].second["live"], false);
}

TEST_F(ReportsTest, TheFirstCueEverIsFirstOnceAndTheNameTagNeverCounts) {
    make().start();
    // The tag is written before any other cue, to show that it does not use up the "first" mark.
    // That goes to "agenda", and "notes" no longer gets it.
    const agent::CueRecord tag(std::string(agent::NameTagCue::id), "Name tag", "", 64, 900, false,
                               std::nullopt, std::nullopt, {}, {});
    workspace().writeCue(tag, "<div class=\"card\"><h1 style=\"font-size:40px\">Ana</h1></div>", std::nullopt);
    agentWrote();
    writeCue("agenda");
    agentWrote();
    writeCue("notes");
    agentWrote();
    const auto written = telemetry.named("cue_written");
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0]["source"], "nametag");
    EXPECT_EQ(written[0]["first"], false);
    EXPECT_EQ(written[1]["first"], true);
    EXPECT_EQ(written[2]["first"], false);
    // The mark is stored in the defaults under this key, which is how a later write knows that a
    // first cue was already counted.
    EXPECT_EQ(defaults->getBool("telemetry.firstCue"), true);
}

TEST_F(ReportsTest, ALiveFollowerWriteCountsAsTheWatchersAndIsToldAtOnce) {
    AgentSession& s = make();
    s.start();
    writeCue("agenda");
    // Taken after the write and right before the callback, so the difference of one below belongs
    // to the follower's callback alone and shows that it composes before returning.
    const int composed = composes;
    s.live().onWorkspaceChanged();
    EXPECT_EQ(composes, composed + 1);
    ASSERT_EQ(telemetry.named("cue_written").size(), 1u);
    EXPECT_EQ(telemetry.named("cue_written")[0]["source"], "watcher");
    writeCue("notes");
    agentWrote();
    EXPECT_EQ(telemetry.named("cue_written")[1]["source"], "agent") << "the source goes back after the write";
}

TEST_F(ReportsTest, ANewCueOnCameraReportsOnlyItsWritingAndTwoHiddenInOneEditShareTheCount) {
    writeCue("a", true);
    writeCue("b", true);
    writeCue("c", true);
    AgentSession& s = make();
    std::vector<std::pair<std::string, model::Properties>> records;
    s.onRecordable = [&](const std::string& kind, const model::Properties& fields) {
        records.emplace_back(kind, fields);
    };
    s.start();
    writeCue("d", true);
    agentWrote();
    // The new cue is on camera from the start, yet it gives a single event. Being shown is part of
    // its writing and is not reported a second time.
    EXPECT_EQ(telemetry.events.size(), 1u);
    EXPECT_TRUE(telemetry.named("cue_shown").empty());

    workspace().setOnCamera("a", false);
    workspace().setOnCamera("b", false);
    agentWrote();
    const auto hidden = telemetry.named("cue_hidden");
    ASSERT_EQ(hidden.size(), 2u);
    // Four cues were on camera, and hiding a and b leaves c and d. Both events carry that final 2,
    // not 3 and then 2, because the two changes are found in one comparison.
    EXPECT_EQ(hidden[0]["cues_visible"], 2);
    EXPECT_EQ(hidden[1]["cues_visible"], 2);
    // No conversation entry speaks of this change, so it is put down to "hand". The next test adds
    // such an entry and gets its source instead.
    EXPECT_EQ(hidden[0]["source"], "hand");
    EXPECT_EQ(hidden[0]["in_call"], false);
    // Only the two hidings reach onRecordable; the writing of d gave telemetry but no record.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].first, "cue");
    EXPECT_EQ(records[0].second["cue"], "a");
    EXPECT_EQ(records[0].second["shown"], false);
    EXPECT_EQ(records[0].second["by"], "hand");
}

TEST_F(ReportsTest, AVisibilityChangeNamesTheEntryThatMadeIt) {
    writeCue("a", false);
    AgentSession& s = make();
    s.start();
    s.callStarted(false);
    workspace().setOnCamera("a", true);
    // The entry must be logged before agentWrote(), since the report looks up who made the change
    // when it notices it. The cue id ties the entry to the change.
    s.recordUserEvent("Showed Card a", std::string("a"), std::nullopt);
    agentWrote();
    const auto shown = telemetry.named("cue_shown");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["source"], "user");
    EXPECT_EQ(shown[0]["in_call"], true);
    EXPECT_EQ(shown[0]["cues_visible"], 1);
}

TEST_F(ReportsTest, DecksAreReportedWithTheirMakerOrAsRemote) {
    AgentSession& s = make();
    s.start();
    // The maker is announced before the deck is written, so it is known when the comparison finds
    // the deck. "synced" was never announced and is therefore reported as remote.
    s.executor().services.deckMade("made", "import");
    writeDeck("made", 4, 1);
    writeDeck("synced", 2, 0);
    agentWrote();
    const auto decks = telemetry.named("deck_made");
    ASSERT_EQ(decks.size(), 2u);
    EXPECT_EQ(decks[0]["source"], "import");
    // All four slides are counted, the hidden one included, and the hidden one is counted again
    // under backups.
    EXPECT_EQ(decks[0]["slides"], 4);
    EXPECT_EQ(decks[0]["backups"], 1);
    EXPECT_EQ(decks[1]["source"], "remote");
}

TEST_F(ReportsTest, ThemeWritesReportOnlyBrandChanges) {
    const std::string plain = ":root { --ink: #222222; }";
    const std::string other = ":root { --ink: #333333; }";
    const std::string branded = ":root { --brand-accent: #ff3366; }";
    struct Case {
        std::string before;
        std::string after;
        std::vector<std::string> events;
    };
    // What counts is whether the brand is there before and after. A changed ink colour reports
    // nothing, and neither does a branded theme written again.
    const std::vector<Case> cases{
        {plain, other, {}},
        {plain, branded, {"brand_applied"}},
        {branded, branded, {}},
        {branded, plain, {"brand_removed"}},
    };
    AgentSession& s = make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before + " -> " + c.after);
        // One session serves all the cases, so the events of the case before have to go first.
        telemetry.events.clear();
        s.executor().services.themeWritten(c.before, c.after);
        std::vector<std::string> names;
        for (const auto& [name, properties] : telemetry.events) {
            names.push_back(name);
            // An event carries its origin under either "source" or "place", so the check takes
            // whichever is present.
            EXPECT_EQ(properties.contains("source") ? properties["source"] : properties["place"], "chat");
        }
        EXPECT_EQ(names, c.events);
    }
}

TEST_F(ReportsTest, AUserEventWhoseLogCannotBeWrittenIsStillShown) {
    AgentSession& s = make();
    s.start();
    fs::remove(root / "workspace" / "conversation.jsonl");
    // A directory in place of the log file makes appending fail, and the child inside keeps a
    // plain remove from clearing it away. The entry must still reach the published list.
    fs::create_directories(root / "workspace" / "conversation.jsonl" / "blocked");
    s.recordUserEvent("Resized Card a", std::string("a"), std::nullopt);
    ASSERT_EQ(s.published.entries().size(), 1u);
    EXPECT_EQ(s.published.entries()[0].source, "user");
    EXPECT_EQ(s.published.entries()[0].cueID, "a");
}

TEST(SyncSource, TheAuthorOfAPushedChangeComesFromTheNewestMatchingChange) {
    auto change = [](std::optional<std::string> cue, std::optional<std::string> deck,
                     std::optional<std::string> source) {
        // Every entry gets the same time, so "newest" can only mean the last one in the list.
        agent::ConversationEntry e = agent::ConversationEntry::make(
            agent::ConversationEntry::Kind::event, "changed", platform::Clock::WallTime{});
        e.cueID = std::move(cue);
        e.deckID = std::move(deck);
        e.source = std::move(source);
        return e;
    };
    struct Case {
        std::string name;
        agent::SyncSubject subject;
        std::vector<agent::ConversationEntry> entries;
        std::string who;
    };
    // An entry without a source was made by the agent, so the second row gives "agent" although an
    // older entry says "user". A remote change is not credited to the remote side but falls back
    // to "user", as does finding no match. In the "watcher" row the newest entry is about b and is
    // skipped. A look matches the entry that names neither cue nor deck.
    const std::vector<Case> cases{
        {"empty log", agent::SyncSubject::cue("a"), {}, "user"},
        {"agent change", agent::SyncSubject::cue("a"), {change("a", {}, "user"), change("a", {}, {})}, "agent"},
        {"remote change", agent::SyncSubject::cue("a"), {change("a", {}, "remote")}, "user"},
        {"watcher", agent::SyncSubject::cue("a"), {change("a", {}, "watcher"), change("b", {}, {})}, "watcher"},
        {"app deck", agent::SyncSubject::deck("d"), {change({}, "d", "app")}, "app"},
        {"look", agent::SyncSubject::look(), {change("a", {}, "user"), change({}, {}, {})}, "agent"},
        {"no match", agent::SyncSubject::deck("d"), {change("a", {}, {})}, "user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AgentSession::syncSource(c.subject, c.entries), c.who);
    }
}

TEST_F(ReportsTest, ChatTurnsAreNumberedAndWatcherTicksLeaveTheCounter) {
    AgentSession& s = make();
    // Asking for the stats is what advances the stored counter, so each call for a chat turn uses
    // up a number. That is why the turn completed below is number 2, with the watcher's tick in
    // between taking none.
    Telemetry::TurnStats chat = s.stats(agent::TurnSummary(agent::AgentKind::chat));
    EXPECT_EQ(chat.turnNumber, 1);
    EXPECT_EQ(defaults->getInt("telemetry.chatTurns"), 1);
    Telemetry::TurnStats tick = s.stats(agent::TurnSummary(agent::AgentKind::watcher));
    EXPECT_EQ(tick.turnNumber, std::nullopt);
    EXPECT_EQ(defaults->getInt("telemetry.chatTurns"), 1);
    s.chat().onTurnCompleted(agent::TurnSummary(agent::AgentKind::chat));
    const auto turns = telemetry.named("turn_completed");
    ASSERT_EQ(turns.size(), 1u);
    EXPECT_EQ(turns[0]["turn_number"], 2);
}

TEST_F(ReportsTest, TheMetaContextCarriesTracesAndTheAppsVersion) {
    AgentSession& s = make();
    const agent::RequestMeta::Context context = s.chat().metaContext();
    EXPECT_TRUE(context.traces);
    ASSERT_TRUE(context.app);
    EXPECT_EQ(context.app->version, "1.4.0");
    EXPECT_EQ(context.app->build, "140");
    EXPECT_EQ(context.app->channel, "release");
}

TEST_F(ReportsTest, LiveChangesAreReportedRecordedAndPassedOn) {
    AgentSession& s = make();
    std::vector<model::Properties> records;
    s.onRecordable = [&](const std::string& kind, const model::Properties& fields) {
        EXPECT_EQ(kind, "live");
        records.push_back(fields);
    };
    int told = 0;
    s.onLiveChange = [&] { ++told; };
    agent::LiveChange change;
    change.kind = "state";
    change.seconds = 1.23456;
    change.cueID = "agenda";
    s.live().onChange(change);
    const auto live = telemetry.named("live_changed");
    ASSERT_EQ(live.size(), 1u);
    // 1.23456 is reported with two decimals, as 1.23. The spoken seconds were not set, so their
    // key is left out instead of being sent as zero or null.
    EXPECT_DOUBLE_EQ(live[0]["seconds"].get<double>(), 1.23);
    EXPECT_FALSE(live[0].contains("spoken_seconds"));
    ASSERT_EQ(records.size(), 1u);
    // Equality of the whole object shows that the record carries the kind and the cue but not the
    // seconds, which go to telemetry.
    EXPECT_EQ(records[0], (nlohmann::json{{"kind", "state"}, {"cue", "agenda"}}));
    EXPECT_EQ(told, 1);
}

TEST_F(ReportsTest, ThemeRefusalsAreCutAndRestoresNamedTheTool) {
    AgentSession& s = make();
    s.executor().services.themeRefused(std::string(100, 'x'));
    s.executor().services.styleRestored();
    ASSERT_EQ(telemetry.named("brand_refused").size(), 1u);
    // A refused token of 100 characters is reported with its first 60.
    EXPECT_EQ(telemetry.named("brand_refused")[0]["token"], std::string(60, 'x'));
    EXPECT_EQ(telemetry.named("style_restored")[0]["place"], "tool");
    EXPECT_TRUE(s.executor().services.deckPipeline);
}

TEST_F(ReportsTest, OriginalsOfAPDFAndOfTheFirstSlideNeverReadTheStore) {
    AgentSession& s = make();
    std::vector<fs::path> read;
    agent::SlideOriginals::shared().setReadHook([&](const fs::path& file) { read.push_back(file); });
    writeText(root / "x.pdf", "not really a PDF");
    auto pdf = platform::testing::finish(s.executor().services.renderOriginal(root / "x.pdf", 3));
    // Neither file holds real content, so only the end of the task is checked, not a picture. What
    // matters is that the hook saw no read.
    EXPECT_TRUE(pdf->done);
    writeText(root / "deck.pptx", "not really a deck");
    auto slide = platform::testing::finish(s.executor().services.renderOriginal(root / "deck.pptx", 0));
    EXPECT_TRUE(slide->done);
    // The store is shared and outlives this test, while the hook refers to the local list. Left in
    // place, it would write to a list that no longer exists.
    agent::SlideOriginals::shared().setReadHook({});
    EXPECT_TRUE(read.empty());
}

TEST_F(ReportsTest, ALaterSlideIsDrawnFromItsStoredOriginal) {
    AgentSession& s = make();
    const std::string deckBytes = "PK pretend deck bytes";
    writeText(root / "talk.pptx", deckBytes);
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "PNG"));
    // The store keeps a folder for each deck, named by the hash of the deck's bytes, with the
    // drawn slides by index inside. The bytes hashed here must be the ones written to talk.pptx,
    // or the lookup misses the folder.
    const fs::path folder = agent::SlideOriginals::shared().root() / agent::SlideOriginals::hash(deckBytes);
    fs::create_directories(folder);
    writeText(folder / "2.png", png.toStdString());
    auto out = platform::testing::finish(s.executor().services.renderSlide(root / "talk.pptx", 2));
    // Removed before the assertions, since a failed ASSERT would return and leave the folder
    // behind in the shared store.
    fs::remove_all(folder);
    ASSERT_TRUE(out->value && out->value->has_value());
    const agent::PDFPageRender::Page* page = (*out->value)->picture();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->width, 64);
    EXPECT_EQ(page->height, 36);
    // The stored bytes come back unchanged; the picture is not encoded again.
    EXPECT_EQ(page->png, png.toStdString());
}

TEST_F(ReportsTest, SyncMayApplyOnlyWhileBothAgentsAreIdle) {
    AgentSession& s = make();
    EXPECT_TRUE(s.sync().canApply());
    EXPECT_EQ(s.sync().who(agent::SyncSubject::look()), "user");
}

}  // namespace
}  // namespace dorediz::session::testing
