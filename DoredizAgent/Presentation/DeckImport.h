#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "DoredizAgent/Cues/CueRecord.h"

namespace dorediz::agent {

// The naming scheme of imported presentations, read back by deck editing: each slide's
// original picture is a cue whose source reads "original: slide N of FILE", and the cards
// rebuilt from that slide share an id prefix derived from the original's id.
struct DeckImport {
    struct Origin {
        std::int64_t page = 0;
        std::string file;
        friend bool operator==(const Origin&, const Origin&) = default;
    };

    // The cue's source begins with "original: ".
    static bool isOriginal(const CueRecord& record);
    // Which page of which file an original-picture cue shows.
    static std::optional<Origin> origin(const CueRecord& record);
    // "q3-s4" and "q3-s4-2" give "q3-4-"; an id not of that form gives nothing.
    static std::optional<std::string> rebuiltPrefix(std::string_view originalID);
    // The first 24 characters without trailing "-"; "deck" when nothing is left.
    static std::string stem(std::string_view name);
};

}  // namespace dorediz::agent
