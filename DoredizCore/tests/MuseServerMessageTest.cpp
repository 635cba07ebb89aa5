/*
 * Tests the decoding of JSON messages from the speech server into the variant held by
 * MuseServerMessage. One table of texts and expected results feeds two tests: parse reads the raw
 * text, and fromObject reads a document that nlohmann::json has already parsed, so both ways in
 * must agree. A last test covers the size limit and very deep nesting. Input that cannot be used
 * gives an empty optional, not an exception.
 */
#include "DoredizCore/Listening/MuseServerMessage.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "DoredizCore/Listening/MuseHandshake.h"

namespace dorediz::core {
namespace {

using M = MuseServerMessage;

// An empty expected value means that the message must be refused; this differs from Unknown, which
// is a well-formed message of a type not recognised.
struct Case {
    std::string json;
    std::optional<M> expected;
};

// Built on the first call and then shared by reference, so both tests run on the very same rows.
const std::vector<Case>& cases() {
    // A type that is not a string counts as absent, so type 7 beside a sessionId is still a
    // session, while the string "session" is an unknown type. The turn id 18446744073709551615
    // must keep its last digit, which a detour through double would lose. Milliseconds out of
    // range are clamped to 0 or 9223372036854775807, but 1e999 fits no double and spoils the whole
    // message. With repeated labels the last one counts even if it is unusable: "L" followed by an
    // empty array is refused.
    static const std::vector<Case> table = {
        // Session replies carry no type.
        {R"({"sessionId":"s-1"})", M{M::Session{"s-1"}}},
        {R"({"sessionId":"s-1","type":7})", M{M::Session{"s-1"}}},
        {R"({"sessionId":5})", std::nullopt},
        {R"({"type":"session","sessionId":"s-1"})", M{M::Unknown{"session"}}},
        {R"({})", std::nullopt},
        // Turn ids: numbers become their decimal text, empty strings are none.
        {R"({"type":"speechStart","turnId":7,"audioProcessedMs":1500})",
         M{M::SpeechStart{"7", 1500}}},
        {R"({"type":"speechStart","turnId":"7"})", M{M::SpeechStart{"7", 0}}},
        {R"({"type":"speechStart","turnId":7.0})", M{M::SpeechStart{"7", 0}}},
        {R"({"type":"speechStart","turnId":7.5})", M{M::SpeechStart{"7.5", 0}}},
        {R"({"type":"speechStart","turnId":-3})", M{M::SpeechStart{"-3", 0}}},
        {R"({"type":"speechStart","turnId":18446744073709551615})",
         M{M::SpeechStart{"18446744073709551615", 0}}},
        {R"({"type":"speechStart","turnId":""})", std::nullopt},
        {R"({"type":"speechStart","turnId":true})", std::nullopt},
        {R"({"type":"speechStart","turnId":null})", std::nullopt},
        {R"({"type":"speechStart","turnId":{"id":1}})", std::nullopt},
        {R"({"type":"speechStart"})", std::nullopt},
        // Milliseconds: numbers only, never negative, truncated, clamped.
        {R"({"type":"audioProgress","audioProcessedMs":-20})", M{M::AudioProgress{0}}},
        {R"({"type":"audioProgress","audioProcessedMs":"20"})", M{M::AudioProgress{0}}},
        {R"({"type":"audioProgress","audioProcessedMs":true})", M{M::AudioProgress{0}}},
        {R"({"type":"audioProgress","audioProcessedMs":1234.9})", M{M::AudioProgress{1234}}},
        {R"({"type":"audioProgress","audioProcessedMs":1e300})",
         M{M::AudioProgress{9223372036854775807}}},
        {R"({"type":"audioProgress","audioProcessedMs":18446744073709551615})",
         M{M::AudioProgress{9223372036854775807}}},
        {R"({"type":"audioProgress"})", M{M::AudioProgress{0}}},
        // Transcripts are lenient.
        {R"({"type":"transcript","transcript":"hello","final":true,"audioProcessedMs":900})",
         M{M::Transcript{"hello", true, 900}}},
        {R"({"type":"transcript","transcript":42,"final":"yes"})", M{M::Transcript{"", false, 0}}},
        {R"({"type":"transcript"})", M{M::Transcript{"", false, 0}}},
        {R"({"type":"speaker","label":"spk_0","audioProcessedMs":10})", M{M::Speaker{"spk_0", 10}}},
        {R"({"type":"speaker","label":3})", std::nullopt},
        {R"({"type":"speaker"})", std::nullopt},
        {R"({"type":"speechEnd","turnId":2,"audioProcessedMs":3000})", M{M::SpeechEnd{"2", 3000}}},
        {R"({"type":"speechEnd"})", std::nullopt},
        {R"({"type":"speechComplete","turnId":"t","transcript":" Hi. ","audioProcessedMs":5})",
         M{M::SpeechComplete{"t", " Hi. ", 5}}},
        {R"({"type":"speechComplete","turnId":"t"})", M{M::SpeechComplete{"t", "", 0}}},
        {R"({"type":"speechComplete","transcript":"x"})", std::nullopt},
        {R"({"type":"error","message":"quota exceeded"})", M{M::Error{"quota exceeded"}}},
        {R"({"type":"error","message":{"text":"x"}})", M{M::Error{"unknown error"}}},
        {R"({"type":"error"})", M{M::Error{"unknown error"}}},
        {R"({"type":"somethingNew","turnId":1})", M{M::Unknown{"somethingNew"}}},
        {R"({"type":""})", M{M::Unknown{""}}},
        // Nested members are skipped; only top-level members count.
        {R"({"meta":{"type":"error","sessionId":"x"},"type":"speaker","label":"A","x":[1,{"label":"B"}]})",
         M{M::Speaker{"A", 0}}},
        {R"({"meta":{"sessionId":"x"}})", std::nullopt},
        // A repeated member takes its last value.
        {R"({"type":"error","type":"speaker","label":"L"})", M{M::Speaker{"L", 0}}},
        {R"({"type":"speaker","label":"L","label":[]})", std::nullopt},
        // Unicode and escapes inside strings.
        {R"({"type":"transcript","transcript":"Gr\u00fc\u00dfe \ud83d\ude00 日本"})",
         M{M::Transcript{"Grüße 😀 日本", false, 0}}},
        {"\xEF\xBB\xBF{\"sessionId\":\"bom\"}", M{M::Session{"bom"}}},
        // Not a JSON object at all.
        {R"([{"sessionId":"s"}])", std::nullopt},
        {R"("sessionId")", std::nullopt},
        {R"(42)", std::nullopt},
        {R"(null)", std::nullopt},
        {"", std::nullopt},
        {R"({"sessionId":"s"} {"sessionId":"t"})", std::nullopt},
        {R"({"sessionId":"s"}])", std::nullopt},
        {R"({"sessionId":"s")", std::nullopt},
        {R"({"sessionId":"s",})", std::nullopt},
        {R"({sessionId:"s"})", std::nullopt},
        {"{\"sessionId\":\"\xff\"}", std::nullopt},
        {R"({"sessionId":"\ud800"})", std::nullopt},
        {R"({"type":"audioProgress","audioProcessedMs":1e999})", std::nullopt},
        {R"({"type":"speechStart","turnId":7 /* c */})", std::nullopt},
    };
    return table;
}

// Gives gtest readable text for a failed comparison. Some alternatives are shown without their
// time, so equal text does not prove equal messages.
std::string show(const std::optional<M>& m) {
    if (!m)
        return "nothing";
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            // For each alternative the compiler drops the branches that do not match, so v.id has
            // to exist just in Session. An alternative without a branch of its own falls through
            // to the question mark.
            if constexpr (std::is_same_v<T, M::Session>)
                return "session " + v.id;
            if constexpr (std::is_same_v<T, M::SpeechStart>)
                return "speechStart " + v.turn + " " + std::to_string(v.ms);
            if constexpr (std::is_same_v<T, M::Transcript>)
                return "transcript " + v.text + (v.final ? " final " : " ") + std::to_string(v.ms);
            if constexpr (std::is_same_v<T, M::Speaker>)
                return "speaker " + v.label;
            if constexpr (std::is_same_v<T, M::SpeechEnd>)
                return "speechEnd " + v.turn;
            if constexpr (std::is_same_v<T, M::SpeechComplete>)
                return "speechComplete " + v.turn + " " + v.text;
            if constexpr (std::is_same_v<T, M::AudioProgress>)
                return "audioProgress " + std::to_string(v.ms);
            if constexpr (std::is_same_v<T, M::Error>)
                return "error " + v.message;
            if constexpr (std::is_same_v<T, M::Unknown>)
                return "unknown " + v.type;
            return "?";
        },
        m->value);
}

