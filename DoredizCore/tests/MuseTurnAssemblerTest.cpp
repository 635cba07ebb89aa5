/*
 * Tests how MuseTurnAssembler turns server messages into partial, final and error events for
 * spoken turns. Messages go in through handle, which returns the events they cause, and flush
 * gives out what is still held at the end. Events are compared as lines of text made by describe.
 * Recorded streams are replayed against files of expected lines, and the shorter tests feed
 * hand-made messages to one assembler that keeps its turns between calls.
 */
#include "DoredizCore/Listening/MuseTurnAssembler.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace dorediz::core {
namespace {

using M = MuseServerMessage;

// The expected-event files hold exactly this format, so a change here means changing them too.
// Times are in seconds with three decimals, and "-" stands for a turn without a speaker.
std::string describe(const MuseEvent& event) {
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, MuseEvent::Partial>) {
                return fmt::format("partial {:.3f} {:.3f} \"{}\"", e.start, e.end, e.text);
            } else if constexpr (std::is_same_v<T, MuseEvent::Final>) {
                return fmt::format("final {:.3f} {:.3f} {} \"{}\"", e.turn.start, e.turn.end,
                                   e.turn.speaker.value_or("-"), e.turn.text);
            } else {
                // This branch takes whatever is neither Partial nor Final, so a new kind of event
                // without a message member would not compile here.
                return fmt::format("error \"{}\"", e.message);
            }
        },
        event.value);
}

std::vector<std::string> readLines(const std::string& path, bool skipComments) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // Comments are skipped just for the expected events. In a stream a blank line is kept,
        // fails to parse and counts as dropped.
        if (skipComments && (line.empty() || line[0] == '#'))
            continue;
        lines.push_back(line);
    }
    return lines;
}

// The assembler is taken by value, so each replay has its own state.
std::vector<std::string> replay(const std::string& stream, MuseTurnAssembler assembler) {
    std::vector<std::string> out;
    int dropped = 0;
    for (const auto& frame : readLines(stream, false)) {
        const auto message = M::parse(frame);
        if (!message) {
            ++dropped;
            continue;
        }
        for (const auto& e : assembler.handle(*message))
            out.push_back(describe(e));
    }
    // The marker separates events caused by messages from those that came out at the end, so an
    // event that moves from one side to the other fails the comparison.
    out.push_back("flush");
    for (const auto& e : assembler.flush())
        out.push_back(describe(e));
    out.push_back(fmt::format("dropped {}", dropped));
    // After a flush no turn may be left, whatever the stream held.
    EXPECT_EQ(assembler.openTurnCount(), 0u);
    EXPECT_FALSE(assembler.openTurn());
    return out;
}

TEST(MuseTurnAssembler, RecordedStreams) {
    struct Case {
        std::string name;
        double offset;
        bool expectsSpeakers;
    };
    // The second stream starts 30 seconds into the recording, so its expected times are shifted by
    // that much.
    for (const Case& c :
         {Case{"diarization-stream", 0, true}, Case{"replacement-stream", 30, false}}) {
        SCOPED_TRACE(c.name);
        const std::string base =
            std::string(DOREDIZ_TEST_SOURCE_DIR) + "/DoredizCore/tests/data/muse/" + c.name;
        EXPECT_EQ(replay(base + ".jsonl", MuseTurnAssembler(c.offset, c.expectsSpeakers)),
                  readLines(base + ".events", true));
    }
}

// Takes the assembler by reference, so a test can feed it in steps and look at its state in
// between.
std::vector<std::string> feed(MuseTurnAssembler& a, const std::vector<M>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) {
        for (const auto& e : a.handle(m))
            out.push_back(describe(e));
    }
    return out;
}

using Lines = std::vector<std::string>;

