#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Presentation/OOXMLPackage.h"
#include "DoredizAgent/Presentation/ReadFaults.h"
#include "platform/runtime/CancelToken.h"

namespace dorediz::agent {

// The plain reading of a PowerPoint (.pptx) deck: per slide its title, text lines, notes,
// counts of pictures, tables, charts and SmartArt, hidden flag and showable picture files,
// plus a short summary of the theme. What the agent gets to see of a presentation.
struct DeckText {
    struct Slide {
        std::int64_t number = 0;
        std::optional<std::string> title;
        std::vector<std::string> lines;
        std::vector<std::string> notes;
        std::int64_t pictures = 0;
        std::int64_t tables = 0;
        std::int64_t charts = 0;
        std::int64_t smartArt = 0;
        bool hidden = false;
        std::vector<std::string> media;
        // Why the slide's own part was not read whole; none for a slide read normally.
        SlideFault fault = SlideFault::none;
        bool operator==(const Slide&) const = default;
    };

    class DeckError : public std::exception {
      public:
        enum class Kind { notADeck };
        static DeckError notADeck() { return DeckError(Kind::notADeck); }
        Kind kind() const { return kind_; }
        const std::string& errorDescription() const { return description_; }
        const char* what() const noexcept override { return description_.c_str(); }
        bool operator==(const DeckError& other) const { return kind_ == other.kind_; }

      private:
        explicit DeckError(Kind kind);
        Kind kind_;
        std::string description_;
    };

    static constexpr std::int64_t maxXMLBytes = 67108864;
    // The largest file the readers take from disk (256 MiB, five times the largest
    // attachment); a larger one is refused with EFBIG before its bytes are read.
    static constexpr std::uint64_t maxFileBytes = 268435456;
    // Picture file types a slide can show (lower-case extensions).
    static const std::set<std::string, std::less<>> showableMedia;
    // Placeholder types left out entirely: slide number, date, footer.
    static const std::set<std::string, std::less<>> noisePlaceholders;

    std::vector<Slide> slides;
    std::optional<std::string> theme;
    // Every part of the deck (slides, notes, charts, diagrams, theme) that exists but could
    // not be used, in the order met.
    std::vector<FaultyPart> faults;

    bool operator==(const DeckText&) const = default;

    // The numbers of the slides whose fault is not none, ascending.
    std::vector<std::int64_t> unreadSlides() const;

    // Throws ZipArchive::ZipError for bytes that are no readable archive and
    // DeckError::notADeck when there is no readable "ppt/presentation.xml". A cancelled
    // token stops the reading between parts with platform::CancelledError.
    static DeckText read(std::string bytes, const platform::CancelToken& cancel = {});
    // Reads the file (never mapped: a mapping of a file someone truncates kills the reader)
    // and calls read(); file errors, and files over maxFileBytes, throw
    // std::filesystem::filesystem_error.
    static DeckText read(const std::filesystem::path& file,
                         const platform::CancelToken& cancel = {});
    // How many slides read() gives for the file, from the presentation's slide list alone (no
    // slide is read); throws as read() does.
    static std::size_t slideCount(const std::filesystem::path& file);
    // One member of the file's archive; none on any failure.
    static std::optional<std::string> part(std::string_view member,
                                           const std::filesystem::path& file);

    // Lines shorter than two visible scalars dropped, runs of equal lines counted.
    static std::vector<std::string> tidy(const std::vector<std::string>& lines);

    std::string markdown() const;
    // The slides numbered first...last, without the theme.
    std::string markdown(std::int64_t first, std::int64_t last) const;
    std::string outline() const;
    // Slide number -> 0-based index of the drawn page that shows it; none when the page
    // count fits neither all slides nor the shown ones.
    std::optional<std::map<std::int64_t, std::int64_t>> pages(std::int64_t drawn) const;

    // The wording of a count: nothing for none, the singular phrase for one, else the count,
    // a space and the plural.
    static std::string countWords(std::int64_t count, std::string_view one,
                                  std::string_view plural);
};

}  // namespace dorediz::agent
