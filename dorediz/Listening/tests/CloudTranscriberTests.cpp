#include <gtest/gtest.h>

#include <cmath>

#include "DoredizAgent/Workspace/Workspace.h"
#include "DoredizCore/Listening/MuseKeywords.h"
#include "dorediz/Listening/tests/CloudTranscriberTesting.h"
#include "dorediz/Listening/tests/ListeningFiles.h"
#include "tools/speech-standin/Recogniser.h"

namespace dorediz::listening::testing {
namespace {

using platform::testing::finish;

constexpr const char* lostPrefix = "Cloud transcription lost its connection (";

TEST_F(CloudTranscriberTest, TheHandshakeCarriesTheCredentialFormatModeAndNoKeywordsWithoutCues) {
    started();
    const auto seen = waitForHandshake(0);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->path, "/v1/asr/realtime");
    EXPECT_EQ(seen->token, "Bearer muse-access");
    EXPECT_EQ(seen->encoding, "PCM_16KHZ");
    EXPECT_EQ(seen->model, "muse-voice-transcribe-1.0");
    EXPECT_EQ(seen->mode, "DIARIZATION");
    EXPECT_EQ(seen->partialMode, "CUMULATIVE");
    EXPECT_FALSE(seen->keywords);
    EXPECT_EQ(troubles, (std::vector<std::optional<std::string>>{std::nullopt}));
    // The token stays out of what the service's log shows.
    for (const std::string& line : speech.events()) {
        EXPECT_EQ(line.find("muse-access"), std::string::npos) << line;
    }
}

TEST_F(CloudTranscriberTest, AServiceWhoseCertificateNobodyVouchesForIsNeverSentTheHandshake) {
    SpeechStandin stranger;  // its authority is not trusted here
    ListeningCredential credential{"muse-access", QUrl(QString::fromStdString(stranger.url())), "m"};
    CloudTranscriber t(credential, core::MuseMode::diarization, clock, workspace);
    const auto outcome = finish(t.start());
    ASSERT_TRUE(outcome->error);
    EXPECT_FALSE(outcome->errorAs<CloudTranscriberError>()) << outcome->errorText();
    linger();
    for (const auto& connection : stranger.connections()) {
        EXPECT_FALSE(connection.handshakeSeen);
    }
}

TEST_F(CloudTranscriberTest, KeywordsComeFromCuesOnCameraThenOtherLiveCues) {
    const agent::Workspace store(workspace);
    store.prepare();
    const auto at = clock.now();
    const auto add = [&](const std::string& id, const std::string& name, std::optional<std::string> task,
                         const agent::JSONValue& data, const std::string& html, bool onCamera, int order) {
        agent::CueRecord record(id, name, name, 0, 0, true, std::nullopt, std::move(task),
                                at + std::chrono::seconds(order), at + std::chrono::seconds(order));
        store.writeCue(record, html, data);
        store.setOnCamera(id, onCamera);
    };
    agent::JSONValue::Object data;
    data["b"] = agent::JSONValue("Zanzibar");
    data["a"] = agent::JSONValue(agent::JSONValue::Array{agent::JSONValue("QuantumLeap"), agent::JSONValue(3)});
    add("c-live", "Roadmap", std::string("track the roadmap"), agent::JSONValue(data), "<p>the OKR list</p>", false, 1);
    add("c-shown", "Pricing", std::nullopt, agent::JSONValue(agent::JSONValue::Object{}), "<p>ask about the SaaS tier</p>", true, 2);
    add("c-idle", "Hidden", std::nullopt, agent::JSONValue(agent::JSONValue::Object{}), "<p>NeverSeen</p>", false, 3);

    const std::vector<std::string> hints = CloudTranscriber::cueKeywords(workspace);
    const std::vector<std::string> expected = core::MuseKeywords::pick(
        {"Pricing", core::MuseKeywords::plainText("<p>ask about the SaaS tier</p>"), "Roadmap", "QuantumLeap",
         "Zanzibar", core::MuseKeywords::plainText("<p>the OKR list</p>")});
    EXPECT_EQ(hints, expected);
    EXPECT_EQ(std::find(hints.begin(), hints.end(), "NeverSeen"), hints.end());

    started();
    const auto seen = waitForHandshake(0);
    ASSERT_TRUE(seen);
    ASSERT_TRUE(seen->keywords);
    EXPECT_EQ(*seen->keywords, expected);
}

TEST_F(CloudTranscriberTest, AHandshakeAnsweredOtherwiseThanWithASessionFailsTheStart) {
    const struct {
        Reply reply;
        const char* text;
    } cases[] = {
        {{Reply::Kind::error, "quota exhausted"}, "Cloud transcription refused the session: quota exhausted"},
        {{Reply::Kind::other, R"({"type":"speechStart","turnId":"t"})"},
         "Cloud transcription refused the session: unexpected handshake reply"},
        {{Reply::Kind::other, "not json at all"}, "Cloud transcription refused the session: unexpected handshake reply"},
    };
    std::size_t index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        speech.replyNext({c.reply});
        CloudTranscriber& t = make();
        const auto outcome = finish(t.start());
        EXPECT_EQ(outcome->errorText(), c.text);
        const auto closed = waitForConnection(index, [](const auto& s) { return s.clientCloseCode.has_value(); });
        ASSERT_TRUE(closed);
        EXPECT_EQ(*closed->clientCloseCode, 1000);
        ++index;
    }
}

