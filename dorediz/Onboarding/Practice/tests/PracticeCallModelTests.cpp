// The practice call's engine on the manual clock: the run and its finish, the coach lines
// after each kind of wait, the three waits, what it takes of the person's lines, the agenda
// moves timed by the captions, media failures and ending early.

#include "dorediz/Onboarding/Practice/tests/PracticeTesting.h"

namespace dorediz::practice::testing {
namespace {

using Beat = Script::Beat;
using Wait = Script::Wait;
using Look = Script::Look;
using Phase = PracticeCallModel::Phase;

Script::Step clipStep(Beat beat, std::string name, std::optional<std::string> coach = std::nullopt,
                      std::optional<std::string> afterSkip = std::nullopt,
                      std::optional<Script::Move> move = std::nullopt) {
    return Script::Step{beat, Script::Clip{std::move(name)}, std::move(coach), std::move(afterSkip),
                        std::optional<Look>(Look::camera), std::move(move)};
}

Script::Step waitStep(Beat beat, Wait wait, std::optional<std::string> coach = std::nullopt,
                      std::optional<Script::Move> move = std::nullopt) {
    return Script::Step{beat, wait, std::move(coach), std::nullopt, std::optional<Look>(Look::widget), std::move(move)};
}

agent::TranscriptLine line(std::string id, double start, std::string text,
                           agent::Speaker speaker = agent::Speaker::you) {
    return agent::TranscriptLine(std::move(id), start, start + 1, speaker, std::move(text));
}

class PracticeCallTest : public PracticeFixture {
  protected:
    // Plays the person's part of the whole script: the camera switched, the cue shown, the
    // answer skipped.
    void playAlong(PracticeCallModel& c) {
        ASSERT_TRUE(runUntil([&] { return c.waiting() == Wait::switchCamera; }));
        c.switchCamera();
        ASSERT_TRUE(runUntil([&] { return c.waiting() == Wait::showCue; }));
        agent->setPracticeCue(ownCueID, true);
        ASSERT_TRUE(runUntil([&] { return c.waiting() == Wait::speak; }));
        c.requestSkip();
        ASSERT_TRUE(runUntil([&] { return c.phase() == Phase::ended; }));
    }
    std::vector<std::string> clipsPlayed() const {
        std::vector<std::string> out;
        for (const std::string& made : player->calls) {
            if (made.rfind("play ", 0) == 0) {
                out.push_back(made.substr(5));
            }
        }
        return out;
    }
};

TEST_F(PracticeCallTest, StartingTwiceRunsOneScriptWhichFinishesOnce) {
    makeApp();
    writeCues();
    PracticeCallModel& c = makeCall(ownCueID, std::nullopt, bundled());
    bundledLengths();
    int finished = 0;
    c.onFinished = [&] { ++finished; };
    c.start(false);
    c.start(false);
    EXPECT_EQ(c.phase(), Phase::ringing);
    run(1.59);
    EXPECT_EQ(c.phase(), Phase::ringing);
    EXPECT_FALSE(c.connectedAt());
    run(0.02);
    EXPECT_EQ(c.phase(), Phase::live);
    EXPECT_TRUE(c.connectedAt());

    playAlong(c);
    run(10);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(std::count(player->calls.begin(), player->calls.end(), "prepare"), 1);
    std::vector<std::string> clips;
    for (const Script::Step& step : Script::steps()) {
        if (step.clip()) {
            clips.push_back(*step.clip());
        }
    }
    EXPECT_EQ(clipsPlayed(), clips);
    EXPECT_EQ(player->calls.back(), "stop");
    EXPECT_EQ(c.coach(), std::string(Script::closingCoach));
    EXPECT_EQ(c.look(), std::nullopt);
    EXPECT_EQ(c.caption(), "");
    const std::vector<std::pair<std::string, std::string>> expected{
        {"camera", "done"}, {"small_talk", "done"}, {"intros", "done"},
        {"show_cue", "done"}, {"talk", "skipped"}, {"close", "done"}};
    ASSERT_EQ(beats().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(beats()[i]["beat"], expected[i].first);
        EXPECT_EQ(beats()[i]["outcome"], expected[i].second);
    }
    EXPECT_TRUE(failures().empty());
}

TEST_F(PracticeCallTest, WithoutTheOwnCueTheCueWaitIsSkippedAndTheNextClipKeepsTheCoachLine) {
    struct Case {
        const char* name;
        std::optional<std::string> cueID;
    };
    const Case cases[] = {{"no cue id", std::nullopt}, {"an id of no cue", "gone"}};
    makeApp();
    writeCues(/*ownCue=*/false);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        call.reset();
        events->events.clear();
        PracticeCallModel& c = makeCall(k.cueID, std::nullopt, bundled());
        bundledLengths();
        std::vector<std::optional<Wait>> waits;
        platform::Subscription watch = c.waiting.subscribe([&](const std::optional<Wait>& w) { waits.push_back(w); });
        c.start(false);
        ASSERT_TRUE(runUntil([&] { return c.waiting() == Wait::switchCamera; }));
        c.switchCamera();
        ASSERT_TRUE(runUntil([&] { return c.beat() == Beat::showCue; }));
        const std::string before = c.coach();
        EXPECT_EQ(before, "Look at your agenda. It moved to Intros on its own: dorediz follows the call.");
        ASSERT_TRUE(runUntil([&] { return clipsPlayed().back() == "vuda-3-like"; }));
        EXPECT_EQ(c.coach(), before);
        ASSERT_TRUE(runUntil([&] { return c.waiting() == Wait::speak; }));
        EXPECT_EQ(std::count(waits.begin(), waits.end(), std::optional<Wait>(Wait::showCue)), 0);
        std::optional<nlohmann::json> cueBeat;
        for (const nlohmann::json& b : beats()) {
            if (b["beat"] == "show_cue") {
                cueBeat = b;
            }
        }
        ASSERT_TRUE(cueBeat);
        EXPECT_EQ((*cueBeat)["outcome"], "skipped");
        c.end();
    }
}

TEST_F(PracticeCallTest, TheCameraWaitEndsBySwitchOrSkipAndTheNextLineSaysWhich) {
    struct Case {
        const char* name;
        bool skip;
        const char* coach;
    };
    const Case cases[] = {
        {"switched by the person", false,
         "That’s you on Dorediz Camera, cues and all. It’s what everyone on your calls will see."},
        {"skipped", true, "Switched for you. In your call app it’s the same: pick Dorediz Camera, once."},
    };
    makeApp();
    writeCues();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        call.reset();
        PracticeCallModel& c = makeCall(ownCueID, std::nullopt, bundled());
        bundledLengths();
        c.start(true);
        EXPECT_TRUE(model->practicePlainCamera());
        ASSERT_TRUE(runUntil([&] { return c.waiting() == Wait::switchCamera; }));
        EXPECT_EQ(c.look(), Look::cameraMenu);
        run(3);  // the wait holds its pointer and waits as long as it takes
        EXPECT_EQ(c.waiting(), Wait::switchCamera);
        EXPECT_EQ(c.look(), Look::cameraMenu);
        previewLog.clear();
        if (k.skip) {
            c.requestSkip();
        } else {
            c.switchCamera();
        }
        ASSERT_TRUE(runUntil([&] { return !c.waiting(); }, 0.09));
        EXPECT_TRUE(c.doredizCamera());
        EXPECT_FALSE(model->practicePlainCamera());
        EXPECT_EQ(previewLog, (std::vector<std::string>{"preview overlay true"}));
        ASSERT_TRUE(runUntil([&] { return !clipsPlayed().empty(); }));
        EXPECT_EQ(c.coach(), k.coach);
        EXPECT_EQ(beats().back()["beat"], "camera");
        EXPECT_EQ(beats().back()["outcome"], k.skip ? "skipped" : "done");
        EXPECT_EQ(beats().back()["seconds"], 3);
        c.end();
        events->events.clear();
    }
}

