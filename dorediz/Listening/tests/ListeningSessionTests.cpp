/*
 * Checks how a ListeningSession turns transcriber results into lines, records and a status, with a
 * hand-driven clock in place of real time. The fixture puts a session in the middle of a run
 * through ListeningSessionTesting, sends results in through resultHandler and watches what comes
 * out at onLine, in the transcript store and in the results file. Words held back for a pause come
 * out when a test advances the clock, so delays are exact. Tests that need an untouched session
 * build their own on the same clock.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <regex>

#include "dorediz/Listening/tests/ListeningSessionTesting.h"

namespace dorediz::listening {
namespace {

using namespace std::chrono_literals;
using agent::Speaker;
using agent::TranscriptLine;
using Health = core::LiveCaptureHealth::Status;
using Status = ListeningSession::Status;
using Testing = ListeningSessionTesting;

class ListeningSessionTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    std::filesystem::path file(const std::string& name) const {
        return std::filesystem::path(dir.path().toStdString()) / name;
    }

    // May be called again for a new run: the store is replaced, while the results file is appended
    // to and handed keeps its earlier lines. A failed assertion returns from this helper only,
    // before onLine is set, and the test body goes on.
    void begin(Testing::Run run, bool withResults = true) {
        store = std::make_shared<agent::TranscriptStore>(file("transcript.jsonl"));
        Testing::begin(session, run, store);
        if (withResults) {
            ASSERT_TRUE(Testing::openResults(session, file("results.jsonl")));
        }
        session.onLine = [this](const TranscriptLine& line) { handed.push_back(line); };
    }

    // start and end are seconds of audio; the arrival stamp is the manual clock's reading when the
    // result is built, so build it after any advance it should reflect.
    LiveTranscriberResult result(std::string text, double start, double end, bool isFinal,
                                 std::optional<std::string> speaker = std::nullopt) const {
        return {start, end, std::move(text), isFinal, clock.now(), std::move(speaker)};
    }

    // Fetches a new handler for each result, so the result belongs to the run in force at that
    // moment. A test of late results has to keep an old handler instead.
    void deliver(AudioChannel channel, const LiveTranscriberResult& r) {
        session.resultHandler(channel)(r);
    }

    std::vector<std::string> records() const { return splitLines(readText(file("results.jsonl"))); }

    std::vector<std::string> handedTexts() const {
        std::vector<std::string> texts;
        for (const auto& line : handed) {
            texts.push_back(line.text);
        }
        return texts;
    }

    // Declared before session, which is built on it, so the session is destroyed first.
    platform::ManualClock clock;
    QTemporaryDir dir;
    ListeningSession session{clock};
    std::shared_ptr<agent::TranscriptStore> store;
    std::vector<TranscriptLine> handed;
};

TEST(ListeningSessionStatus, EqualityComparesOnlyThePayloadOfItsCase) {
    struct Case {
        Status a, b;
        bool equal;
    };
    // A message matters to a failed status and a health to a listening one. Values left behind in
    // them must not make two idle statuses differ.
    Status idleWithLeftovers = Status::idle();
    idleWithLeftovers.message = "left over";
    idleWithLeftovers.health = Health::degraded;
    const std::vector<Case> cases = {
        {Status::idle(), Status::idle(), true},
        {Status::idle(), idleWithLeftovers, true},
        {Status::idle(), Status::starting(), false},
        {Status::listening(Health::healthy), Status::listening(Health::healthy), true},
        {Status::listening(Health::healthy), Status::listening(Health::reconnecting), false},
        {Status::failed("a"), Status::failed("a"), true},
        {Status::failed("a"), Status::failed("b"), false},
        {Status::failed(""), Status::idle(), false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        // Compared in both orders, so equality has to be symmetric as well.
        EXPECT_EQ(cases[i].a == cases[i].b, cases[i].equal);
        EXPECT_EQ(cases[i].b == cases[i].a, cases[i].equal);
    }
}

TEST(ListeningSessionStatus, HelpTextsNameEachStatus) {
    const std::vector<std::pair<Status, std::string>> cases = {
        {Status::idle(), "Listen to this call (Ctrl+L in the app)"},
        {Status::starting(), "Opening microphone and call audio"},
        {Status::listening(Health::healthy), "Stop listening (Ctrl+L in the app)"},
        {Status::listening(Health::reconnecting), "The audio stalled; reconnecting."},
        {Status::listening(Health::degraded), "Only your microphone is being heard"},
        {Status::failed("Cloud transcription stopped."),
         "Cloud transcription stopped. Turn Listen on to try again."},
    };
    // A failure's own message comes first and the advice to turn Listen on is added after it, so
    // the message should be a full sentence.
    for (const auto& [status, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(status.widgetHelp(), text);
    }
}

TEST_F(ListeningSessionTest, StartsIdleWithNothingPublished) {
    EXPECT_EQ(session.status(), Status::idle());
    EXPECT_EQ(session.sourceLabel(), "");
    EXPECT_TRUE(session.notes().empty());
    EXPECT_FALSE(session.startedAt());
    EXPECT_FALSE(session.speakersSeparated());
    EXPECT_FALSE(session.speakersLabeled());
    EXPECT_FALSE(session.transcriptionReconnecting());
    EXPECT_FALSE(session.sessionEngine());
    EXPECT_EQ(session.engine, TranscriptionEngine::cloud);
    EXPECT_FALSE(session.audioPosition());
    EXPECT_EQ(session.transcript(), nullptr);
    EXPECT_EQ(session.widgetHelp(), "Listen to this call (Ctrl+L in the app)");
}

TEST_F(ListeningSessionTest, TwentyOneNotesLeaveTheLastTwentyAndEachIsLogged) {
    ::testing::internal::CaptureStderr();
    // One note more than the list holds: the 21st pushes out note 1, which then survives in the
    // log alone.
    for (int i = 1; i <= 21; ++i) {
        Testing::note(session, "note " + std::to_string(i));
    }
    const std::string logged = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(session.notes().size(), 20u);
    EXPECT_EQ(session.notes().front(), "note 2");
    EXPECT_EQ(session.notes().back(), "note 21");
    // The newline keeps this from matching note 10 to note 19.
    EXPECT_NE(logged.find("Listening: note 1\n"), std::string::npos);
    EXPECT_NE(logged.find("Listening: note 21"), std::string::npos);
}

TEST_F(ListeningSessionTest, RefreshOutsideListeningChangesOnlyTheReconnectingFlag) {
    for (const Status& before : {Status::idle(), Status::starting(), Status::failed("gone")}) {
        SCOPED_TRACE(before.widgetHelp());
        // A new session for each status, so a flag raised in one case can't carry over into the
        // next.
        ListeningSession fresh(clock);
        fresh.status.set(before);
        // The capture has stalled and a transcriber is down, yet outside listening this may move
        // the flag but not the status.
        Testing::evidence(fresh).capture = Health::reconnecting;
        Testing::evidence(fresh).transcriber("mic", false, 10);
        Testing::refreshStatus(fresh);
        EXPECT_EQ(fresh.status(), before);
        EXPECT_TRUE(fresh.transcriptionReconnecting());
    }
}

TEST_F(ListeningSessionTest, RefreshTakesTheHealthFromTheEvidenceAndPublishesTheFlagOnlyOnAChange) {
    session.status.set(Status::listening(Health::healthy));
    int flagDeliveries = 0;
    int statusDeliveries = 0;
    auto flagWatch = session.transcriptionReconnecting.subscribe([&](bool) { ++flagDeliveries; });
    auto statusWatch = session.status.subscribe([&](const Status&) { ++statusDeliveries; });
    // Subscribing delivers the present value at once, so both counts start at 1 and stay one ahead
    // of the number of changes.
    ASSERT_EQ(flagDeliveries, 1);

    // Nothing in the evidence has changed, so neither value is published again.
    Testing::refreshStatus(session);
    EXPECT_EQ(flagDeliveries, 1);
    EXPECT_EQ(statusDeliveries, 1);

    // A capture stall with every transcriber up.
    Testing::evidence(session).capture = Health::reconnecting;
    // A stall of the capture alone changes the status but leaves the transcription flag down, and
    // the help text speaks of the audio.
    Testing::refreshStatus(session);
    EXPECT_EQ(session.status(), Status::listening(Health::reconnecting));
    EXPECT_EQ(session.widgetHelp(), "The audio stalled; reconnecting.");

    // A transcriber goes down as well.
    Testing::evidence(session).transcriber("system", false, 20);
    Testing::refreshStatus(session);
    Testing::refreshStatus(session);
    // The status was already reconnecting, so only the flag is published, going from 1 to 2
    // deliveries, and the second refresh adds nothing. The help text changes all the same, because
    // a lost transcriber takes precedence over the stall in session.widgetHelp().
    EXPECT_EQ(flagDeliveries, 2);
    EXPECT_EQ(statusDeliveries, 2);
    EXPECT_EQ(session.widgetHelp(), "Cloud transcription lost its connection; reconnecting.");

    // The capture recovers; the transcriber is still down.
    Testing::evidence(session).capture = Health::healthy;
    Testing::refreshStatus(session);
    // One transcriber down is enough to hold the status at reconnecting, even with a healthy
    // capture.
    EXPECT_EQ(session.status(), Status::listening(Health::reconnecting));

    Testing::evidence(session).transcriber("system", true, 30);
    Testing::refreshStatus(session);
    EXPECT_EQ(session.status(), Status::listening(Health::healthy));
    EXPECT_FALSE(session.transcriptionReconnecting());
    // The flag went up once and down once after its first delivery: 1 + 2 = 3.
    EXPECT_EQ(flagDeliveries, 3);
}

TEST_F(ListeningSessionTest, AFailureToldToTheUserAsksForANewStart) {
    session.status.set(Status::failed("Cloud transcription stopped."));
    EXPECT_EQ(session.widgetHelp(), "Cloud transcription stopped. Turn Listen on to try again.");
}

TEST_F(ListeningSessionTest, AudioPositionIsNoneBeforeStatisticsAndGrowsWithTheClock) {
    EXPECT_FALSE(session.audioPosition());
    Testing::markClock(session, 5.0);
    EXPECT_DOUBLE_EQ(*session.audioPosition(), 5.0);
    clock.advance(1500ms);
    EXPECT_DOUBLE_EQ(*session.audioPosition(), 6.5);
    // A new mark replaces the running estimate, even where that moves the position back, here from
    // 6.5 to 6.0.
    Testing::markClock(session, 6.0);
    EXPECT_DOUBLE_EQ(*session.audioPosition(), 6.0);
}

TEST_F(ListeningSessionTest, AFinishedSentenceIsPublishedAtOnceAndTheRestAfterThePause) {
    begin({.separated = true});
    // A partial may still be rewritten at its end. The sentence closed by a full stop goes out at
    // once, while "Now the" is held back and a tick task is started to watch it.
    deliver(AudioChannel::mic, result("We shipped it. Now the", 1.0, 2.0, false));
    EXPECT_EQ(handedTexts(), std::vector<std::string>{"We shipped it."});
    EXPECT_TRUE(Testing::ticking(session));

    // The held words are not yet due after 700 ms and are out by 800 ms.
    clock.advance(700ms);
    EXPECT_EQ(handed.size(), 1u);
    clock.advance(100ms);
    EXPECT_EQ(handedTexts(), (std::vector<std::string>{"We shipped it.", "Now the"}));
    // With nothing left to wait for, the task ends by itself instead of waking for the rest of the
    // run.
    EXPECT_FALSE(Testing::ticking(session));
    EXPECT_EQ(store->count(), 2u);
    EXPECT_EQ(handed[1].speaker, Speaker::you);
}

TEST_F(ListeningSessionTest, ThePartialsRestComesWithTheFinalWhenItArrivesFirst) {
    begin({.separated = true});
    deliver(AudioChannel::mic, result("We shipped it. Now the", 1.0, 2.0, false));
    clock.advance(300ms);
    // The final repeats the sentence already handed over, so only the words after it may go out.
    // It comes 300 ms in, before the pause is up, so "Now the" must not appear as a line of its
    // own.
    deliver(AudioChannel::mic, result("We shipped it. Now the rest.", 1.0, 2.6, true));
    EXPECT_EQ(handedTexts(), (std::vector<std::string>{"We shipped it.", "Now the rest."}));
    // The task wakes once more, finds nothing waiting and ends.
    clock.advance(100ms);
    EXPECT_FALSE(Testing::ticking(session));
    clock.advance(2s);
    // The pause has long passed, and the words the final replaced have not come out a second time.
    EXPECT_EQ(handed.size(), 2u);
}

TEST_F(ListeningSessionTest, AMatchingFinalOnlyRevisesAndALongerOnePublishesOneMoreLine) {
    // handed is what onLine received and stored is what the transcript holds at the end. They part
    // when a final only touches up punctuation: "How are you" was handed over, then becomes "How
    // are you?" in the store without another call to onLine. Where the final adds words, the
    // earlier line stays as it was and the new words make a line.
    struct Case {
        std::string final;
        std::vector<std::string> handed;
        std::vector<std::string> stored;
    };
    const std::vector<Case> cases = {
        {"Hello there. How are you?",
         {"Hello there.", "How are you"},
         {"Hello there.", "How are you?"}},
        {"Hello there. How are you doing today?",
         {"Hello there.", "How are you", "doing today?"},
         {"Hello there.", "How are you", "doing today?"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.final);
        // begin doesn't empty this list, so the first case's lines would be counted again in the
        // second.
        handed.clear();
        begin({.separated = true});
        deliver(AudioChannel::system, result("Hello there. How are you", 0.5, 2.0, false));
        // Long enough to push out the unfinished "How are you", so that the final finds it already
        // published.
        clock.advance(800ms);
        ASSERT_EQ(handed.size(), 2u);
        deliver(AudioChannel::system, result(c.final, 0.5, 2.5, true, "A"));
        EXPECT_EQ(handedTexts(), c.handed);
        std::vector<std::string> stored;
        for (const auto& line : store->lines()) {
            stored.push_back(line.text);
            // The partial had no label. The one on the final has to reach the lines stored before
            // it too.
            EXPECT_EQ(line.label, std::optional<std::string>("A"));
        }
        EXPECT_EQ(stored, c.stored);
    }
}

TEST_F(ListeningSessionTest, ATickRunsOnlyWhileWordsWait) {
    begin({.separated = true});
    // A final leaves no words waiting, so no task and no timer may exist afterwards.
    deliver(AudioChannel::mic, result("All done here", 0, 1, true));
    EXPECT_FALSE(Testing::ticking(session));
    EXPECT_EQ(clock.pendingTimers(), 0u);

    clock.advance(5s);
    deliver(AudioChannel::mic, result("And then", 2, 3, false));
    EXPECT_TRUE(Testing::ticking(session));
    EXPECT_EQ(clock.pendingTimers(), 1u);
    deliver(AudioChannel::system, result("Right and", 2, 3, false));
    EXPECT_EQ(clock.pendingTimers(), 1u);  // one task serves every channel

    // Both partials arrived at the same clock reading, so one advance releases the two, microphone
    // first.
    clock.advance(800ms);
    EXPECT_EQ(handedTexts(), (std::vector<std::string>{"All done here", "And then", "Right and"}));
    EXPECT_FALSE(Testing::ticking(session));
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(ListeningSessionTest, RecordsCarryTheAudioPositionAndTheLabelOnlyWhenThereIsOne) {
    begin({.separated = true});
    deliver(AudioChannel::system, result("Good morning", 1.0, 1.5, false));
    // The first result came before any clock mark, so its record has -1.0 for "at". From here 2.0
    // plus 0.5 s of clock gives 2.5 for the other two.
    Testing::markClock(session, 2.0);
    clock.advance(500ms);
    deliver(AudioChannel::system, result("Good morning everyone", 1.0, 2.4, true, "A"));
    // The engine changes within the run; the mic record must keep the same keys, less the label it
    // doesn't have.
    session.sessionEngine.set(TranscriptionEngine::local);
    deliver(AudioChannel::mic, result("Thanks", 3.0, 3.5, true));

    // Compared as whole text, so the order of the keys and the form of the numbers, such as -1.0,
    // are part of what is checked.
    const std::vector<std::string> expected = {
        R"({"at":-1.0,"channel":"system","end":1.5,"final":false,"start":1.0,"text":"Good morning"})",
        R"({"at":2.5,"channel":"system","end":2.4,"final":true,"label":"A","start":1.0,"text":"Good morning everyone"})",
        R"({"at":2.5,"channel":"mic","end":3.5,"final":true,"start":3.0,"text":"Thanks"})",
    };
    EXPECT_EQ(records(), expected);
    // splitLines gives the same lines with or without a closing newline, so it is checked here.
    // Without it the next appended record would run on from this one.
    EXPECT_EQ(readText(file("results.jsonl")).back(), '\n');
    // Three records but two lines: "Good morning" was still waiting after 500 ms when the final
    // took its place.
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[0].label, std::optional<std::string>("A"));
    EXPECT_EQ(handed[0].text, "Good morning everyone");
    EXPECT_FALSE(handed[1].label);
}

TEST_F(ListeningSessionTest, WithoutAResultsFileNothingIsRecordedButLinesStillFlow) {
    // No results file is opened for this run; a result must neither create one nor be held up by
    // its absence.
    begin({.separated = true}, false);
    deliver(AudioChannel::system, result("Nobody records this", 0, 1, true));
    EXPECT_FALSE(std::filesystem::exists(file("results.jsonl")));
    EXPECT_EQ(handed.size(), 1u);
}

TEST_F(ListeningSessionTest, MicrophoneLinesAreUnknownUnlessSeparatedOrMicOnly) {
    struct Case {
        bool separated, micOnly;
        AudioChannel channel;
        std::optional<Speaker> speaker;  // none: the result is ignored
    };
    // Separation and mic-only each make the microphone "you". Mic-only also ignores results from
    // the system channel, and with neither setting the microphone's speaker stays unknown while
    // the system channel is still "them".
    const std::vector<Case> cases = {
        {true, false, AudioChannel::mic, Speaker::you},
        {true, false, AudioChannel::system, Speaker::them},
        {false, true, AudioChannel::mic, Speaker::you},
        {false, true, AudioChannel::system, std::nullopt},
        {false, false, AudioChannel::mic, Speaker::unknown},
        {false, false, AudioChannel::system, Speaker::them},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.separated) + std::to_string(c.micOnly) +
                     std::string(rawValue(c.channel)));
        ListeningSession fresh(clock);
        std::vector<TranscriptLine> got;
        // There is no store in this run, so lines have to reach onLine without one.
        Testing::begin(fresh, {.separated = c.separated, .micOnly = c.micOnly}, nullptr);
        Testing::evidence(fresh).expectsOtherSide = true;
        fresh.onLine = [&](const TranscriptLine& line) { got.push_back(line); };
        fresh.resultHandler(c.channel)(result("one two three four", 4, 6, true));
        if (!c.speaker) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].speaker, *c.speaker);
        // With the other side expected, a line of unknown speaker leaves its end time, 6 s, in the
        // evidence. Lines from a known speaker leave the field empty.
        EXPECT_EQ(Testing::evidence(fresh).lastUnheard,
                  c.speaker == Speaker::unknown ? std::optional<double>(6) : std::nullopt);
    }
}

TEST_F(ListeningSessionTest, AMinuteOfUnansweredMicrophoneLinesDegradesTheStatus) {
    begin({.separated = false});
    session.status.set(Status::listening(Health::healthy));
    Testing::evidence(session).expectsOtherSide = true;
    // The two lines end at 6 s and 66 s, a full minute apart with nothing from the system channel
    // between them. Delivering the second result updates the status by itself; the test calls no
    // refresh.
    deliver(AudioChannel::mic, result("is anyone there", 1, 6, true));
    EXPECT_EQ(session.status(), Status::listening(Health::healthy));
    deliver(AudioChannel::mic, result("hello hello", 60, 66, true));
    EXPECT_EQ(session.status(), Status::listening(Health::degraded));
    EXPECT_EQ(session.widgetHelp(), "Only your microphone is being heard");
}

TEST_F(ListeningSessionTest, WithoutSeparationTheSameWordsOnBothChannelsAreKept) {
    begin({.separated = false});
    deliver(AudioChannel::mic, result("let us review the numbers", 1.0, 3.0, true));
    // The same 0.6 s offset gets the second copy dropped when the sides are separated. Here it
    // must be neither dropped nor marked as an echo.
    deliver(AudioChannel::system, result("let us review the numbers", 1.6, 3.6, true));
    EXPECT_EQ(handed.size(), 2u);
    EXPECT_TRUE(store->echoIDs().empty());
}

// Each new line id in a transcript file becomes "line-N", in order of appearance.
std::string withNumberedIDs(const std::string& text) {
    static const std::regex uuid("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}");
    std::map<std::string, std::string> names;
    std::string out;
    auto last = text.cbegin();
    // Copies the text between ids as it stands and swaps each id for its name, so text without ids
    // comes back unchanged.
    for (std::sregex_iterator it(text.begin(), text.end(), uuid), end; it != end; ++it) {
        out.append(last, text.cbegin() + it->position());
        // try_emplace keeps the name of an id seen before, so records about the same line share
        // one number. The new name is built before the insertion, when the map is still empty for
        // the first id: 0 + 1 gives "line-1".
        auto [found, fresh] = names.try_emplace(it->str(), "line-" + std::to_string(names.size() + 1));
        out += found->second;
        // Moves past the id, or the next copy would bring it back into the output.
        last = text.cbegin() + it->position() + it->length();
    }
    out.append(last, text.cend());
    return out;
}

TEST_F(ListeningSessionTest, CrossTalkIsDroppedOrMarkedAndLoggedWithoutItsWords) {
    begin({.separated = true});
    ::testing::internal::CaptureStderr();
    // The user's words come back in the call audio later: the copy is dropped.
    deliver(AudioChannel::mic, result("let us review the quarterly numbers", 1.0, 3.0, true));
    // The system copy starts at 1.6 s against 1.0 s for the microphone, which gives the lead of
    // 600 ms in the log.
    deliver(AudioChannel::system, result("let us review the quarterly numbers", 1.6, 3.6, true));
    // The call audio's copy was transcribed first: it is marked once the earlier mic line comes.
    deliver(AudioChannel::system, result("we should ship the build friday", 20.5, 22.0, true));
    // Arrives after the copy but starts earlier, 20.0 s against 20.5 s, so the lead is 500 ms. The
    // copy has been published by now and can only be marked.
    deliver(AudioChannel::mic, result("we should ship the build friday", 20.0, 21.5, true));
    const std::string logged = ::testing::internal::GetCapturedStderr();

    EXPECT_NE(logged.find("Listening: dropped a them line as cross-talk, mic lead 600 ms"),
              std::string::npos);
    EXPECT_NE(logged.find("Listening: marked a them line as cross-talk, mic lead 500 ms"),
              std::string::npos);
    EXPECT_NE(logged.find("Listening: line you 1.0\u20133.0 s, 6 words"), std::string::npos);
    // One word from each phrase: the log may give times, speakers and word counts, but not what
    // was said.
    EXPECT_EQ(logged.find("quarterly"), std::string::npos);
    EXPECT_EQ(logged.find("friday"), std::string::npos);

    // Four results give three lines. The dropped copy never reached onLine; the marked one had
    // been handed over already and stays in the transcript, with its id in echoIDs().
    ASSERT_EQ(handed.size(), 3u);
    EXPECT_EQ(handed[0].speaker, Speaker::you);
    EXPECT_EQ(handed[1].text, "we should ship the build friday");
    EXPECT_EQ(handed[1].speaker, Speaker::them);
    EXPECT_EQ(store->echoIDs(), std::set<std::string>{handed[1].id});

    const std::string golden = readText(std::filesystem::path(DOREDIZ_TEST_SOURCE_DIR) /
                                        "dorediz/Listening/tests/cross-talk-transcript.jsonl");
    // Ids differ from run to run, so they are numbered before the whole file is compared with the
    // stored one.
    EXPECT_EQ(withNumberedIDs(readText(file("transcript.jsonl"))), golden);
}

TEST_F(ListeningSessionTest, ALateResultOfAnEarlierRunChangesNothing) {
    begin({.separated = true});
    // Taken during the first run and kept, so it stays tied to that run.
    const ListeningSession::ResultHandler old = session.resultHandler(AudioChannel::mic);
    Testing::end(session);
    // First with no run in force, then below with another run under a new session id; both calls
    // have to be ignored.
    old(result("late words here", 0, 1, true));
    begin({.separated = true});
    old(result("late words here", 0, 1, true));
    // handed and the results file span both runs, so they would show either call. The store
    // belongs to the second run.
    EXPECT_TRUE(handed.empty());
    EXPECT_EQ(store->count(), 0u);
    EXPECT_TRUE(records().empty());

    auto gone = std::make_unique<ListeningSession>(clock);
    Testing::begin(*gone, {}, nullptr);
    const ListeningSession::ResultHandler orphan = gone->resultHandler(AudioChannel::mic);
    gone.reset();
    // The handler outlives its session. Nothing is expected afterwards: the check is that the call
    // returns without touching the destroyed object.
    orphan(result("after the session", 0, 1, true));
}

TEST_F(ListeningSessionTest, BrokenTimesNeverCrashAndAreStillRecorded) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // An end before its start, times below zero, and NaN on either side or both. NaN compares
    // false with everything, so range checks can let it through.
    const std::vector<std::pair<double, double>> times = {
        {3.0, 1.0}, {-2.0, -1.0}, {nan, 1.0}, {1.0, nan}, {nan, nan}};
    begin({.separated = true});
    for (const auto& [start, end] : times) {
        deliver(AudioChannel::mic, result("broken clock. words", start, end, false));
        deliver(AudioChannel::mic, result("broken clock. words here", start, end, true));
        deliver(AudioChannel::system, result("other side words", start, end, true));
    }
    // Lets the tick handle words that are waiting with these times as well.
    clock.advance(2s);
    // Five pairs of three results make 15 records. Which lines come out is left open, as long as
    // there are some.
    EXPECT_EQ(records().size(), times.size() * 3);
    EXPECT_FALSE(handed.empty());
    for (const auto& record : records()) {
        // JSON has no NaN, so a record that wrote it as a bare word would fail to parse.
        EXPECT_TRUE(nlohmann::json::accept(record)) << record;
    }
}

TEST_F(ListeningSessionTest, HugeTextsAndOddLabelsAreStoredAsGivenAndNeverLogged) {
    begin({.separated = true});
    std::string huge;
    // Each round adds 7 bytes, so the loop stops at 1,000,006 after 142,858 words; the last space
    // is then removed.
    while (huge.size() < 1'000'000) {
        huge += "secret ";
    }
    huge.pop_back();
    ::testing::internal::CaptureStderr();
    deliver(AudioChannel::system, result(huge, 0, 60, true, "Speaker\n1"));
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(logged.find("secret"), std::string::npos);
    // One word more than there are spaces between them: 142,857 + 1.
    const std::string words = std::to_string(std::count(huge.begin(), huge.end(), ' ') + 1);
    EXPECT_NE(logged.find("Listening: line them 0.0\u201360.0 s, " + words + " words"),
              std::string::npos);

    ASSERT_EQ(store->count(), 1u);
    EXPECT_EQ(store->lines()[0].text, huge);
    EXPECT_EQ(store->lines()[0].label, std::optional<std::string>("Speaker\n1"));
    // The label holds a real newline. Written raw it would split the record in two, so a single
    // record shows that it was escaped.
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(records()[0])["label"], "Speaker\n1");
    EXPECT_NE(records()[0].find(R"("label":"Speaker\n1")"), std::string::npos);
}

TEST_F(ListeningSessionTest, AResultThatCannotBeWrittenAsJSONSkipsOnlyItsRecord) {
    begin({.separated = true});
    // The byte 0xff can't occur in UTF-8, so this text has no valid JSON form. Its line still
    // reaches onLine, and the result after it is recorded as usual.
    deliver(AudioChannel::system, result("bad \xff bytes", 0, 1, true));
    deliver(AudioChannel::system, result("fine words", 2, 3, true));
    EXPECT_EQ(records().size(), 1u);
    EXPECT_EQ(handed.size(), 2u);
}

}  // namespace
}  // namespace dorediz::listening
