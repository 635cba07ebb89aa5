/*
 * Reads a presentation into pages and writes them into the workspace as a deck of original-picture
 * cues. Both source overloads produce the same page records, which writeSkeleton joins by page
 * number with the pictures, whether drawn or picked by standIn. It checks ids and the deck's rules
 * first, then writes under the workspace lock with a journal that undoes a failed import.
 * writeUndoable wraps this with a snapshot, and pictureFile later finds a picture again by the
 * file names writeSkeleton gives.
 */
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "DoredizAgent/Decks/DeckImport.h"
#include "DoredizAgent/Presentation/FileBytes.h"
#include "DoredizAgent/Presentation/ZipArchive.h"
#include "DoredizAgent/Text/HTML.h"
#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Text/Utf8.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "DoredizAgent/Workspace/WorkspaceError.h"
#include "DoredizAgent/Workspace/WorkspaceLock.h"

namespace dorediz::agent {
namespace {

// Pictures are fitted into a box of 700 by 560 and set against the right edge. One at the full
// width starts at 1860 - 700 = 1160, which is also where an undrawn page's empty cue is placed.
constexpr std::int64_t displayWidth = 700;
constexpr std::int64_t displayHeight = 560;
constexpr std::int64_t rightEdge = 1860;
constexpr std::int64_t top = 72;
constexpr std::int64_t undrawnX = 1160;

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string capitalised(std::string word) {
    if (!word.empty()) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    return word;
}

// Counts the steps from whitespace into a word, so runs of spaces add nothing. A code point that
// does not decode counts as part of a word.
std::int64_t wordCount(std::string_view text) {
    std::int64_t count = 0;
    bool inWord = false;
    for (std::size_t at = 0; at < text.size();) {
        const auto cp = text::nextCodePoint(text, at);
        const bool space = cp && text::isWhitespace(*cp);
        if (!space && !inWord) ++count;
        inWord = !space;
    }
    return count;
}

// Covers line feed, vertical tab, form feed, carriage return, next line, and the Unicode line and
// paragraph separators. A CR LF pair counts as two breaks; the empty line between them is dropped
// by the PDF source.
bool isLineBreak(char32_t cp) {
    return (cp >= 0x0A && cp <= 0x0D) || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

std::string_view trimmedSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}


// The caller must have checked that four bytes exist at `at`. Each byte goes through unsigned char
// first, since a negative char would otherwise spread its sign bits over the higher bytes.
std::uint32_t bigEndian32(std::string_view b, std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

std::uint32_t bigEndian16(std::string_view b, std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1]));
}

std::uint32_t littleEndian16(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8);
}

// A media part's extension as a file name may carry it: short, letters and digits.
std::optional<std::string> pictureExtension(std::string_view name) {
    const auto slash = name.rfind('/');
    // The dot is looked for in the last path component only, so a dot in a folder name is never
    // taken for an extension.
    const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const auto dot = base.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string ext = lowered(base.substr(dot + 1));
    if (ext.empty() || ext.size() > 8 ||
        !std::all_of(ext.begin(), ext.end(), [](unsigned char c) { return std::isalnum(c); })) {
        return std::nullopt;
    }
    return ext == "jpeg" ? "jpg" : ext;
}

// What an import has written so far, taken back unless it is kept: the new cue folders and
// pictures go, and the entries they replaced (a re-import's unused originals), moved aside
// under a hidden folder of the workspace, come back as they were.
class ImportJournal {
  public:
    explicit ImportJournal(const Workspace& workspace) : workspace_(workspace) {}
    ImportJournal(const ImportJournal&) = delete;
    ImportJournal& operator=(const ImportJournal&) = delete;
    ~ImportJournal() {
        std::error_code ignored;
        if (!kept_) {
            // New entries go first, which frees the paths that the moved ones are renamed back to.
            // Errors are ignored, since a destructor that runs during another exception must not
            // throw.
            for (auto made = made_.rbegin(); made != made_.rend(); ++made) {
                std::filesystem::remove_all(*made, ignored);
            }
            for (auto moved = moved_.rbegin(); moved != moved_.rend(); ++moved) {
                std::filesystem::rename(moved->second, moved->first, ignored);
            }
        }
        // On success this deletes the replaced entries for good; after a rollback it removes the
        // folder they were held in.
        if (!aside_.empty()) std::filesystem::remove_all(aside_, ignored);
    }