TEST_F(CloudTranscriberTest, NoWholeReplyWithinTenSecondsTimesOutAndClosesWith1000) {
    // A reply trickled one byte a second, and none at all.
    const Reply::Kind replies[] = {Reply::Kind::trickle, Reply::Kind::silence};
    std::size_t index = 0;
    for (const Reply::Kind reply : replies) {
        SCOPED_TRACE(index);
        speech.replyNext({{reply, {}}});
        CloudTranscriber& t = make();
        const auto outcome = launchVoid(t.start());
        ASSERT_TRUE(waitForHandshake(index));
        clock.advance(9s);
        linger();
        EXPECT_FALSE(outcome->done);
        clock.advance(1s);
        ASSERT_TRUE(spinUntil([&] { return outcome->done; }));
        EXPECT_EQ(outcome->errorText(), "Cloud transcription did not answer in time.");
        const auto closed = waitForConnection(index, [](const auto& s) { return s.clientCloseCode.has_value(); });
        ASSERT_TRUE(closed);
        EXPECT_EQ(*closed->clientCloseCode, 1000);
        ++index;
    }
}

TEST_F(CloudTranscriberTest, AClosedConnectionReportsItsCodeAndReasonAndReconnectsAfterOneSecond) {
    started();
    speech.closeNow(0, 1011, "internal hiccup");
    ASSERT_TRUE(waitForError(std::string(lostPrefix) + "close 1011: internal hiccup); reconnecting."));
    ASSERT_TRUE(spinUntil([&] { return troubles.size() >= 2; }));
    EXPECT_EQ(troubles[1], std::optional<std::string>("Cloud transcription reconnecting\u2026"));
    // The wait is set once the close has been handled, which may be a turn after the report.
    ASSERT_TRUE(spinUntil([&] { return nextWait() > 0; }));
    EXPECT_DOUBLE_EQ(nextWait(), 1.0);
    clock.advance(999ms);
    linger();
    EXPECT_EQ(speech.connectionCount(), 1u);
    clock.advance(1ms);
    ASSERT_TRUE(waitForError("Cloud transcription reconnected."));
    EXPECT_TRUE(waitForHandshake(1));
    ASSERT_TRUE(spinUntil([&] { return troubles.size() >= 3; }));
    EXPECT_EQ(troubles[2], std::nullopt);
}

TEST_F(CloudTranscriberTest, TheLostConnectionsReasonNamesTheCloseCodeOrElseTheSocketsError) {
    const struct {
        int code;  // 0: dropped without a close frame
        const char* reason;
        const char* expected;  // none: the socket's error text
    } cases[] = {
        {1011, "internal hiccup", "close 1011: internal hiccup"},
        {1000, "", "close 1000"},
        {4001, "", "close 4001"},
        {0, "", nullptr},
    };
    std::size_t index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        errors.clear();
        make();
        ASSERT_TRUE(finish(transcriber->start())->value);
        if (c.code == 0) {
            speech.dropNow(index);
        } else {
            speech.closeNow(index, c.code, c.reason);
        }
        ASSERT_TRUE(spinUntil([&] { return !errors.empty(); }));
        if (c.expected) {
            EXPECT_EQ(errors[0], std::string(lostPrefix) + c.expected + "); reconnecting.");
        } else {
            EXPECT_EQ(errors[0].rfind(lostPrefix, 0), 0u) << errors[0];
            EXPECT_EQ(errors[0].find("close "), std::string::npos) << errors[0];
            EXPECT_EQ(errors[0].find("(); "), std::string::npos) << errors[0];
        }
        ++index;
    }
}

