#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Calls/TranscriptLine.h"

namespace dorediz::agent {

// Finds transcript lines that are the same words heard on both channels: the far side picked
// up by the microphone, or the user's voice carried back in the call audio. Every new line is
// compared with the recent lines of the other speaker; of a pair, the copy that started later
// than the round trip allows is the echo.
//
// One filter per listening run, a plain value used on its owner's thread. Rejected lines are
// never remembered, so they cannot make a later line an echo.
class CrossTalkFilter {
  public:
    // The largest gap, in seconds, between two lines that can still be a pair.
    static constexpr double window = 3.0;
    // The smallest share of the shorter line's words found in the longer one.
    static constexpr double similarity = 0.7;
    // How much earlier, in seconds, the microphone line must start for the far-side copy to
    // be the echo.
    static constexpr double roundTripLead = 0.25;
    // The fewest words the shorter line of a pair has.
    static constexpr std::size_t minimumWords = 3;
    // How many recent lines are remembered.
    static constexpr std::size_t memory = 24;

    // A line judged to be an echo.
    struct Drop {
        TranscriptLine line;
        // The far-side line's start minus the microphone line's start: positive when the
        // microphone line started first.
        double micLead = 0;
        friend bool operator==(const Drop&, const Drop&) = default;
    };

    struct Verdict {
        bool keep = true;                 // whether the new line stays
        std::vector<std::string> echoes;  // earlier lines now judged to be echoes
        std::vector<Drop> drops;          // every echo found by this call, for logging
        friend bool operator==(const Verdict&, const Verdict&) = default;
    };

    // Judges a line about to be published. A kept line of a known speaker is remembered and
    // the earlier lines it shows to be echoes are forgotten; a rejected line changes nothing.
    Verdict accept(const TranscriptLine& line);

    // The remembered lines, oldest first.
    const std::vector<TranscriptLine>& kept() const { return kept_; }

    // The text lower-cased and split at every character that is neither a letter nor a number,
    // empty pieces dropped: "Don't stop" gives don, t, stop.
    static std::vector<std::string> words(std::string_view text);
    // Whether two lines of different known speakers are copies of each other: close in time,
    // the shorter having at least `minimumWords` words and `similarity` of them matched in the
    // longer (each word at most once). Symmetric.
    static bool isEcho(const TranscriptLine& a, const TranscriptLine& b);

  private:
    std::vector<TranscriptLine> kept_;
};

}  // namespace dorediz::agent