    // Called before the entry at `path` is written.
    void claim(const std::filesystem::path& path) {
        std::error_code error;
        // symlink_status does not follow links, so a link whose target is gone still counts as an
        // entry and is moved aside.
        if (std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
            if (aside_.empty()) {
                std::string pattern = (workspace_.root() / ".import-XXXXXX").string();
                // mkdtemp overwrites the X characters in the string itself, so `pattern` holds the
                // real folder name afterwards. The folder lies under the workspace root and is
                // made only once something has to be moved.
                if (!::mkdtemp(pattern.data())) {
                    throw std::filesystem::filesystem_error(
                        "import", workspace_.root(), std::error_code(errno, std::generic_category()));
                }
                aside_ = pattern;
            }
            // Entries are held under a running number, "0", "1" and so on, so equal names from
            // different folders cannot collide.
            const auto held = aside_ / std::to_string(moved_.size());
            std::filesystem::rename(path, held);
            moved_.emplace_back(path, held);
        }
        // Recorded before the caller writes, so that an entry left half written by a failure is
        // removed as well.
        made_.push_back(path);
    }
    void keep() { kept_ = true; }

  private:
    const Workspace& workspace_;
    std::vector<std::filesystem::path> made_;
    // Pairs of the original path and the place where its former entry is held.
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> moved_;
    std::filesystem::path aside_;
    bool kept_ = false;
};

}  // namespace

bool DeckImport::Source::isPDF() const {
    return kindWord(file) == "page";
}

std::string DeckImport::kindWord(std::string_view file) {
    // Only the last extension counts, in any case: "Talk.PDF" gives "page", while a name without a
    // dot gives "slide".
    const auto dot = file.rfind('.');
    return dot != std::string_view::npos && lowered(file.substr(dot + 1)) == "pdf" ? "page"
                                                                                   : "slide";
}

DeckImport::Source DeckImport::source(const DeckText& pptx, std::string_view file) {
    Source out{std::string(file), {}, pptx.theme};
    for (const DeckText::Slide& slide : pptx.slides) {
        Page page;
        page.number = slide.number;
        page.title = slide.title;
        page.text = pptx.markdown(slide.number, slide.number);
        for (std::size_t i = 0; i < slide.notes.size(); ++i) {
            page.notes += (i ? "\n" : "") + slide.notes[i];
        }
        page.hidden = slide.hidden;
        page.media = slide.media;
        page.pictures = slide.pictures;
        page.tables = slide.tables;
        page.charts = slide.charts;
        // The count covers the title and the slide's lines, except lines that start with "[". The
        // joining space keeps the last word of one line apart from the first of the next.
        std::string counted = slide.title.value_or("");
        for (const std::string& line : slide.lines) {
            if (!line.starts_with("[")) counted += " " + line;
        }
        page.words = wordCount(counted);
        page.unread = slide.fault != SlideFault::none;
        out.pages.push_back(std::move(page));
    }
    return out;
}

DeckImport::Source DeckImport::source(const std::vector<std::string>& pdfPages,
                                      std::string_view file) {
    Source out{std::string(file), {}, std::nullopt};
    for (std::size_t i = 0; i < pdfPages.size(); ++i) {
        const std::string_view raw = pdfPages[i];
        std::vector<std::string> lines;
        std::size_t lineStart = 0;
        // Runs one step past the last byte so that a final line without a break is still taken.
        // For "ab\r\ncd" the breaks at 2 and 3 give "ab" and an empty line, which is dropped, and
        // the end at 6 gives "cd".
        for (std::size_t at = 0; at <= raw.size();) {
            std::size_t next = at;
            const auto cp = at < raw.size() ? text::nextCodePoint(raw, next) : std::nullopt;
            if (at == raw.size() || (cp && isLineBreak(*cp))) {
                const auto line = trimmedSpacesAndTabs(raw.substr(lineStart, at - lineStart));
                if (!line.empty()) lines.emplace_back(line);
                if (at == raw.size()) break;
                lineStart = next;
            }
            at = next;
        }
        Page page;
        page.number = static_cast<std::int64_t>(i) + 1;
        // A PDF page has no title field here, so its first line that is not blank serves, cut to
        // 80 characters. A page without text keeps no title.
        if (!lines.empty()) page.title = std::string(text::prefixCharacters(lines.front(), 80));
        page.text = fmt::format("## Page {}\n", page.number);
        for (std::size_t l = 0; l < lines.size(); ++l) {
            page.text += (l ? "\n" : "") + lines[l];
        }
        page.text += "\n";
        page.words = wordCount(raw);
        out.pages.push_back(std::move(page));
    }
    return out;
}