TEST_F(CloudTranscriberTest, FailedReconnectsBackOffToThirtySecondsAndStartOverAfterASuccess) {
    started();
    speech.replyNext(std::vector<Reply>(6, Reply{Reply::Kind::error, "busy"}));
    speech.closeNow(0, 1011, "bye");
    ASSERT_TRUE(spinUntil([&] { return !errors.empty(); }));
    const std::string failed = "Cloud transcription reconnect failed: Cloud transcription refused the session: busy";
    const double waits[] = {1, 2, 4, 8, 16, 30, 30};
    for (std::size_t i = 0; i < std::size(waits); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(spinUntil([&] { return count(failed) == i && nextWait() > 0; }));
        EXPECT_DOUBLE_EQ(nextWait(), waits[i]);
        clock.advance(std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(waits[i])));
        if (i + 1 < std::size(waits)) {
            ASSERT_TRUE(spinUntil([&] { return count(failed) == i + 1; }));
        }
    }
    ASSERT_TRUE(waitForError("Cloud transcription reconnected."));
    speech.closeNow(7, 1011, "again");
    ASSERT_TRUE(waitForError(std::string(lostPrefix) + "close 1011: again); reconnecting."));
    ASSERT_TRUE(spinUntil([&] { return nextWait() > 0; }));
    EXPECT_DOUBLE_EQ(nextWait(), 1.0);
}

TEST_F(CloudTranscriberTest, FinishDuringAReconnectWaitGivesUpWithoutAWord) {
    CloudTranscriber& t = started();
    speech.closeNow(0, 1011, "bye");
    ASSERT_TRUE(spinUntil([&] { return !errors.empty() && nextWait() > 0; }));
    ASSERT_TRUE(finish(t.finish())->value);
    clock.advance(1s);
    linger();
    EXPECT_EQ(speech.connectionCount(), 1u);
    EXPECT_EQ(errors.size(), 1u);
}

TEST_F(CloudTranscriberTest, AConnectionEndedByFinishBringsItsOpenTurnsAsFinalsAndNoReconnect) {
    speech.play(0, {sendAt(0, museMessage({{"type", "speechStart"}, {"turnId", "a"}, {"audioProcessedMs", 100}})),
                    sendAt(0, museMessage({{"type", "transcript"}, {"transcript", " good morning "}, {"final", false},
                                           {"audioProcessedMs", 900}}))});
    CloudTranscriber& t = started();
    t.feed(pcm(320));
    ASSERT_TRUE(spinUntil([&] { return !results.empty(); }));
    EXPECT_FALSE(results[0].isFinal);
    EXPECT_EQ(results[0].text, "good morning");
    ASSERT_TRUE(finish(t.finish())->value);
    ASSERT_TRUE(spinUntil([&] { return results.size() >= 2; }));
    EXPECT_TRUE(results[1].isFinal);
    EXPECT_EQ(results[1].text, "good morning");
    EXPECT_DOUBLE_EQ(results[1].start, 0.1);
    EXPECT_EQ(results[1].speaker, std::nullopt);
    linger();
    const auto all = speech.connections();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all[0].endStream);
    EXPECT_TRUE(errors.empty());
    // Audio after the end goes nowhere.
    t.feed(pcm(320));
    linger();
    EXPECT_EQ(speech.connections()[0].audioBytes, 640u);
}

TEST_F(CloudTranscriberTest, ADrainTheServiceNeverAnswersEndsAfterFiveSecondsWithClose1000) {
    speech.setCloseOnEnd(false);
    CloudTranscriber& t = started();
    const auto outcome = launchVoid(t.finish());
    ASSERT_TRUE(waitForConnection(0, [](const auto& s) { return s.endStream; }));
    ASSERT_TRUE(spinUntil([&] { return nextWait() > 0; }));
    EXPECT_DOUBLE_EQ(nextWait(), 5.0);
    EXPECT_FALSE(outcome->done);
    clock.advance(5s);
    ASSERT_TRUE(spinUntil([&] { return outcome->done; }));
    const auto closed = waitForConnection(0, [](const auto& s) { return s.clientCloseCode.has_value(); });
    ASSERT_TRUE(closed);
    EXPECT_EQ(*closed->clientCloseCode, 1000);
    EXPECT_TRUE(errors.empty());
}

