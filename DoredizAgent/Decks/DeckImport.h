#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DoredizAgent/Cues/CueRecord.h"
#include "DoredizAgent/Presentation/DeckText.h"
#include "DoredizAgent/Presentation/PDFPageRender.h"
#include "DoredizAgent/Workspace/Deck.h"
#include "DoredizAgent/Workspace/UndoToken.h"

namespace dorediz::agent {

class Workspace;

// A presentation the user put into the workspace (a .pptx or a PDF) turned into a deck whose
// slides each show one original-picture cue: a picture of one page beside the face. Nothing
// is rebuilt here; the model rebuilds slides later or builds cards from the file.
//
// The naming scheme of imported presentations, read back by deck editing: each slide's
// original picture is a cue whose source reads "original: slide N of FILE", and the cards
// rebuilt from that slide share an id prefix derived from the original's id.
struct DeckImport {
    struct Origin {
        std::int64_t page = 0;
        std::string file;
        friend bool operator==(const Origin&, const Origin&) = default;
    };

    struct Page {
        std::int64_t number = 0;
        std::optional<std::string> title;
        std::string text;  // Markdown
        std::string notes;
        bool hidden = false;
        std::vector<std::string> media;  // package paths of showable pictures, first use first
        std::int64_t pictures = 0;
        std::int64_t tables = 0;
        std::int64_t charts = 0;
        std::int64_t words = 0;
        bool unread = false;  // the slide's part could not be read whole
        friend bool operator==(const Page&, const Page&) = default;
    };
    struct Source {
        std::string file;  // name in the workspace's "files"
        std::vector<Page> pages;
        std::optional<std::string> theme;
        bool isPDF() const;
        friend bool operator==(const Source&, const Source&) = default;
    };
    // A drawn page (PNG), or the largest picture of a slide standing in for it (its own bytes).
    struct Picture {
        std::string png;
        std::int64_t width = 0;
        std::int64_t height = 0;
        std::string ext = "png";
        bool standIn = false;
        friend bool operator==(const Picture&, const Picture&) = default;
    };
    // Page number -> picture; a page without one could not be drawn.
    using Pictures = std::map<std::int64_t, Picture>;
    struct Skeleton {
        Deck deck;
        std::vector<std::string> originals;  // one cue id per page, in page order
    };
    struct PictureFile {
        std::string name;
        bool standIn = false;
        friend bool operator==(const PictureFile&, const PictureFile&) = default;
    };

    static constexpr std::int64_t maxStandInBytes = 16777216;
    static constexpr std::size_t imageSizeBytes = 262144;

    // "page" for a PDF, "slide" otherwise.
    static std::string kindWord(std::string_view file);

    static Source source(const DeckText& pptx, std::string_view file);
    static Source source(const std::vector<std::string>& pdfPages, std::string_view file);
    // The largest picture on the slide (16 MiB at most each, the earlier on a tie).
    static std::optional<Picture> standIn(const Page& page, const std::filesystem::path& pptx);
    // Pixel size of PNG, GIF or JPEG bytes from their first 256 KiB.
    static std::optional<std::pair<std::int64_t, std::int64_t>> imageSize(std::string_view bytes);
    // A drawn page as a picture.
    static Picture picture(const PDFPageRender::Page& page);

    // Every page drawn as the import tool draws it: PDF pages at 1280 px, slides through the
    // slide renderer, a slide it cannot draw by its largest picture; `threads` at once
    // (joined before it returns). Blocking.
    static Pictures draw(const Source& source, const std::filesystem::path& file,
                         std::size_t threads);

    // Why a deck of that id and name cannot be imported (an id outside the rule, a deck of that
    // id already there, a name the deck rules refuse); none when it can. Reads only.
    static std::optional<std::string> refusal(std::string_view id, std::string_view name,
                                              const Workspace& workspace);
    // Why a deck of `pages` pages of `file` cannot be made (none, or more than a deck holds);
    // none when it can. Known from a page count alone, so asked before anything is read.
    static std::optional<std::string> pageCountRefusal(std::string_view file, std::size_t pages);
    // Writes one original-picture cue per page and the deck. Throws WorkspaceError::badDeck for
    // no pages, more than 150, a deck id whose cue ids break the id rule or a deck that breaks
    // the deck rules (its name), invalidDeckID for the id, all before anything is written; a
    // failing write throws its error after taking back what the import had written.
    static Skeleton writeSkeleton(const Source& source, std::string_view id, std::string_view name,
                                  const Pictures& pictures, const Workspace& workspace);
    // writeSkeleton after the deck's undo snapshot; a failed write withdraws the snapshot too,
    // so a refused import leaves no undo point. Throws what either throws.
    static std::pair<Skeleton, UndoToken> writeUndoable(const Source& source, std::string_view id,
                                                        std::string_view name,
                                                        const Pictures& pictures,
                                                        const Workspace& workspace);
    static std::string originalHTML(std::string_view file, std::int64_t width);
    static std::optional<PictureFile> pictureFile(const CueRecord& record,
                                                  const Workspace& workspace);
    // "1, 4-6, 9" gives 1, 4, 5, 6, 9; anything unreadable gives none.
    static std::optional<std::vector<std::int64_t>> numbers(std::string_view text);
    // At most 4000 UTF-8 bytes, cut at a line boundary and marked with a last line "…".
    static std::string clipped(std::string_view text);
    // The import tool's answer.
    static std::string outline(const Source& source, const Deck& deck, const Pictures& pictures,
                               bool libraryWasEmpty, const std::optional<std::string>& brief,
                               bool staged);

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
