#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "DoredizAgent/Calls/TranscriptLine.h"

namespace dorediz::agent {

// Publishes transcript lines while the speaker is still talking. A recogniser's partial
// results for one utterance are cut into early lines at sentence ends and, through `tick`,
// after a short pause; the utterance's final result then revises those lines word by word
// and appends whatever words are left, instead of adding the utterance a second time.
//
// One object per audio channel and listening run, a plain value used on its owner's thread.
// Times of speech are seconds on the listening session's clock; `now` is the wall clock.
class EarlyLines {
  public:
    using WallTime = std::chrono::system_clock::time_point;

    // Words unchanged this long are settled by `tick`.
    static constexpr std::chrono::milliseconds pause{800};

    // One utterance in progress.
    struct Turn {
        struct Line {
            std::string id;
            std::size_t count = 0;  // words
            friend bool operator==(const Line&, const Line&) = default;
        };
        Speaker speaker = Speaker::unknown;  // as the first partial gave it
        std::vector<std::string> words;      // the latest partial's
        std::vector<double> heard;           // per word position, when it was first heard
        std::size_t settled = 0;             // leading words already in published lines
        std::vector<Line> lines;             // the early lines published so far
        double next = 0;                     // where the next early line starts
        WallTime changedAt;                  // the last partial that changed the words
    };

    // What the caller applies: publish a new line, or revise a published one (a text only
    // when present and not empty, a label whenever present).
    struct Edit {
        struct Append {
            TranscriptLine line;
            friend bool operator==(const Append&, const Append&) = default;
        };
        struct Revise {
            std::string id;
            std::optional<std::string> text;
            std::optional<std::string> label;
            friend bool operator==(const Revise&, const Revise&) = default;
        };
        std::variant<Append, Revise> change;

        static Edit append(TranscriptLine line) { return {Append{std::move(line)}}; }
        static Edit revise(std::string id, std::optional<std::string> text,
                           std::optional<std::string> label) {
            return {Revise{std::move(id), std::move(text), std::move(label)}};
        }
        const Append* asAppend() const { return std::get_if<Append>(&change); }
        const Revise* asRevise() const { return std::get_if<Revise>(&change); }
        friend bool operator==(const Edit&, const Edit&) = default;
    };

    // Turns are keyed by the start their partials carry. Every NaN start is one key, after
    // all numbers, so a stream with a broken clock still finds its own turn.
    struct StartOrder {
        bool operator()(double a, double b) const;
    };
    using Turns = std::map<double, Turn, StartOrder>;

    // With `finalsFollowPartials`, a final belongs to the utterance of the latest partial,
    // whatever start it carries.
    explicit EarlyLines(bool finalsFollowPartials = false)
        : finalsFollowPartials_(finalsFollowPartials) {}

    // Takes a partial result; only appends.
    std::vector<Edit> partial(std::string_view text, double start, double end, Speaker speaker,
                              WallTime now);
    // Takes the final result of an utterance.
    std::vector<Edit> final(std::string_view text, double start, double end,
                            const std::optional<std::string>& label, Speaker speaker);
    // Settles utterances whose words have not changed for `pause`; only appends.
    std::vector<Edit> tick(WallTime now);
    // True while some turn has words not yet in published lines: the caller ticks every
    // 100 ms meanwhile.
    bool isWaiting() const;

    const Turns& turns() const { return turns_; }
    bool finalsFollowPartials() const { return finalsFollowPartials_; }
    std::optional<double> partialStart() const { return partialStart_; }

    // The text split at white space, empty pieces dropped, case kept.
    static std::vector<std::string> words(std::string_view text);

  private:
    Turns turns_;
    bool finalsFollowPartials_ = false;
    std::optional<double> partialStart_;
};

}  // namespace dorediz::agent