std::optional<std::pair<std::int64_t, std::int64_t>> DeckImport::imageSize(std::string_view all) {
    const std::string_view b = all.substr(0, std::min(all.size(), imageSizeBytes));
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(b[at]); };
    // PNG holds width and height as big-endian 32-bit numbers at bytes 16 and 20, hence the need
    // for 24 bytes.
    if (b.size() >= 24 && b.starts_with("\x89PNG")) {
        return std::pair<std::int64_t, std::int64_t>{bigEndian32(b, 16), bigEndian32(b, 20)};
    }
    // GIF holds them as little-endian 16-bit numbers at bytes 6 and 8.
    if (b.size() >= 10 && b.starts_with("GIF")) {
        return std::pair<std::int64_t, std::int64_t>{littleEndian16(b, 6), littleEndian16(b, 8)};
    }
    if (b.size() >= 12 && byte(0) == 0xFF && byte(1) == 0xD8) {
        std::size_t offset = 2;
        // Walks the JPEG segments until a frame header gives the size. The condition keeps the
        // reads, at most up to offset + 8, inside the buffer. A frame header beyond the first 256
        // KiB is not reached, and the result is none.
        while (offset + 9 < b.size()) {
            if (byte(offset) != 0xFF) {
                ++offset;
                continue;
            }
            const unsigned m = byte(offset + 1);
            // These markers stand alone without a length field, so only their two bytes are
            // skipped.
            if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
                offset += 2;
            } else if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
                return std::pair<std::int64_t, std::int64_t>{bigEndian16(b, offset + 7),
                                                             bigEndian16(b, offset + 5)};
            } else {
                // The segment length counts its own two bytes but not the marker's: a length of 16
                // moves the offset by 18.
                offset += bigEndian16(b, offset + 2) + 2;
            }
        }
    }
    return std::nullopt;
}

