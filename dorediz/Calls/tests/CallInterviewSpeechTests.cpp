// A spoken answer through the real listening session: espeak-ng's speech replayed as the
// microphone and transcribed on this computer by PocketSphinx.
#include <gtest/gtest.h>

#include <set>

#include "dorediz/Calls/tests/CallInterviewTesting.h"
#include "dorediz/Listening/LiveTranscriber.h"
#include "dorediz/Listening/tests/ListeningFiles.h"

namespace dorediz::calls::testing {
namespace {

using Mic = CallInterviewModel::Microphone;

// Needs the speech model and both command line tools, and is skipped where one is absent. The
// words recognised can vary, so the checks count words and compare beginnings instead of whole
// sentences.
TEST_F(InterviewTest, ASpokenAnswerIsHeardBehindTheTypedTextAndSentOnceTheMicrophoneSettles) {
    if (!listening::LiveTranscriber::available()) {
        GTEST_SKIP() << "PocketSphinx's US English model is not installed";
    }
    if (!listening::testing::haveSpeechTools()) {
        GTEST_SKIP() << "espeak-ng or ffmpeg is missing";
    }
    const listening::testing::ScratchFolder folder("interview-speech");
    const fs::path spoken = folder / "spoken.wav";
    const fs::path padded = folder / "answer.wav";
    listening::testing::speak("please move on to the budget review now", listening::testing::recognisableVoice,
                              spoken, listening::testing::recognisableOptions);
    // A second of silence before, and enough after that the replay outlasts the decoding.
    listening::testing::ffmpeg("-i '" + spoken.string() +
                               "' -af adelay=1000,apad=pad_dur=20 -ar 16000 -ac 1 '" + padded.string() + "'");
    replay = padded;
    ScriptedModelServer server;
    server.play(asks("And after the budget?"));
    CallInterviewModel& m = makeInterview(server.url("/v1/agent/turn"));
    m.start(agent::CallInterview::Goal::explain);
    m.draft.set("Budget:");
    m.toggleMicrophone();

    // Looks every 200 ms while the file plays and the decoder catches up.
    const std::set<std::string> said = {"please", "move", "on", "to", "the", "budget", "review", "now"};
    auto heardWords = [&] {
        int heard = 0;
        for (const std::string& w : listening::testing::splitWords(m.draft())) {
            // Counts each match in the draft, so a word heard twice adds two.
            heard += said.count(w) ? 1 : 0;
        }
        return heard;
    };
    // Gives up after 100 looks, which is 20 s on the manual clock, and stops sooner once four
    // words are in.
    for (int i = 0; i < 100 && heardWords() < 4; ++i) {
        look();
        // The condition is never true, so this simply gives the decoder 100 ms of real time, which
        // the manual clock cannot provide.
        platform::testing::spinUntil([] { return false; }, std::chrono::milliseconds(100));
    }
    ASSERT_GE(heardWords(), 4) << m.draft();
    // rfind with position 0 can match only at the very beginning, so this tests for a prefix.
    EXPECT_EQ(m.draft().rfind("Budget: ", 0), 0u) << "the typed text stays in front: " << m.draft();
    EXPECT_EQ(m.microphone(), Mic::on());

    m.answer(std::nullopt);
    // Pressed twice on purpose: the second press falls into the settling time and must not lead to
    // a second send.
    m.answer(std::nullopt);
    EXPECT_EQ(m.microphone(), Mic::settling());
    clock.advance(CallInterviewModel::settleTime);
    platform::testing::settle();
    EXPECT_EQ(agentSession->sends(), 1);
    ASSERT_TRUE(m.said());
    EXPECT_EQ(m.said()->rfind("Budget: ", 0), 0u);
    EXPECT_EQ(telemetry.interview().back()["how"], "spoken");
    EXPECT_EQ(m.microphone(), Mic::off());
    untilIdle();
    ASSERT_EQ(server.requests().size(), 1u);
    // Looks for the last word of whatever was really sent, so the check holds even if the
    // recogniser misheard the sentence.
    EXPECT_NE(server.requests()[0].body.find(listening::testing::splitWords(*m.said()).back()), std::string::npos);
    turnEnds();
    EXPECT_EQ(m.interview()->question.text, "And after the budget?");
}

}  // namespace
}  // namespace dorediz::calls::testing