TEST_F(PracticeCallTest, TheCueWaitEndsWhenTheCueIsOnCameraAndSkipPutsItThere) {
    struct Case {
        const char* name;
        bool onCameraBefore;
        bool skip;
        const char* coach;
    };
    const Case cases[] = {
        {"the person shows it", false, false, "shown"},
        {"skipped", false, true, "shown for you"},
        {"already on camera", true, false, "shown"},
    };
    makeApp();
    writeCues();
    const std::vector<Script::Step> steps{
        waitStep(Beat::showCue, Wait::showCue, "Click the eye next to {cue}."),
        clipStep(Beat::showCue, "after", "shown", "shown for you"),
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        call.reset();
        agent->setPracticeCue(ownCueID, k.onCameraBefore);
        PracticeCallModel& c = makeCall(ownCueID, steps);
        player->lengths["after"] = 1;
        c.start(false);
        ASSERT_TRUE(runUntil([&] { return c.phase() == Phase::live; }));
        const std::size_t entriesBefore = entryTexts().size();
        if (k.onCameraBefore) {
            EXPECT_FALSE(c.waiting());
            EXPECT_EQ(clipsPlayed(), (std::vector<std::string>{"after"}));
        } else {
            EXPECT_EQ(c.coach(), "Click the eye next to “Name tag”.");
            EXPECT_EQ(c.waiting(), Wait::showCue);
            EXPECT_EQ(agent->published.practiceCueWanted(), std::optional<std::string>(ownCueID));
            run(2);
            EXPECT_EQ(c.waiting(), Wait::showCue);
            if (k.skip) {
                c.requestSkip();
            } else {
                agent->setPracticeCue(ownCueID, true);
            }
            ASSERT_TRUE(runUntil([&] { return !c.waiting(); }, 0.09));
        }
        EXPECT_TRUE(agent->onCamera().count(ownCueID));
        EXPECT_EQ(agent->published.practiceCueWanted(), std::nullopt);
        EXPECT_EQ(c.coach(), k.coach);
        // On a skip the call showed it; otherwise the test did, as the person would.
        const std::vector<std::string> entries = entryTexts();
        EXPECT_EQ(std::count(entries.begin() + static_cast<std::ptrdiff_t>(entriesBefore), entries.end(),
                             "Showed Name tag in the practice call"),
                  k.onCameraBefore ? 0 : 1);
        ASSERT_TRUE(runUntil([&] { return c.phase() == Phase::ended; }));
        EXPECT_EQ(beats().back()["outcome"], k.skip ? "skipped" : "done");
        events->events.clear();
    }
}

