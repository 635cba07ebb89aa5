#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorediz::agent {

// One caption of a practice clip: seconds from the clip's start, and the words said.
struct PracticeCaption {
    double start = 0;
    double end = 0;
    std::string text;

    // The words said by `seconds`, to reveal a caption word by word while the clip plays:
    // nothing at or before the start, everything from the end on, and in between the share
    // of the words (split at spaces) that the elapsed share of the caption's time covers,
    // rounded up, at least one.
    std::string spoken(double seconds) const;

    friend bool operator==(const PracticeCaption&, const PracticeCaption&) = default;
};

// A small reader of the clips' WebVTT caption files. It takes what the practice call needs:
// cue timings ("mm:ss.ttt" or "hh:mm:ss.ttt"), multi-line text with tags stripped; the
// header, notes, style blocks, cue identifiers and cue settings are passed over. Every
// function runs in time linear in its input.
struct PracticeCaptions {
    // The captions of a file's text, sorted by start (equal starts keep their file order).
    // Blocks without a readable timing, with an end not after the start, or without text
    // are left out. A leading byte-order mark is ignored.
    static std::vector<PracticeCaption> parse(std::string_view vtt);

    // The index of the first caption whose plain text contains the phrase's plain form;
    // nothing when none does or the phrase has no letters or digits.
    static std::optional<std::size_t> index(std::string_view phrase,
                                            const std::vector<PracticeCaption>& captions);

    // A WebVTT timestamp in seconds: two or three ":"-separated decimal numbers (empty
    // pieces dropped, "," read as "."), spaces and tabs around ignored. Nothing otherwise.
    static std::optional<double> seconds(std::string_view text);

    // Lower-cased, cut into runs of letters and digits, joined with single spaces.
    static std::string plain(std::string_view text);
};

}  // namespace dorediz::agent