std::optional<DeckImport::Picture> DeckImport::standIn(const Page& page,
                                                       const std::filesystem::path& pptx) {
    if (page.media.empty()) return std::nullopt;
    // The package is read once for all of the slide's pictures.
    std::optional<ZipArchive> archive;
    try {
        archive.emplace(readFileBytes(pptx));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::optional<Picture> best;
    for (const std::string& name : page.media) {
        const auto ext = pictureExtension(name);
        const auto size = archive->size(name);
        // The size is checked before the entry is read, so an oversized picture is not unpacked
        // just to be dropped.
        if (!ext || !size || *size > maxStandInBytes) continue;
        std::string bytes;
        try {
            bytes = archive->read(name);
        } catch (const std::exception&) {
            // One unreadable picture is passed over and the slide's others still compete.
            continue;
        }
        const auto pixels = imageSize(bytes);
        if (!pixels) continue;
        // PNG sides can each reach almost 2^32, so their product can exceed 64 bits. By area, 800
        // by 600 (480000) beats 1000 by 400 (400000).
        const __int128 area = static_cast<__int128>(pixels->first) * pixels->second;
        if (!best || area > static_cast<__int128>(best->width) * best->height) {
            best = Picture{std::move(bytes), pixels->first, pixels->second, *ext, true};
        }
    }
    return best;
}

DeckImport::Picture DeckImport::picture(const PDFPageRender::Page& page) {
    return Picture{page.png, page.width, page.height, "png", false};
}

std::string DeckImport::originalHTML(std::string_view file, std::int64_t width) {
    // Only the width is set, so the browser derives the height and keeps the picture's
    // proportions.
    return fmt::format(
        "<div><img src=\"files/{}\" alt=\"\" style=\"display:block;width:{}px;border-radius:var(--"
        "radius);box-shadow:0 10px 32px rgba(0,0,0,.35)\"></div>",
        text::htmlEscaped(file), width);
}

std::optional<std::string> DeckImport::pageCountRefusal(std::string_view file, std::size_t pages) {
    const std::string kind = kindWord(file);
    if (pages == 0) {
        return fmt::format("{} has no {}s.", file, kind);
    }
    if (pages > Deck::maxSlides) {
        return fmt::format("{} has {} {}s; a deck holds at most {}.", file, pages, kind,
                           Deck::maxSlides);
    }
    return std::nullopt;
}

DeckImport::Skeleton DeckImport::writeSkeleton(const Source& source, std::string_view id,
                                               std::string_view name, const Pictures& pictures,
                                               const Workspace& workspace) {
    const std::string kind = kindWord(source.file);
    if (const auto refused = pageCountRefusal(source.file, source.pages.size())) {
        throw WorkspaceError::badDeck(*refused);
    }
    const std::string stem = DeckImport::stem(id);
    // Every cue id is checked before anything is written: a picture without its cue would
    // stay behind in "files" with nothing pointing at it.
    for (const Page& page : source.pages) {
        const std::string candidate = fmt::format("{}-s{}", stem, page.number);
        if (!CueRecord::isValidID(candidate)) {
            throw WorkspaceError::badDeck(fmt::format(
                "The deck id {} gives the cue id {}, which is not a valid id: use lower-case "
                "letters, digits and hyphens.",
                id, candidate));
        }
    }
    if (!CueRecord::isValidID(id)) {
        throw WorkspaceError::invalidDeckID(std::string(id));
    }
    // The cue ids are picked against what the workspace holds, so picking and writing are one
    // step against every other writer.
    const WorkspaceLock hold(workspace.root());
    const auto now = platform::Clock::system().now();
    std::set<std::string> taken;
    Deck deck;
    deck.id = std::string(id);
    deck.name = std::string(name);
    std::vector<std::string> originals;
    for (const Page& page : source.pages) {
        std::string cueID = fmt::format("{}-s{}", stem, page.number);
        // An earlier original that no deck uses is overwritten, so importing again under the same
        // id does not pile up cues. A cue of another kind, or one that a deck still uses, is left
        // alone and this page gets a copy id instead.
        if (const auto existing = workspace.cue(cueID);
            existing && (!isOriginal(*existing) || !workspace.decks(cueID).empty())) {
            cueID = workspace.copyID(cueID, taken);
        }
        // Ids chosen in this loop are not in the workspace yet, so copyID is told of them through
        // `taken`.
        taken.insert(cueID);
        Deck::Slide slide;
        slide.cues = {Deck::CueRef{cueID, {}}};
        slide.notes = clipped(page.notes);
        slide.hidden = page.hidden;
        slide.original = cueID;
        deck.slides.push_back(std::move(slide));
        originals.push_back(cueID);
    }
    // The name tag is always on only if the workspace has that cue; otherwise the deck would refer
    // to a cue that does not exist.
    if (workspace.cue("name-tag")) {
        deck.alwaysOn = {"name-tag"};
    }
    deck.createdAt = now;
    deck.updatedAt = now;
    // The deck's own rules (its name among them) before the first cue is written.
    Workspace::validate(deck);

    // Declared after the lock and so destroyed before it: a rollback finishes while other writers
    // are still kept out.
    ImportJournal journal(workspace);
    for (std::size_t i = 0; i < source.pages.size(); ++i) {
        const Page& page = source.pages[i];
        const std::string& cueID = originals[i];
        const std::string where = fmt::format("{} {} of {}", kind, page.number, source.file);
        const std::string title = fmt::format("{} {} of {}", capitalised(kind), page.number,
                                              source.file);
        journal.claim(workspace.cueFolderURL(cueID));
        const auto picture = pictures.find(page.number);
        if (picture != pictures.end()) {
            const Picture& p = picture->second;
            const std::string file =
                p.standIn ? cueID + "-picture." + p.ext : cueID + ".png";
            journal.claim(workspace.filesURL() / file);
            workspace.writeFile(file, p.png);
            // Fits the height first, then caps the width. A 1280 by 720 page gives 995, capped to
            // 700, and a recorded height of 393. A 600 by 1200 page gives 280, placed at x 1580
            // with height 560. Small pictures are enlarged the same way. The check on the height
            // avoids a division by zero.
            const std::int64_t w =
                p.height < 1 ? displayWidth
                             : std::min<std::int64_t>(displayWidth, p.width * displayHeight / p.height);
            const std::string summary =
                p.standIn ? fmt::format("The picture on {}, standing in for the whole {}", where, kind)
                          : fmt::format("The original {}, as a picture", where);
            workspace.writeCue(CueRecord(cueID, title, summary, rightEdge - w, top, false,
                                         "original: " + where, std::nullopt, now, now),
                               originalHTML(file, w), std::nullopt);
            workspace.recordSize(cueID, w, w * p.height / std::max<std::int64_t>(p.width, 1));
        } else {
            // An undrawn page still gets a cue with an empty body, so that each slide has an
            // original to refer to and `originals` keeps one id per page.
            workspace.writeCue(
                CueRecord(cueID, title,
                          fmt::format("{} {} of {}, not drawn: nothing on camera until it is rebuilt",
                                      capitalised(kind), page.number, source.file),
                          undrawnX, top, false, "original: " + where, std::nullopt, now, now),
                "<div></div>", std::nullopt);
        }
    }
    // The deck comes after its cues, so it is not stored while they are still missing. If this
    // write throws, the journal is not yet kept and takes the cues and pictures back.
    workspace.writeDeck(deck);
    journal.keep();
    return {workspace.deck(deck.id).value_or(deck), std::move(originals)};
}

std::pair<DeckImport::Skeleton, UndoToken> DeckImport::writeUndoable(
    const Source& source, std::string_view id, std::string_view name, const Pictures& pictures,
    const Workspace& workspace) {
    // Whether the id is free and the writes are one step: an import that ran beside this one
    // leaves this one refused as it would be after it, with nothing written.
    const WorkspaceLock hold(workspace.root());
    if (const auto refused = refusal(id, name, workspace)) {
        throw WorkspaceError::badDeck(*refused);
    }
    UndoToken undo = workspace.snapshotDeck(id);
    try {
        // `undo` is moved from only after writeSkeleton has returned, so the handler still has a
        // whole token to withdraw.
        return {writeSkeleton(source, id, name, pictures, workspace), std::move(undo)};
    } catch (...) {
        try {
            // A failure to withdraw is swallowed so that the caller sees the error that stopped
            // the import.
            workspace.withdraw(undo);
        } catch (const std::exception&) {
        }
        throw;
    }
}

std::optional<DeckImport::PictureFile> DeckImport::pictureFile(const CueRecord& record,
                                                               const Workspace& workspace) {
    if (workspace.fileURL(record.id + ".png")) {
        return PictureFile{record.id + ".png", false};
    }
    for (const char* ext : {"png", "jpg", "gif"}) {
        const std::string name = record.id + "-picture." + ext;
        if (Workspace::isSafeFileName(name) && workspace.fileURL(name)) {
            return PictureFile{name, true};
        }
    }
    return std::nullopt;
}

std::optional<std::vector<std::int64_t>> DeckImport::numbers(std::string_view text) {
    // The set sorts the numbers and drops repeats: "9, 1, 9" gives 1, 9.
    std::set<std::int64_t> found;
    const auto parse = [](std::string_view piece) -> std::optional<std::int64_t> {
        std::int64_t value = 0;
        if (piece.empty()) return std::nullopt;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        // The whole piece must be digits that fit, so "4a" and a number too large for 64 bits make
        // the entire text unreadable.
        if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
        return value;
    };
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t end = text.find_first_of(", ;", at);
        const std::string_view part =
            text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? text.size() + 1 : end + 1;
        // Separators in a row, as in "1, 4", leave empty parts that mean nothing.
        if (part.empty()) continue;
        std::vector<std::string_view> pieces;
        for (std::size_t p = 0;;) {
            const std::size_t dash = part.find('-', p);
            pieces.push_back(part.substr(p, dash == std::string_view::npos ? std::string_view::npos
                                                                            : dash - p));
            if (dash == std::string_view::npos) break;
            p = dash + 1;
        }
        // A part is one number or two around a hyphen, so "1-2-3" fails. "-3" fails as well,
        // because its first piece is empty, and so does "4 - 6", whose hyphen stands as a part of
        // its own.
        if (pieces.size() > 2) return std::nullopt;
        const auto a = parse(pieces[0]);
        if (!a || *a < 1) return std::nullopt;
        if (pieces.size() == 1) {
            found.insert(*a);
            continue;
        }
        const auto b = parse(pieces[1]);
        // At most 999 numbers from one range ("1-999" reads, "1-1000" does not).
        if (!b || *b < *a || *b - *a >= 999) return std::nullopt;
        for (std::int64_t n = *a; n <= *b; ++n) found.insert(n);
    }
    if (found.empty()) return std::nullopt;
    return std::vector<std::int64_t>(found.begin(), found.end());
}

std::string DeckImport::clipped(std::string_view text) {
    constexpr std::size_t limit = 4000;
    // The closing newline and ellipsis take 1 + 3 bytes, which with 3996 makes 4000.
    constexpr std::size_t kept = 3996;
    if (text.size() <= limit) return std::string(text);
    std::string out;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = text.find('\n', at);
        const std::string_view line =
            text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        // Counts the newline that joins this line to the earlier ones. With lines of 99 bytes, 39
        // lines take 3899 bytes and a 40th would make 3999, so 39 are kept. If the first line
        // alone exceeds 3996 bytes, only the ending is returned.
        const std::size_t grown = out.empty() && at == 0 ? line.size() : out.size() + 1 + line.size();
        if (grown > kept) break;
        if (at != 0) out += '\n';
        out += line;
        if (end == std::string_view::npos) break;
        at = end + 1;
    }
    return out + "\n\u2026";
}

}  // namespace dorediz::agent