TEST(MuseServerMessage, ParsesEveryCase) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.json);
        const auto parsed = M::parse(c.json);
        // The text comparison comes first to make a failure readable; the one after it compares
        // the messages themselves, times included.
        EXPECT_EQ(show(parsed), show(c.expected));
        EXPECT_EQ(parsed, c.expected);
    }
}

TEST(MuseServerMessage, ParsedDocumentsDecodeTheSame) {
    for (const auto& c : cases()) {
        // With exceptions off, nlohmann marks bad input as discarded instead of throwing. Valid
        // JSON that is no object, such as 42 or null, is not discarded and goes on to fromObject,
        // which must refuse it.
        const auto doc = nlohmann::json::parse(c.json, nullptr, /*allow_exceptions=*/false);
        if (doc.is_discarded())
            continue;  // not JSON: only the text form sees it
        SCOPED_TRACE(c.json);
        EXPECT_EQ(show(M::fromObject(doc)), show(c.expected));
    }
    // An array of plain numbers, with no members to look up, must give nothing.
    EXPECT_FALSE(M::fromObject(nlohmann::json::array({1, 2})));
}

TEST(MuseServerMessage, SizeLimitAndDepth) {
    const std::string head = R"({"type":"transcript","transcript":")";
    const std::string tail = R"("})";
    // Head and tail take 35 + 2 = 37 bytes, so 4,194,267 letters bring the message to exactly
    // 4,194,304 bytes. It must still be read: the limit is inclusive.
    std::string atLimit =
        head + std::string(MuseHandshake::maxMessageBytes - head.size() - tail.size(), 'a') + tail;
    ASSERT_EQ(atLimit.size(), MuseHandshake::maxMessageBytes);
    const auto parsed = M::parse(atLimit);
    ASSERT_TRUE(parsed);
    // Checks that the long text arrives uncut.
    EXPECT_EQ(std::get<M::Transcript>(parsed->value).text.size(),
              MuseHandshake::maxMessageBytes - head.size() - tail.size());

    // A full limit's worth of letters plus head and tail comes to 37 bytes over, and the message
    // is refused although its JSON is valid.
    const std::string overLimit = head + std::string(MuseHandshake::maxMessageBytes, 'a') + tail;
    EXPECT_FALSE(M::parse(overLimit));

    // Deep nesting inside a message costs no recursion.
    const std::size_t depth = 1'000'000;
    // The two million brackets stay below the size limit; a depth above about 2.09 million would
    // be refused for its size and no longer test nesting. The nested value sits in a member the
    // decoder has no use for, so the result is plain progress at 0 ms.
    std::string deep =
        R"({"type":"audioProgress","x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    const auto nested = M::parse(deep);
    ASSERT_TRUE(nested);
    EXPECT_EQ(*nested, (M{M::AudioProgress{0}}));
    // Here the brackets are never closed, so the reader meets the end of the text at full depth
    // and must return nothing rather than run out of stack.
    EXPECT_FALSE(M::parse(std::string(depth, '[')));
}

}  // namespace
}  // namespace dorediz::core