TEST_F(CloudTranscriberTest, ATranscriberThatGoesEndsTheStartOrTheDrainStillWaitingOnItsConnection) {
    // Neither the handshake reply nor the service's close ever comes.
    struct Case {
        const char* name;
        bool draining;
    };
    for (const Case& c : {Case{"start", false}, Case{"finish", true}}) {
        SCOPED_TRACE(c.name);
        speech.setCloseOnEnd(false);
        std::shared_ptr<platform::testing::Outcome<bool>> outcome;
        if (c.draining) {
            CloudTranscriber& t = started();
            outcome = launchVoid(t.finish());
            ASSERT_TRUE(spinUntil([&] { return nextWait() > 0; }));
        } else {
            speech.replyNext({{Reply::Kind::silence, {}}});
            const std::size_t index = speech.connectionCount();
            outcome = launchVoid(make().start());
            ASSERT_TRUE(waitForHandshake(index));
        }
        EXPECT_FALSE(outcome->done);
        transcriber.reset();
        ASSERT_TRUE(spinUntil([&] { return outcome->done; }, 5s)) << "left waiting after its transcriber went";
        if (!c.draining) {
            EXPECT_TRUE(outcome->errorAs<platform::CancelledError>());
        }
    }
}

TEST_F(CloudTranscriberTest, BuffersOfAnotherFormatAreDroppedWithOneReport) {
    CloudTranscriber& t = started();
    const AudioFormat wrong[] = {
        {AudioFormat::Sample::int16, 48000, 1},
        {AudioFormat::Sample::int16, 16000, 2},
        {AudioFormat::Sample::float32, 16000, 1},
    };
    for (const AudioFormat& format : wrong) {
        t.feed(pcm(320, 0, format));
    }
    t.feed(pcm(0));
    ASSERT_TRUE(waitForError("Cloud transcription needs 16 kHz mono Int16 audio."));
    t.feed(pcm(320));
    ASSERT_TRUE(waitForAudio(0, 640));
    linger();
    EXPECT_EQ(count("Cloud transcription needs 16 kHz mono Int16 audio."), 1u);
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(speech.connections()[0].audioBytes, 640u);
}

TEST_F(CloudTranscriberTest, TheFirstBufferAfterTheHandshakeFollowsSilenceForTheWaitAndMovesTheClockBack) {
    speech.play(0, turnAt(0, "a", 600, 900, "hello", "spk_1"));
    CloudTranscriber& t = started();
    clock.advance(500ms);
    t.feed(pcm(320));
    t.feed(pcm(320));
    const auto seen = waitForAudio(0, 16000 + 1280);
    ASSERT_TRUE(seen);
    ASSERT_EQ(seen->audioMessages.size(), 3u);
    EXPECT_EQ(seen->audioMessages[0], std::make_pair(std::size_t{16000}, true));
    EXPECT_EQ(seen->audioMessages[1], std::make_pair(std::size_t{640}, false));
    EXPECT_EQ(seen->audioMessages[2], std::make_pair(std::size_t{640}, false));
    ASSERT_TRUE(spinUntil([&] { return results.size() >= 2; }));
    EXPECT_TRUE(results[1].isFinal);
    EXPECT_NEAR(results[1].start, 0.1, 1e-9);
    EXPECT_NEAR(results[1].end, 0.4, 1e-9);
    EXPECT_EQ(results[1].speaker, std::optional<std::string>("spk_1"));
    EXPECT_EQ(results[1].arrivedAt, clock.now());
}

TEST_F(CloudTranscriberTest, ALongWaitBeforeTheFirstBufferSendsAtMostOneMessageOfSilenceAndKeepsTimesRight) {
    // 131.072 s of silence at most (4 MiB); the service's times still land on the audio.
    speech.play(0, turnAt(131072, "a", 131082, 131092, "late start", "spk_1"));
    CloudTranscriber& t = started();
    clock.advance(600s);
    t.feed(pcm(320));
    const auto seen = waitForAudio(0, 4194304 + 640);
    ASSERT_TRUE(seen);
    ASSERT_EQ(seen->audioMessages.size(), 2u);
    EXPECT_EQ(seen->audioMessages[0], std::make_pair(std::size_t{4194304}, true));
    ASSERT_TRUE(spinUntil([&] { return results.size() >= 2; }));
    EXPECT_NEAR(results[1].start, 0.01, 1e-9);
    EXPECT_NEAR(results[1].end, 0.02, 1e-9);
}

