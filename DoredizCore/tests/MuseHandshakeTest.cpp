/*
 * Compares the opening message of a speech session, built by MuseHandshake, with exact JSON text.
 * The helper fills in a handshake, json() turns it into compact text with sorted keys, and
 * audioEncoding() supplies one of its values from the sample rate. The other tests cover text that
 * is not UTF-8, the mode names and the fixed constants.
 */
#include "DoredizCore/Listening/MuseHandshake.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace dorediz::core {
namespace {

// The defaults give the plainest message, so a case spells out just the fields it is about.
MuseHandshake handshake(std::string token, MuseMode mode = MuseMode::endpointing, int rate = 16000,
                        std::vector<std::string> bias = {},
                        std::vector<std::string> keywords = {}) {
    return MuseHandshake{std::move(token), "muse-voice-transcribe-1.0", mode, rate,
                         std::move(bias),  std::move(keywords)};
}

TEST(MuseHandshake, GoldenJson) {
    struct Case {
        std::string name;
        MuseHandshake handshake;
        std::string json;
    };
    // A token gets the "Bearer " prefix unless it already starts with exactly that, so "bearer
    // abc" becomes "Bearer bearer abc". Empty keyword and bias lists leave their keys out
    // altogether. In the escaping case the slash and byte 0x7f stay as they are while other
    // control characters are escaped; 0x7f stands in an ordinary literal because raw strings take
    // no escapes.
    const std::vector<Case> cases = {
        {"plain token, no hints", handshake("tok123"),
         R"({"audioEncoding":"PCM_16KHZ","authorization":{"accessToken":"Bearer tok123"},)"
         R"("emitAudioProgress":false,"mode":"ENDPOINTING","model":"muse-voice-transcribe-1.0",)"
         R"("partialMode":"CUMULATIVE"})"},
        {"token already a bearer credential", handshake("Bearer abc", MuseMode::diarization),
         R"({"audioEncoding":"PCM_16KHZ","authorization":{"accessToken":"Bearer abc"},)"
         R"("emitAudioProgress":false,"mode":"DIARIZATION","model":"muse-voice-transcribe-1.0",)"
         R"("partialMode":"CUMULATIVE"})"},
        {"lower-case bearer is prefixed", handshake("bearer abc", MuseMode::pushToTalk, 24000),
         R"({"audioEncoding":"PCM_24KHZ","authorization":{"accessToken":"Bearer bearer abc"},)"
         R"("emitAudioProgress":false,"mode":"PUSH_TO_TALK","model":"muse-voice-transcribe-1.0",)"
         R"("partialMode":"CUMULATIVE"})"},
        {"keywords and language bias",
         handshake("t", MuseMode::endpointing, 48000, {"en", "de"}, {"Dorediz", "Zoë", "KPI"}),
         R"({"audioEncoding":"PCM_16KHZ","authorization":{"accessToken":"Bearer t"},)"
         R"("emitAudioProgress":false,"keywords":["Dorediz","Zoë","KPI"],"languageBias":["en","de"],)"
         R"("mode":"ENDPOINTING","model":"muse-voice-transcribe-1.0","partialMode":"CUMULATIVE"})"},
        {"only keywords", handshake("t", MuseMode::endpointing, 8000, {}, {"Ōsaka"}),
         R"({"audioEncoding":"PCM_16KHZ","authorization":{"accessToken":"Bearer t"},)"
         R"("emitAudioProgress":false,"keywords":["Ōsaka"],"mode":"ENDPOINTING",)"
         R"("model":"muse-voice-transcribe-1.0","partialMode":"CUMULATIVE"})"},
        {"escaping",
         handshake("a\"b\\c/d\n\t\x01\x1f\x7f", MuseMode::endpointing, 16000, {}, {"日本語"}),
         R"({"audioEncoding":"PCM_16KHZ","authorization":{"accessToken":"Bearer a\"b\\c/d\n\t\u0001\u001f)"
         "\x7f"
         R"("},"emitAudioProgress":false,"keywords":["日本語"],"mode":"ENDPOINTING",)"
         R"("model":"muse-voice-transcribe-1.0","partialMode":"CUMULATIVE"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string json = c.handshake.json();
        EXPECT_EQ(json, c.json);
        // Whatever the bytes, a JSON reader must see the same document.
        EXPECT_TRUE(nlohmann::json::accept(json));
    }
}

TEST(MuseHandshake, EndStreamMessage) {
    EXPECT_EQ(MuseHandshake::endStream, R"({"type":"endStream"})");
    // Counts the bytes of the JSON alone, with no terminating null to send along.
    EXPECT_EQ(MuseHandshake::endStream.size(), 20u);
}

TEST(MuseHandshake, TextThatIsNotUtf8IsAWriterError) {
    // Byte 0xff never occurs in UTF-8, and the lone 0xc3 below opens a two-byte character that
    // never ends. Token and keywords are both covered, and one bad keyword after a good one is
    // enough to throw.
    EXPECT_THROW(handshake("tok\xff").json(), MuseJsonError);
    EXPECT_THROW(handshake("t", MuseMode::endpointing, 16000, {}, {"ok", "\xc3"}).json(),
                 MuseJsonError);
    EXPECT_THROW(handshake("\xed\xa0\x80").json(), MuseJsonError);  // an encoded surrogate
}

TEST(MuseHandshake, AudioEncodingAndModes) {
    // Only an exact 24000 selects the other encoding; its neighbours 23999 and 24001 fall back, as
    // do zero and higher rates.
    for (int rate : {0, 8000, 16000, 23999, 24001, 44100, 48000}) {
        EXPECT_EQ(handshake("t", MuseMode::endpointing, rate).audioEncoding(), "PCM_16KHZ") << rate;
    }
    EXPECT_EQ(handshake("t", MuseMode::endpointing, 24000).audioEncoding(), "PCM_24KHZ");

    EXPECT_EQ(museModeFromRaw("PUSH_TO_TALK"), MuseMode::pushToTalk);
    EXPECT_EQ(museModeFromRaw("ENDPOINTING"), MuseMode::endpointing);
    EXPECT_EQ(museModeFromRaw("DIARIZATION"), MuseMode::diarization);
    // Mode names are matched with their case; an unknown name gives an empty optional, not a
    // default mode.
    EXPECT_FALSE(museModeFromRaw("diarization"));
    EXPECT_FALSE(museModeFromRaw(""));

    EXPECT_EQ(MuseHandshake::defaultModel, "muse-voice-transcribe-1.0");
    // 4 x 1024 x 1024 bytes, that is 4 MiB.
    EXPECT_EQ(MuseHandshake::maxMessageBytes, 4194304u);
    const std::string_view endpoint = MuseHandshake::defaultEndpoint;
    // Scheme and path are pinned, the host between them is not.
    EXPECT_EQ(endpoint.substr(0, 6), "wss://");
    EXPECT_TRUE(endpoint.ends_with("/v1/asr/realtime"));
}

}  // namespace
}  // namespace dorediz::core
