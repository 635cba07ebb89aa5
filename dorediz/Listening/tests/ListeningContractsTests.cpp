/*
 * Checks the fixed wording of the listening value types: the raw names of channels and engines,
 * the parse from raw text back to an engine, and the sentences that capture errors return from
 * what(). Each test walks a table of cases and traces the row's text, so a failure names its row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dorediz/Listening/AudioChannel.h"
#include "dorediz/Listening/LiveAudioCaptureError.h"
#include "dorediz/Listening/TranscriptionEngine.h"

namespace dorediz::listening {
namespace {

TEST(ListeningContracts, EnginesAndChannelsGoByTheirRawValues) {
    EXPECT_EQ(rawValue(AudioChannel::mic), "mic");
    EXPECT_EQ(rawValue(AudioChannel::system), "system");
    ASSERT_EQ(allTranscriptionEngines.size(), 2u);
    EXPECT_EQ(allTranscriptionEngines[0], TranscriptionEngine::cloud);
    EXPECT_EQ(allTranscriptionEngines[1], TranscriptionEngine::local);
    struct Case {
        std::string raw;
        std::optional<TranscriptionEngine> engine;
    };
    // Parsing is exact: "Cloud" with a capital and the empty string give nullopt, not a fallback
    // engine. Where an engine is found, its raw value must lead back to the same text.
    for (const Case& c : std::vector<Case>{{"cloud", TranscriptionEngine::cloud},
                                           {"local", TranscriptionEngine::local},
                                           {"Cloud", std::nullopt},
                                           {"", std::nullopt},
                                           {"on-device", std::nullopt}}) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(transcriptionEngineFromRaw(c.raw), c.engine);
        if (c.engine) {
            EXPECT_EQ(rawValue(*c.engine), c.raw);
        }
    }
}

TEST(ListeningContracts, CaptureErrorsDescribeThemselvesForTheUser) {
    struct Case {
        LiveAudioCaptureError error;
        std::string text;
    };
    // A coreAudio error joins its operation and code, so ("converter", -1) reads "converter failed
    // (-1)."; the other two kinds take no arguments and have one fixed sentence each.
    for (const Case& c : std::vector<Case>{
             {LiveAudioCaptureError::coreAudio("default device", -111),
              "default device failed (-111)."},
             {LiveAudioCaptureError::coreAudio("converter", -1), "converter failed (-1)."},
             {LiveAudioCaptureError::coreAudio("pw_thread_loop_start", -11),
              "pw_thread_loop_start failed (-11)."},
             {LiveAudioCaptureError::microphoneDenied(), "Microphone access was denied."},
             {LiveAudioCaptureError::noInputDevice(), "No default input device."}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(std::string(c.error.what()), c.text);
    }
}

}  // namespace
}  // namespace dorediz::listening