TEST_F(CloudTranscriberTest, AfterAReconnectServerTimesContinueTheTranscribersClock) {
    CloudTranscriber& t = started();
    t.feed(pcm(160000));  // 10 s
    ASSERT_TRUE(waitForAudio(0, 320000));
    speech.dropNow(0);
    ASSERT_TRUE(spinUntil([&] { return !errors.empty() && nextWait() > 0; }));
    EXPECT_EQ(errors[0].rfind(lostPrefix, 0), 0u) << errors[0];
    EXPECT_EQ(errors[0].find("(); "), std::string::npos) << errors[0];
    speech.play(1, turnAt(0, "b", 2000, 2500, "welcome back", "spk_2"));
    clock.advance(1s);
    ASSERT_TRUE(waitForError("Cloud transcription reconnected."));
    clock.advance(250ms);  // the priming gap: 4000 frames
    t.feed(pcm(320));
    ASSERT_TRUE(spinUntil([&] { return !results.empty() && results.back().isFinal; }));
    EXPECT_NEAR(results.back().start, 12.0 - 0.25, 1e-9);
    EXPECT_NEAR(results.back().end, 12.5 - 0.25, 1e-9);
}

TEST_F(CloudTranscriberTest, ServiceErrorsReachOnErrorAndStrangeMessagesAreSkipped) {
    CloudTranscriber& t = started();
    speech.sendNow(0, "this is not json");
    speech.sendNow(0, R"({"type":"mystery","x":1})");
    speech.sendNow(0, R"([1,2,3])");
    speech.sendNow(0, R"({"type":"error","message":"audio too quiet"})");
    ASSERT_TRUE(waitForError("Cloud transcription: audio too quiet"));
    t.feed(pcm(320));
    ASSERT_TRUE(waitForAudio(0, 640));
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(speech.connectionCount(), 1u);
}

TEST_F(CloudTranscriberTest, AMessageOverFourMebibytesClosesTheSocketAndTheTranscriberReconnects) {
    started();
    speech.play(0, {faultAt(0, Play::Kind::huge)});
    transcriber->feed(pcm(320));
    ASSERT_TRUE(spinUntil([&] { return !errors.empty() && nextWait() > 0; }, 20s));
    EXPECT_EQ(errors[0].rfind(lostPrefix, 0), 0u) << errors[0];
    EXPECT_TRUE(results.empty());
    clock.advance(1s);
    ASSERT_TRUE(waitForError("Cloud transcription reconnected."));
}

TEST_F(CloudTranscriberTest, ABufferFedAfter3300SecondsStartsOneRenewalAndTheOldConnectionDrains) {
    CloudTranscriber& t = started();
    t.feed(pcm(320));
    clock.advance(3300s);
    t.feed(pcm(320));  // not more than 3300 s yet
    ASSERT_TRUE(waitForAudio(0, 1280));
    EXPECT_EQ(speech.connectionCount(), 1u);
    clock.advance(1ms);
    for (int i = 0; i < 5; ++i) {
        t.feed(pcm(320));
    }
    ASSERT_TRUE(waitForHandshake(1));
    ASSERT_TRUE(waitForConnection(0, [](const auto& s) { return s.endStream && s.ended; }));
    t.feed(pcm(320));
    ASSERT_TRUE(waitForAudio(1, 640));
    linger();
    EXPECT_EQ(speech.connectionCount(), 2u);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(speech.connections()[0].audioBytes, 7u * 640u);
}

TEST_F(CloudTranscriberTest, AFailedRenewalKeepsTheOldConnectionAndTheNextBufferTriesAgain) {
    CloudTranscriber& t = started();
    t.feed(pcm(320));
    speech.replyNext({{Reply::Kind::error, "no more sessions"}});
    clock.advance(3301s);
    t.feed(pcm(320));
    ASSERT_TRUE(waitForError("Cloud transcription could not renew its session: "
                             "Cloud transcription refused the session: no more sessions"));
    t.feed(pcm(320));
    ASSERT_TRUE(waitForHandshake(2));
    ASSERT_TRUE(waitForConnection(0, [](const auto& s) { return s.endStream; }));
    EXPECT_EQ(speech.connections()[0].audioBytes, 3u * 640u);
    EXPECT_TRUE(hasError("Cloud transcription could not renew its session: "
                         "Cloud transcription refused the session: no more sessions"));
    EXPECT_EQ(errors.size(), 1u);
}