TEST(MuseTurnAssembler, MessagesWithoutATargetAreIgnored) {
    MuseTurnAssembler a(0, true);
    EXPECT_EQ(feed(a, {M{M::Transcript{"orphan", false, 100}}, M{M::Speaker{"spk_0", 0}},
                       M{M::SpeechEnd{"1", 10}}, M{M::SpeechComplete{"1", "x", 10}}}),
              Lines{});
    EXPECT_EQ(a.openTurnCount(), 0u);
    EXPECT_TRUE(a.flush().empty());
}

TEST(MuseTurnAssembler, RestartedTurnKeepsItsStart) {
    MuseTurnAssembler a;
    // The restart at 4000 ms leaves the start at 1.000, as the partial shows. The final also keeps
    // the end 1.500 from speechEnd and not the 4500 ms of the completion.
    EXPECT_EQ(feed(a, {M{M::SpeechStart{"a", 1000}}, M{M::SpeechEnd{"a", 1500}},
                       M{M::Transcript{"late", false, 1600}},  // no open turn: ignored
                       M{M::SpeechStart{"a", 4000}}, M{M::Transcript{"hello", false, 4100}},
                       M{M::SpeechComplete{"a", "hello there", 4500}}}),
              (Lines{"partial 1.000 4.100 \"hello\"", "final 1.000 1.500 - \"hello there\""}));
    EXPECT_EQ(a.openTurnCount(), 0u);
}

TEST(MuseTurnAssembler, HeldTurnTakesALateLabelAndLabelsPreferTheOpenTurn) {
    MuseTurnAssembler a(0, true);
    // Speakers are expected, so the completed turn 1 is held back for its label; the start of turn
    // 2 releases it without one.
    EXPECT_EQ(feed(a, {M{M::SpeechStart{"1", 0}}, M{M::SpeechComplete{"1", "first", 500}},
                       M{M::SpeechStart{"2", 600}}}),
              Lines{"final 0.000 0.500 - \"first\""});
    // Turn 2 is open and receives the label even though turn 3 will be later.
    EXPECT_EQ(
        feed(a, {M{M::Speaker{"spk_2", 0}}, M{M::SpeechEnd{"2", 900}}, M{M::SpeechStart{"3", 1000}},
                 M{M::SpeechEnd{"3", 1200}}, M{M::SpeechComplete{"3", "third", 1300}},
                 M{M::SpeechComplete{"2", "second", 1400}}}),
        Lines{"final 0.600 0.900 spk_2 \"second\""});
    // A held turn still counts as open: turn 3 was completed before turn 2 but has no label yet,
    // while turn 2 had one and came out at once.
    EXPECT_EQ(a.openTurnCount(), 1u);
    EXPECT_EQ(feed(a, {M{M::Speaker{"spk_3", 0}}}), Lines{"final 1.000 1.200 spk_3 \"third\""});
}

TEST(MuseTurnAssembler, CompletedEmptyTextWinsOverThePartial) {
    MuseTurnAssembler a;
    // The blank completed text replaces "um so" and leaves nothing to report, so no final follows,
    // and flush must not bring the partial back.
    EXPECT_EQ(feed(a, {M{M::SpeechStart{"x", 0}}, M{M::Transcript{"um so", false, 400}},
                       M{M::SpeechComplete{"x", " ", 600}}}),
              Lines{"partial 0.000 0.400 \"um so\""});
    EXPECT_EQ(a.openTurnCount(), 0u);
    EXPECT_TRUE(a.flush().empty());
}

TEST(MuseTurnAssembler, TimesNeverFallBelowZero) {
    // With an offset of -2 s the start at 1.0 s would be -1 and is raised to 0, while 2.5 s
    // becomes 0.5 and 3.0 s becomes 1.0.
    MuseTurnAssembler a(-2.0, false);
    EXPECT_EQ(feed(a, {M{M::SpeechStart{"x", 1000}}, M{M::Transcript{"hi", false, 2500}},
                       M{M::SpeechComplete{"x", "hi", 3000}}}),
              (Lines{"partial 0.000 0.500 \"hi\"", "final 0.000 1.000 - \"hi\""}));
}

}  // namespace
}  // namespace dorediz::core
