#include <gtest/gtest.h>

#include <fmt/format.h>

#include "DoredizCore/Channels/OverlayMonitor.h"
#include "dorediz/Calls/tests/CallRecorderTesting.h"
#include "platform/runtime/tests/TaskOutcome.h"

namespace dorediz::calls::testing {
namespace {

namespace fs = std::filesystem;

TEST_F(RecorderTest, RecordingIsOnOnlyForTheInternalAccountThatChoseIt) {
    struct Case {
        const char* name;
        bool internal;
        std::optional<std::string> chosen;
        std::optional<std::string> uid;
        bool on;
    };
    const Case cases[] = {
        {"internal, chosen by this account", true, "u1", "u1", true},
        {"not internal, chosen by this account", false, "u1", "u1", false},
        {"internal, chosen by another account", true, "u2", "u1", false},
        {"internal, never chosen", true, std::nullopt, "u1", false},
        {"internal, nobody signed in", true, "u1", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults_.set(CallRecorder::internalKey, c.internal);
        if (c.chosen) {
            defaults_.set(CallRecorder::accountKey, *c.chosen);
        } else {
            defaults_.remove(CallRecorder::accountKey);
        }
        recorder_->accountChanged(c.uid);
        EXPECT_EQ(recorder_->isOn(), c.on);
    }
}

TEST_F(RecorderTest, TurningChangesNothingForAnAccountThatIsNotInternal) {
    defaults_.set(CallRecorder::internalKey, false);
    defaults_.set(CallRecorder::accountKey, "u1");
    recorder_->accountChanged("u1");
    recorder_->turn(false);
    EXPECT_EQ(defaults_.getString(CallRecorder::accountKey), "u1");
    recorder_->turn(true);
    EXPECT_FALSE(recorder_->isOn());

    defaults_.set(CallRecorder::internalKey, true);
    recorder_->turn(false);
    EXPECT_FALSE(defaults_.contains(CallRecorder::accountKey));
    recorder_->turn(true);
    EXPECT_EQ(defaults_.getString(CallRecorder::accountKey), "u1");
    EXPECT_TRUE(recorder_->isOn());
}

TEST_F(RecorderTest, ACallStartOpensARecordWithTheCallsDescription) {
    switchOn();
    const fs::path record = start();
    ASSERT_TRUE(fs::is_directory(record / "video"));
    EXPECT_EQ(record.parent_path(), root_);
    const JSONValue info = callJSON(record);
    EXPECT_EQ(*info.stringMember("app"), "zoom");
    EXPECT_EQ(*info.stringMember("appName"), "Zoom");
    // The clean video is asked for, and the feed's monitor.
    EXPECT_TRUE(leaseUntil());
    EXPECT_TRUE(core::OverlayMonitor::requestedInterval(core::OverlayMonitor::directoryURL(channel_)));
}

TEST_F(RecorderTest, ACallStartWhileOffOnlyClosesAnOpenRecord) {
    recorder_->callStarted(model::Properties::object(), model::Properties::array());
    EXPECT_FALSE(recorder_->isRecording());
    EXPECT_FALSE(fs::exists(root_));
}

TEST_F(RecorderTest, SignOutWhileRecordingFinishesTheRecordWithAnEmptyOutcome) {
    switchOn();
    const fs::path record = start();
    advance(3s);
    recorder_->accountChanged(std::nullopt);
    EXPECT_FALSE(recorder_->isOn());
    EXPECT_FALSE(recorder_->isRecording());
    recorder_->flushFinishedRecord();
    const JSONValue info = callJSON(record);
    EXPECT_TRUE(info.member("endedAt"));
    EXPECT_EQ(number(info, "seconds"), 3);
    EXPECT_FALSE(info.member("real"));
    EXPECT_EQ(types(record).back(), "end");
    EXPECT_FALSE(leaseUntil()) << "the lease is withdrawn";
}

TEST_F(RecorderTest, ASecondCallStartFinishesTheFirstRecordFirst) {
    switchOn();
    const fs::path first = start();
    advance(1s);
    const fs::path second = start();
    ASSERT_NE(first, second);
    recorder_->flushFinishedRecord();
    EXPECT_TRUE(callJSON(first).member("endedAt"));
    EXPECT_FALSE(callJSON(second).member("endedAt"));
    recorder_->finish(model::Properties{{"real", true}, {"lines", 4}});
    recorder_->flushFinishedRecord();
    EXPECT_EQ(*callJSON(second).member("real"), JSONValue(true));
    EXPECT_EQ(number(callJSON(second), "lines"), 4);
}

TEST_F(RecorderTest, OnlyNewEntriesBecomeChatAndABurstWritesItsLastFifty) {
    switchOn();
    model::Properties entries = model::Properties::array();
    entries.push_back(entry("old-1", "2026-01-01T00:00:00Z"));
    entries.push_back(entry("old-2", "2026-01-01T00:00:00Z"));
    const fs::path record = start(entries);
    advance(10s);
    // 60 new entries between two ticks, the last one naming a cue; the old ones still there.
    for (int i = 0; i < 60; ++i) {
        model::Properties line = entry(fmt::format("new-{}", i), "2026-01-01T00:00:08Z", fmt::format("line {}", i));
        if (i == 59) {
            line["cueID"] = "c1";
            line["kind"] = "agent";
            line["source"] = "watcher";
        }
        entries.push_back(line);
    }
    tick({}, entries);
    tick({}, entries);
    settle();
    const std::vector<JSONValue> chat = events(record, "chat");
    ASSERT_EQ(chat.size(), 50u);
    EXPECT_EQ(*chat.front().stringMember("text"), "line 10");
    EXPECT_EQ(*chat.back().stringMember("text"), "line 59");
    EXPECT_EQ(*chat.back().stringMember("cue"), "c1");
    EXPECT_EQ(*chat.back().stringMember("kind"), "agent");
    EXPECT_EQ(*chat.back().stringMember("source"), "watcher");
    EXPECT_FALSE(chat.front().member("cue"));
    // Stamped at the entry's own time: 8 s after the start, not at the tick's 10 s.
    EXPECT_EQ(number(chat.back(), "t"), 8);
}

TEST_F(RecorderTest, MalformedEntriesAndAnOversizedPageAreSkipped) {
    switchOn();
    const fs::path record = start();
    model::Properties entries = model::Properties::array();
    entries.push_back(42);
    entries.push_back(model::Properties{{"text", "no id"}});
    entries.push_back(model::Properties{{"id", 7}, {"text", "a number for an id"}});
    model::Properties odd{{"id", "odd"}, {"kind", 3}, {"text", nullptr}, {"at", "yesterday"}};
    entries.push_back(odd);
    tick({}, entries);
    // A page manifest past the record's document limit is not read at all.
    {
        std::ofstream big(page_ / "cues.json", std::ios::binary);
        const std::string chunk(1 << 20, ' ');
        big << "{\"cues\":[]";
        for (std::size_t written = 0; written <= agent::CallRecord::maxDocumentBytes; written += chunk.size()) {
            big << chunk;
        }
        big << "}";
    }
    recorder_->composed();
    settle();
    const std::vector<JSONValue> chat = events(record, "chat");
    ASSERT_EQ(chat.size(), 1u);
    EXPECT_EQ(*chat[0].stringMember("text"), "");
    EXPECT_FALSE(chat[0].member("kind"));
    EXPECT_EQ(number(chat[0], "t"), 0) << "an unreadable time counts as now";
    EXPECT_TRUE(events(record, "canvas").empty());
    EXPECT_FALSE(recorder_->pictureWaiting());
}

TEST_F(RecorderTest, CameraFactsAreWrittenAtTheFirstTickAndOnEachChange) {
    switchOn();
    const fs::path record = start();
    model::CallRecorder::Camera camera{true, "full", "none", true, "1280x720"};
    tick(camera);
    advance(1s);
    tick(camera);
    camera.format.reset();
    advance(1s);
    tick(camera);
    settle();
    const std::vector<JSONValue> written = events(record, "camera");
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], JSONValue::parse(R"({"type":"camera","t":0,"cues_shown":true,"layout":"full",
        "background":"none","streaming":true,"format":"1280x720"})"));
    EXPECT_FALSE(written[1].member("format"));
    EXPECT_EQ(number(written[1], "t"), 2);
}

TEST_F(RecorderTest, EachCanvasStateGetsItsPictureTwoSecondsAfterItSettles) {
    switchOn();
    const fs::path record = start();
    writePage("a");
    recorder_->composed();
    settle();
    ASSERT_TRUE(recorder_->pictureWaiting());
    advance(1s);
    writePage("b");
    recorder_->composed();
    settle();
    // The first state's picture is taken as the second arrives.
    std::vector<JSONValue> shown = events(record, "shown");
    ASSERT_EQ(shown.size(), 1u);
    const std::vector<JSONValue> canvas = events(record, "canvas");
    ASSERT_EQ(canvas.size(), 2u);
    EXPECT_EQ(*shown[0].stringMember("state"), *canvas[0].stringMember("state"));
    EXPECT_EQ(number(shown[0], "t"), 1);
    EXPECT_TRUE(fs::exists(record / "shown" / "0001.png"));
    advance(1900ms);
    EXPECT_EQ(events(record, "shown").size(), 1u);
    advance(100ms);
    shown = events(record, "shown");
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(*shown[1].stringMember("state"), *canvas[1].stringMember("state"));
    EXPECT_EQ(number(shown[1], "t"), 3);
    EXPECT_TRUE(fs::exists(record / "shown" / "0002.png"));
}

TEST_F(RecorderTest, AStateWhilePausedWaitsForTheCallToResume) {
    switchOn();
    const fs::path record = start();
    recorder_->callEnded();
    writePage("a");
    recorder_->composed();
    settle();
    EXPECT_FALSE(recorder_->pictureWaiting());
    advance(5s);
    EXPECT_TRUE(events(record, "shown").empty());
    recorder_->callResumed();
    EXPECT_TRUE(recorder_->pictureWaiting());
    advance(2s);
    const std::vector<JSONValue> shown = events(record, "shown");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(number(shown[0], "t"), 7);
}

TEST_F(RecorderTest, AnEndedAndResumedCallStaysOneRecordWithNoVideoInBetween) {
    switchOn();
    const fs::path record = start();
    const fs::path monitor = core::OverlayMonitor::directoryURL(channel_);
    advance(2s);
    recorder_->callEnded();
    EXPECT_TRUE(recorder_->isRecording());
    EXPECT_FALSE(leaseUntil());
    EXPECT_FALSE(core::OverlayMonitor::requestedInterval(monitor));
    for (int i = 0; i < 8; ++i) {
        advance(1s);
        tick();
    }
    EXPECT_FALSE(leaseUntil()) << "no renewal while paused";
    recorder_->callResumed();
    EXPECT_TRUE(leaseUntil());
    EXPECT_TRUE(core::OverlayMonitor::requestedInterval(monitor));
    recorder_->finish(model::Properties::object());
    recorder_->flushFinishedRecord();
    std::vector<std::string> marks;
    for (const std::string& type : types(record)) {
        if (type != "camera") {
            marks.push_back(type);
        }
    }
    EXPECT_EQ(marks, (std::vector<std::string>{"paused", "resumed", "end"}));
    // Ticks while paused still write the camera facts.
    EXPECT_EQ(events(record, "camera").size(), 1u);
}

TEST_F(RecorderTest, TheLeaseIsRenewedAtMostOnceEveryFiveSeconds) {
    switchOn();
    start();
    const double startedAt = std::chrono::duration<double>(clock_.now().time_since_epoch()).count();
    std::vector<double> renewals;
    for (int second = 0; second <= 12; ++second) {
        tick();
        const double until = leaseUntil().value_or(0);
        if (renewals.empty() || renewals.back() != until) {
            renewals.push_back(until);
        }
        advance(1s);
    }
    EXPECT_EQ(renewals, (std::vector<double>{startedAt + 15, startedAt + 20, startedAt + 25}));
}

TEST_F(RecorderTest, ASessionIsNotedOnceAndClockedAtOnceThenEveryTenSeconds) {
    switchOn();
    const fs::path record = start();
    listening_.store = std::make_shared<agent::TranscriptStore>();
    listening_.folder = folder_ / "sessions" / "2026-01-01T00-00-00Z-S1";
    listening_.running = model::TranscriptionEngine::local;
    listening_.mark = model::ClockMark{2.0, clock_.uptime()};
    for (int second = 0; second < 21; ++second) {
        tick();
        advance(1s);
    }
    // A new session is clocked at once.
    auto second = std::make_shared<agent::TranscriptStore>();
    listening_.store = second;
    listening_.running.reset();
    listening_.mark = model::ClockMark{0.5, clock_.uptime() - 250ms};
    tick();
    settle();
    const std::vector<JSONValue> audio = events(record, "audio");
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_EQ(*audio[0].stringMember("folder"), "2026-01-01T00-00-00Z-S1");
    EXPECT_EQ(*audio[0].stringMember("engine"), "local");
    EXPECT_EQ(*audio[1].stringMember("engine"), "cloud");
    const std::vector<JSONValue> clocks = events(record, "clock");
    ASSERT_EQ(clocks.size(), 4u);
    const double times[] = {0, 10, 20, 21};
    const double seconds[] = {2, 12, 22, 0.75};
    for (std::size_t i = 0; i < clocks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(number(clocks[i], "t"), times[i]);
        EXPECT_EQ(number(clocks[i], "seconds"), seconds[i]);
    }
    EXPECT_EQ(*clocks[3].stringMember("session"), second->id());
}

TEST_F(RecorderTest, ASessionClosingGoesToItsRecordOrIsDeletedForADiscardedCall) {
    switchOn();
    const fs::path kept = start();
    listening_.store = std::make_shared<agent::TranscriptStore>();
    const std::string firstSession = listening_.store->id();
    const fs::path firstFolder = folder_ / "sessions" / "one";
    fs::create_directories(firstFolder);
    std::ofstream(firstFolder / "transcript.jsonl") << "";
    listening_.folder = firstFolder;
    tick();
    recorder_->finish(model::Properties::object());
    // The session closes after its call ended: still that call's.
    EXPECT_TRUE(recorder_->sessionClosed(firstSession, firstFolder));
    EXPECT_TRUE(fs::is_directory(kept / "audio" / "1"));
    EXPECT_FALSE(fs::exists(firstFolder));

    const fs::path discarded = start();
    listening_.store = std::make_shared<agent::TranscriptStore>();
    const std::string secondSession = listening_.store->id();
    const fs::path secondFolder = folder_ / "sessions" / "two";
    fs::create_directories(secondFolder);
    listening_.folder = secondFolder;
    tick();
    recorder_->discard();
    EXPECT_FALSE(recorder_->isRecording());
    EXPECT_FALSE(fs::exists(discarded));
    EXPECT_TRUE(recorder_->sessionClosed(secondSession, secondFolder));
    EXPECT_FALSE(fs::exists(secondFolder));
    EXPECT_FALSE(recorder_->sessionClosed("unknown", secondFolder));
}

TEST_F(RecorderTest, KeptCountsCallFoldersAndIsEmptyWithoutACallsFolder) {
    auto none = platform::testing::finish(recorder_->kept());
    ASSERT_TRUE(none->value);
    EXPECT_EQ(*none->value, (model::CallRecorder::Kept{0, 0}));
    switchOn();
    start();
    recorder_->finish(model::Properties::object());
    recorder_->flushFinishedRecord();
    auto one = platform::testing::finish(recorder_->kept());
    ASSERT_TRUE(one->value);
    EXPECT_EQ(one->value->calls, 1);
    EXPECT_GT(one->value->bytes, 0);
}

TEST_F(RecorderTest, ShowingTheFolderMakesItFirst) {
    recorder_->showInFolder();
    EXPECT_TRUE(fs::is_directory(root_));
    EXPECT_EQ(shown_, std::vector<fs::path>{root_});
}

TEST_F(RecorderTest, QuitFinishesTheOpenRecordAndWaitsForItsWrites) {
    switchOn();
    const fs::path record = start();
    recorder_->note("turn", model::Properties{{"n", 1}}, agent::CallRecord::uptime(clock_));
    recorder_->finishForQuit();
    EXPECT_FALSE(recorder_->isRecording());
    EXPECT_TRUE(callJSON(record).member("endedAt"));
    EXPECT_EQ(types(record).back(), "end");
}

}  // namespace
}  // namespace dorediz::calls::testing