TEST_F(CloudTranscriberTest, ResultsAcrossARenewalArriveInOrderOnTheTranscribersClock) {
    // Connection 0: one turn at 1.0-1.5 s; the renewal after 3300 s; connection 1 opened with
    // 2 s fed and primed 0.25 s after its handshake: one turn at its 0.5-0.75 s.
    speech.play(0, turnAt(20, "a", 1000, 1500, "first words", "spk_1"));
    speech.play(1, turnAt(0, "b", 500, 750, "second words", "spk_2"));
    CloudTranscriber& t = started();
    t.feed(pcm(32000));  // 2 s
    ASSERT_TRUE(spinUntil([&] { return results.size() >= 2; }));
    clock.advance(3301s);
    t.feed(pcm(0));
    t.feed(pcm(16, 0, {AudioFormat::Sample::int16, 16000, 1}));
    ASSERT_TRUE(waitForHandshake(1));
    ASSERT_TRUE(spinUntil([&] { return troubles.size() >= 2; }));
    clock.advance(250ms);
    t.feed(pcm(320));
    ASSERT_TRUE(spinUntil([&] { return results.size() >= 4; }));
    const double offset = 2.0 + 16.0 / 16000 - 0.25;
    const std::vector<std::tuple<double, double, std::string, bool, std::optional<std::string>>> golden = {
        {1.0, 1.5, "first words", false, std::nullopt},
        {1.0, 1.5, "first words", true, "spk_1"},
        {offset + 0.5, offset + 0.75, "second words", false, std::nullopt},
        {offset + 0.5, offset + 0.75, "second words", true, "spk_2"},
    };
    ASSERT_EQ(results.size(), golden.size());
    for (std::size_t i = 0; i < golden.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& [start, end, text, isFinal, speaker] = golden[i];
        EXPECT_DOUBLE_EQ(results[i].start, start);
        EXPECT_DOUBLE_EQ(results[i].end, end);
        EXPECT_EQ(results[i].text, text);
        EXPECT_EQ(results[i].isFinal, isFinal);
        EXPECT_EQ(results[i].speaker, speaker);
    }
}

TEST_F(CloudTranscriberTest, ResultsWithoutAHandlerAreDroppedQuietly) {
    speech.play(0, turnAt(0, "a", 0, 200, "nobody listens", "spk_1"));
    CloudTranscriber& t = started();
    t.onResult = nullptr;
    t.feed(pcm(320));
    ASSERT_TRUE(waitForAudio(0, 640));
    linger();
    EXPECT_TRUE(errors.empty());
}

TEST_F(CloudTranscriberTest, SpokenWordsRecognisedByTheServiceComeBackAsALabelledFinal) {
    if (!haveSpeechTools()) {
        GTEST_SKIP() << "espeak-ng or ffmpeg is missing";
    }
    ScratchFolder folder("cloud-speech");
    speak("please move on to the budget review now", recognisableVoice, folder / "speech.wav",
          recognisableOptions);
    ffmpeg("-i '" + (folder / "speech.wav").string() + "' -ar 16000 -f s16le '" + (folder / "speech.pcm").string() + "'");
    std::vector<std::int16_t> samples(16000, 0);
    const auto spoken = readPcm(folder / "speech.pcm");
    samples.insert(samples.end(), spoken.begin(), spoken.end());
    samples.insert(samples.end(), 32000, 0);

    auto recogniser = std::make_shared<tools::Recogniser>(tools::Recogniser::packageFolder, "spk_0");
    speech.setListener([recogniser](std::size_t, const std::string& audio) { return recogniser->hear(audio); });
    CloudTranscriber& t = started();
    for (std::size_t at = 0; at < samples.size(); at += 320) {
        const std::size_t n = std::min<std::size_t>(320, samples.size() - at);
        auto buffer = std::make_shared<AudioBuffer>(pcmFormat, n);
        buffer->setFrameLength(n);
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), n, buffer->int16Samples().begin());
        t.feed(buffer);
    }
    ASSERT_TRUE(spinUntil([&] {
        return std::any_of(results.begin(), results.end(), [](const auto& r) { return r.isFinal; });
    }, 30s));
    const auto final = std::find_if(results.begin(), results.end(), [](const auto& r) { return r.isFinal; });
    EXPECT_EQ(final->speaker, std::optional<std::string>("spk_0"));
    EXPECT_GE(final->start, 0.3);
    EXPECT_LE(final->end, static_cast<double>(samples.size()) / 16000);
    const auto words = splitWords(final->text);
    const int heard = static_cast<int>(std::count_if(words.begin(), words.end(), [](const std::string& w) {
        return w == "budget" || w == "review" || w == "move" || w == "please";
    }));
    EXPECT_GE(heard, 2) << final->text;
}

}  // namespace
}  // namespace dorediz::listening::testing