TEST_F(PracticeCallTest, LinesThatOverlapVudasCaptionsAreDroppedAndOthersTaken) {
    struct Case {
        const char* name;
        double fromWindow;  // seconds from the window's start (negative) or end (positive)
        bool fromEnd;
        agent::Speaker speaker;
        bool taken;
    };
    const Case cases[] = {
        {"0.2 s before the caption began", -0.2, false, agent::Speaker::you, false},
        {"0.3 s after it ended", 0.3, true, agent::Speaker::you, false},
        {"0.5 s after it ended", 0.5, true, agent::Speaker::you, true},
        {"0.5 s after it ended, from the far side", 0.5, true, agent::Speaker::them, false},
    };
    makeApp();
    writeCues();
    writeCaptions("talk", "WEBVTT\n\n00:01.000 --> 00:02.000\nTell me about your next call.\n");
    const std::vector<Script::Step> steps{clipStep(Beat::talk, "talk"), waitStep(Beat::talk, Wait::speak)};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        call.reset();
        PracticeCallModel& c = makeCall(ownCueID, steps);
        player->lengths["talk"] = 3;
        // The session's clock reads 50 s now.
        const Clock::WallTime markWall = clock.now();
        listening->mark = model::ClockMark{50, clock.uptime()};
        c.start(false);
        ASSERT_TRUE(runUntil([&] { return c.waiting() == Wait::speak; }));
        ASSERT_EQ(c.vudaWindows().size(), 1u);
        const auto [from, to] = c.vudaWindows().front();
        EXPECT_NEAR(std::chrono::duration<double>(to - from).count(), 1.0, 0.05);
        run(1);  // the transcriber sends the line a while after it began
        const Clock::WallTime began = (k.fromEnd ? to : from) + secs(k.fromWindow);
        c.heard(line("l1", 50 + std::chrono::duration<double>(began - markWall).count(), "Friday", k.speaker));
        EXPECT_EQ(c.heardText(), k.taken ? "Friday" : "");
        c.end();
    }
}

TEST_F(PracticeCallTest, TwoLinesAreJoinedAndTheWaitEndsOnceTheLastLineOrRevisionIsQuiet) {
    makeApp();
    writeCues();
    const std::vector<Script::Step> steps{waitStep(Beat::talk, Wait::speak, "Answer Vuda."),
                                          clipStep(Beat::close, "after")};
    PracticeCallModel& c = makeCall(ownCueID, steps);
    player->lengths["after"] = 1;
    Clock::WallTime changedAt;
    platform::Subscription watch = c.heardText.subscribe([&](const std::string&) { changedAt = clock.now(); });
    c.start(false);
    ASSERT_TRUE(runUntil([&] { return c.waiting() == Wait::speak; }));
    EXPECT_TRUE(c.cannotHear()) << "listening is off";
    listening->status.set(model::ListeningSession::Status::starting());
    run(0.11);
    EXPECT_FALSE(c.cannotHear());
    run(5);
    EXPECT_EQ(c.waiting(), Wait::speak) << "no answer, no end";

    listening->store->append(line("l1", 10, "I have a call"));
    c.heard(line("l1", 10, "I have a call"));
    run(1);
    listening->store->append(line("l2", 11, "on Friday"));
    c.heard(line("l2", 11, "on Friday"));
    EXPECT_EQ(c.heardText(), "I have a call on Friday");
    run(1.3);
    EXPECT_EQ(c.waiting(), Wait::speak);
    listening->store->revise("l1", std::string("I have a big call"), std::nullopt);
    ASSERT_TRUE(runUntil([&] { return c.heardText() == "I have a big call on Friday"; }, 0.11));
    const Clock::WallTime revised = changedAt;
    run(1.3);
    EXPECT_EQ(c.waiting(), Wait::speak);
    ASSERT_TRUE(runUntil([&] { return !c.waiting(); }, 0.2));
    const double quiet = std::chrono::duration<double>(clock.now() - revised).count();
    EXPECT_GE(quiet, 1.4);
    EXPECT_LE(quiet, 1.52);
    EXPECT_FALSE(c.cannotHear());
    EXPECT_EQ(c.heardText(), "I have a big call on Friday") << "the answer stays after the wait";
    ASSERT_TRUE(runUntil([&] { return c.phase() == Phase::ended; }));
    EXPECT_EQ(beats().front()["outcome"], "done");
}

TEST_F(PracticeCallTest, AMoveHappensWhenItsPhraseIsSaidOrElseAtTheClipsEndAndOnce) {
    struct Case {
        const char* name;
        std::string clip;
        Script::Move move;
        double at;  // clip time of the move
    };
    const std::string movedCoach = "Look at your agenda. It moved to Intros on its own: dorediz follows the call.";
    const Case cases[] = {
        {"the phrase said mid-clip", "vuda-2-intros", Script::Move{Script::Item::intros(), "quick intros", movedCoach},
         3.2},
        {"no phrase", "vuda-3-ask", Script::Move{Script::Item::firstCue(), std::nullopt, std::nullopt}, -1},
        {"a phrase the captions lack", "vuda-2-intros",
         Script::Move{Script::Item::intros(), "nowhere said", std::nullopt}, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        call.reset();
        model.reset();
        model::testing::drainEvents();
        fs::remove_all(root / "workspace");
        makeApp();
        writeCues();
        PracticeCallModel& c = makeCall(
            ownCueID, std::vector<Script::Step>{clipStep(Beat::intros, k.clip, "c", std::nullopt, k.move)}, bundled());
        bundledLengths();
        const double length = player->lengths[k.clip];
        const std::string before = agendaData();
        c.start(false);
        ASSERT_TRUE(runUntil([&] { return !clipsPlayed().empty(); }));
        const Clock::WallTime clipStart = clock.now();
        ASSERT_TRUE(runUntil([&] { return agendaData() != before; }, length + 1));
        const double at = std::chrono::duration<double>(clock.now() - clipStart).count();
        EXPECT_NEAR(at, k.at < 0 ? length : k.at, 0.06);
        if (k.move.coach) {
            EXPECT_EQ(c.coach(), *k.move.coach);
            EXPECT_EQ(c.look(), Look::camera);
            EXPECT_EQ(c.caption(), "Good. Let's start with quick intros.");
        }
        ASSERT_TRUE(runUntil([&] { return c.phase() == Phase::ended; }));
        int moves = 0;
        for (const std::string& entry : entryTexts()) {
            moves += entry.find("(practice call)") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(moves, 1);
    }
}

TEST_F(PracticeCallTest, CaptionsAdvanceWithTheClipAndStayAShortWhileAfterASentence) {
    makeApp();
    writeCues();
    PracticeCallModel& c = makeCall(ownCueID, std::vector<Script::Step>{clipStep(Beat::intros, "vuda-2-intros", "c")},
                                    bundled());
    bundledLengths();
    player->lengths["vuda-2-intros"] = 12;  // silence after the last sentence
    c.start(false);
    ASSERT_TRUE(runUntil([&] { return !clipsPlayed().empty(); }));
    struct Seen {
        double at;
        const char* caption;
        bool speaking;
    };
    // Captions: 0.3–3.2, 3.4–6.4, 6.6–9.0 of the clip's time.
    const Seen seen[] = {
        {0.2, "", false},
        {0.5, "Good.", true},
        {3.1, "Good. Let's start with quick intros.", true},
        {3.3, "Good. Let's start with quick intros.", false},
        {3.5, "I'm", true},
        {9.3, "And you're here to try your first one.", false},
        {9.85, "And you're here to try your first one.", false},
        {9.95, "", false},
    };
    double now = 0;
    for (const Seen& s : seen) {
        SCOPED_TRACE(s.at);
        run(s.at - now - 0.001);
        now = s.at;
        EXPECT_EQ(c.caption(), s.caption);
        EXPECT_EQ(c.vudaSpeaking(), s.speaking);
    }
}

TEST_F(PracticeCallTest, EachClipReportsAtMostOneMediaFailure) {
    struct Case {
        const char* name;
        std::function<void(ScriptedPlayer&)> fault;
        const char* reason;
        int seconds;
    };
    const Case cases[] = {
        {"a missing clip", [](ScriptedPlayer& p) { p.lengths.erase("c"); }, "load", 0},
        {"a failure midway, then a failed item that stalls",
         [](ScriptedPlayer& p) {
             p.failing = true;
             p.failAt = 0.2;
             p.stallAt = 0.3;
         },
         "play", 0},
        {"an item that fails before it plays", [](ScriptedPlayer& p) { p.failedItem = true; }, "load", 0},
        {"a clip that stops moving", [](ScriptedPlayer& p) { p.stallAt = 1.0; }, "stalled", 6},
    };
    makeApp();
    writeCues();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        call.reset();
        events->events.clear();
        PracticeCallModel& c = makeCall(ownCueID, std::vector<Script::Step>{clipStep(Beat::intros, "c")});
        player->lengths["c"] = 10;
        k.fault(*player);
        c.start(false);
        ASSERT_TRUE(runUntil([&] { return c.phase() == Phase::ended; }, 20));
        ASSERT_EQ(failures().size(), 1u);
        EXPECT_EQ(failures()[0]["beat"], "intros");
        EXPECT_EQ(failures()[0]["reason"], k.reason);
        EXPECT_EQ(failures()[0]["seconds"], k.seconds);
    }
}

TEST_F(PracticeCallTest, EndingMidClipStopsEverythingAndReportsNothing) {
    makeApp();
    writeCues();
    PracticeCallModel& c = makeCall(ownCueID, std::vector<Script::Step>{clipStep(Beat::intros, "vuda-2-intros", "c"),
                                                                        clipStep(Beat::showCue, "vuda-3-ask")},
                                    bundled());
    bundledLengths();
    player->stallAt = 0.5;  // a stall that would be reported 5 s on
    int finished = 0;
    c.onFinished = [&] { ++finished; };
    c.start(true);
    EXPECT_EQ(model->practiceCall(), &c);
    ASSERT_TRUE(runUntil([&] { return !clipsPlayed().empty(); }));
    run(1);
    EXPECT_EQ(c.look(), Look::camera);
    EXPECT_TRUE(c.vudaSpeaking());
    c.end();
    EXPECT_EQ(player->calls.back(), "stop");
    EXPECT_EQ(c.look(), std::nullopt);
    EXPECT_EQ(c.phase(), Phase::live);
    EXPECT_EQ(model->practiceCall(), nullptr);
    const std::vector<std::string> calls = player->calls;
    run(30);
    EXPECT_EQ(player->calls, calls);
    EXPECT_EQ(c.phase(), Phase::live);
    EXPECT_TRUE(beats().empty());
    EXPECT_TRUE(failures().empty());
    EXPECT_EQ(finished, 0);
}

TEST_F(PracticeCallTest, APassingPointerClearsAfterAWhileAndAMissingCaptionFileIsLogged) {
    makeApp();
    writeCues();
    PracticeCallModel& c = makeCall(ownCueID, std::vector<Script::Step>{clipStep(Beat::intros, "silent", "c")});
    player->lengths["silent"] = 5;
    c.start(false);
    ASSERT_TRUE(runUntil([&] { return c.look() == Look::camera; }));
    run(3.4);
    EXPECT_EQ(c.look(), Look::camera);
    run(0.2);
    EXPECT_EQ(c.look(), std::nullopt);
    ASSERT_TRUE(runUntil([&] { return c.phase() == Phase::ended; }));
    EXPECT_NE(std::find(logLines.begin(), logLines.end(),
                        "PracticeCallModel: silent.vtt is not bundled; Vuda says nothing in that clip"),
              logLines.end());
    EXPECT_TRUE(c.vudaWindows().empty());
}

TEST_F(PracticeCallTest, AnOversizedCaptionFileCountsAsNoCaptions) {
    makeApp();
    writeCues();
    // 4 MiB of one caption block repeated: read no further than the limit, and not parsed.
    std::string huge = "WEBVTT\n\n";
    while (huge.size() < (4u << 20)) {
        huge += "00:00.100 --> 00:00.900\nVuda says a word.\n\n";
    }
    writeCaptions("huge", huge);
    PracticeCallModel& c = makeCall(ownCueID, std::vector<Script::Step>{clipStep(Beat::intros, "huge")});
    player->lengths["huge"] = 1;
    c.start(false);
    ASSERT_TRUE(runUntil([&] { return c.phase() == Phase::ended; }));
    EXPECT_TRUE(c.vudaWindows().empty());
    EXPECT_NE(std::find(logLines.begin(), logLines.end(),
                        "PracticeCallModel: huge.vtt is not bundled; Vuda says nothing in that clip"),
              logLines.end());
}

}  // namespace
}  // namespace dorediz::practice::testing
