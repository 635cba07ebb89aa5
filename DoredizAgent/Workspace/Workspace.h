#pragma once

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DoredizAgent/Cues/CueRecord.h"
#include "DoredizAgent/Cues/FileEntry.h"
#include "DoredizAgent/Presentation/CanvasRender.h"
#include "DoredizAgent/Text/JSONValue.h"
#include "DoredizAgent/Workspace/Deck.h"
#include "DoredizAgent/Workspace/SlideOnCamera.h"
#include "DoredizAgent/Workspace/UndoToken.h"
#include "DoredizAgent/Workspace/WorkspaceError.h"
#include "DoredizAgent/Workspace/WorkspaceState.h"

namespace dorediz::agent {

// The agent's on-disk store: cues, decks, the user's files, the look, undo snapshots, a small
// state document and the chat log, all under one root folder. A value holding only the root;
// nothing is cached, every operation reads or writes the disk synchronously on the caller's
// thread, and every copy addresses the same folder.
//
// Reads never raise: a missing or malformed document reads as absent. Writes raise a
// WorkspaceError for a broken rule before anything is written, and pass file-system errors
// through as std::filesystem::filesystem_error. Every document is replaced atomically.
class Workspace {
  public:
    using State = WorkspaceState;

    explicit Workspace(std::filesystem::path root) : root_(std::move(root)) {}
    // Stamps ("updatedAt") come from `clock`, which must outlive every copy.
    Workspace(std::filesystem::path root, const platform::Clock& clock)
        : root_(std::move(root)), clock_(&clock) {}

    // $XDG_DATA_HOME/dorediz/workspace (DOREDIZ_WORKSPACE overrides).
    static std::filesystem::path defaultRoot();

    const std::filesystem::path& root() const { return root_; }
    // The time every writer stamps.
    platform::Clock::WallTime now() const { return clock_->now(); }

    // ---- Layout (computed; nothing on disk is touched)
    std::filesystem::path cuesURL() const { return root_ / "cues"; }
    std::filesystem::path decksURL() const { return root_ / "decks"; }
    std::filesystem::path filesURL() const { return root_ / "files"; }
    std::filesystem::path historyURL() const { return root_ / "history"; }
    std::filesystem::path styleURL() const { return root_ / "style.md"; }
    std::filesystem::path themeURL() const { return root_ / "theme.css"; }
    std::filesystem::path slideURL() const { return root_ / "slide.json"; }
    std::filesystem::path stateURL() const { return root_ / "state.json"; }
    std::filesystem::path conversationURL() const { return root_ / "conversation.jsonl"; }

    // A cue's folder under "cues". The id is checked first (WorkspaceError::invalidID), so no
    // caller can build a path from "..", "/" or an empty id.
    std::filesystem::path cueFolderURL(std::string_view id) const;
    // A deck's document in "decks" (the id with ".json"), under the same id rule
    // (WorkspaceError::invalidDeckID).
    std::filesystem::path deckFileURL(std::string_view id) const;

    // ---- Limits
    static constexpr std::int64_t maxHTMLBytes = 40000;
    static constexpr std::int64_t maxDataBytes = 16000;
    static constexpr std::int64_t maxWords = 150;
    static constexpr std::int64_t canvasWidth = 1920;
    static constexpr std::int64_t canvasHeight = 1080;

    // ---- Preparation and state
    // Creates "cues", "files", "decks", "history" (and the root with the first), removes
    // the temporaries writes killed on their way left (removeAbandonedTemporaries), then
    // writes a default "style.md" and an empty "theme.css" when missing. Never changes a
    // document that exists.
    void prepare() const;
    // Removes from the root, "decks", "files", "sync" and every folder of "cues" and
    // "history" each write temporary (platform::AtomicFile::isTemporaryName), from "cues"
    // and "files" the staging copy of each interrupted restore (".restore-…"), and from
    // "cues" each new cue a killed write left unmade (".new-…"), changed more than a minute
    // before now() that no live writer or restore holds.
    void removeAbandonedTemporaries() const;

    // "state.json", or all defaults when it is missing, unreadable or malformed.
    State state() const;
    // Replaces "state.json" (all four keys).
    void writeState(const State& state) const;
    // Read, change and write back under one process-wide lock, so that two concurrent
    // changes cannot undo each other (a stale write-back would lower composeVersion).
    // Returns the state written.
    State updateState(const std::function<void(State&)>& change) const;

    // Whether a changed path (relative to the root, maybe with a leading separator) is one the
    // app writes itself: hidden names, atomic-write temporaries, history, sync, state.json,
    // conversation.jsonl and its kept unread lines (conversation.jsonl.unread-N).
    static bool isAppOwned(std::string_view relativePath);

    // "", "a", "a and b", "a, b and c".
    static std::string listed(const std::vector<std::string>& items);

    // ---- Document coding shared by every workspace writer
    // "cue.json": pretty-printed, keys sorted, dates as internet date-time, "/" escaped.
    static std::string encodeRecord(const CueRecord& record);
    static std::optional<CueRecord> decodeRecord(std::string_view json);
    // "state.json": pretty-printed, keys sorted.
    static std::string encodeState(const State& state);
    // Data documents ("data.json", "baseline.json"): pretty-printed, keys sorted, "/" as is,
    // any value at the top level; empty text when the value cannot be written as JSON.
    static std::string encodeData(const JSONValue& value);
    // Any JSON value; nothing when the text is not JSON.
    static std::optional<JSONValue> decodeData(std::string_view text);

    // ---- File helpers shared by every workspace writer
    // Largest document any reader takes in whole.
    static constexpr std::size_t maxDocumentBytes = 64u << 20;
    // Whole file, or nothing when missing, unreadable or too large.
    static std::optional<std::string> readDocument(const std::filesystem::path& path);
    // The same, and nothing unless it is valid UTF-8.
    static std::optional<std::string> readText(const std::filesystem::path& path);
    // Whether the entry at `path` is a symbolic link (which the readers never follow).
    static bool isLink(const std::filesystem::path& path);
    // Atomic replacement through a hidden temporary in the same folder (which must exist).
    static void writeDocument(const std::filesystem::path& path, std::string_view contents);
    // The same for several documents, synced together: none is replaced unless all could be
    // written.
    // With `unsynced`, the folders are added there for the caller to sync
    // (platform::AtomicFile::syncFolders) instead of being synced here.
    static void writeDocuments(
        const std::vector<std::pair<std::filesystem::path, std::string_view>>& files,
        std::vector<std::filesystem::path>* unsynced = nullptr);
    // Creates the folder with any missing parents (each private to the user); an existing
    // folder is no error.
    static void createFolder(const std::filesystem::path& folder);
    // The names in a folder, hidden ones included; empty when it does not read.
    static std::vector<std::string> folderNames(const std::filesystem::path& folder);

    // ---- The same for what lies below a workspace root
    // No symbolic link is followed at any level below `root` (platform::Beneath): a cue
    // folder, the "files" folder or a folder in the middle of a path that is a link reads as
    // absent, lists nothing and takes no write (ELOOP), so nothing outside the workspace is
    // ever read, listed, written or copied through one. `root` itself may be a link.
    static std::optional<std::string> readDocument(const std::filesystem::path& root,
                                                   const std::filesystem::path& path);
    static std::optional<std::string> readText(const std::filesystem::path& root,
                                               const std::filesystem::path& path);
    static void writeDocument(const std::filesystem::path& root, const std::filesystem::path& path,
                              std::string_view contents);
    static void writeDocuments(
        const std::filesystem::path& root,
        const std::vector<std::pair<std::filesystem::path, std::string_view>>& files,
        std::vector<std::filesystem::path>* unsynced = nullptr);
    static void createFolder(const std::filesystem::path& root,
                             const std::filesystem::path& folder);
    static std::vector<std::string> folderNames(const std::filesystem::path& root,
                                                const std::filesystem::path& folder);
    // The entry's own status (a link's, never what it points at); nothing when it is missing
    // or a folder on its way below `root` is a link.
    static std::optional<struct stat> entryStatus(const std::filesystem::path& root,
                                                  const std::filesystem::path& path);
    // Whether the entry, or a folder on its way below `root`, is a symbolic link.
    static bool isLink(const std::filesystem::path& root, const std::filesystem::path& path);
    // Removes the entry, and for a folder everything in it, through folders opened beneath
    // `root`: a link is removed itself, and no link (on the way or inside) is followed. No
    // error when it is already gone; a folder on the way that is a link gives ELOOP.
    static std::error_code removeEntry(const std::filesystem::path& root,
                                       const std::filesystem::path& path);
    // Whether `path` lies below `root` as written.
    static bool isBelow(const std::filesystem::path& root, const std::filesystem::path& path);
    // copyItem and copyItemSharing for a `to` below `root`, and a `from` below it or, for a
    // file the user picked, outside it: the folders on the way to each below the root are
    // opened without following a link.
    static void copyItem(const std::filesystem::path& root, const std::filesystem::path& from,
                         const std::filesystem::path& to, bool followSource = false);
    static void copyItemSharing(const std::filesystem::path& root,
                                const std::filesystem::path& from, const std::filesystem::path& to,
                                const std::filesystem::path& earlier,
                                const std::vector<std::string>& leaving = {}, bool made = false);

    // Copies a file, or a folder with all its content, to `to`, which must not exist yet.
    // Symbolic links inside are copied as links and never followed, other special files
    // (pipes, sockets, devices) are left out; `to` and everything below it are created
    // exclusively, so a link planted there is never written through. With `followSource`
    // a link at `from` itself is followed (a file the user picked); without, it is copied as
    // a link. A failure throws, and what was copied so far is left for the caller to remove.
    static void copyItem(const std::filesystem::path& from, const std::filesystem::path& to,
                         bool followSource = false);
    // copyItem of a folder, except that a plain file byte-identical to the plain file of the
    // same name in `earlier` becomes a second name of that file instead of a new copy. Only
    // for `earlier` folders the app alone writes and never changes in place (history), so a
    // shared file cannot change under either name. An empty `earlier` shares nothing; the
    // top-level entries named in `leaving` are not copied; with `made`, `to` is an empty
    // folder the caller made (and owns) already.
    static void copyItemSharing(const std::filesystem::path& from,
                                const std::filesystem::path& to,
                                const std::filesystem::path& earlier,
                                const std::vector<std::string>& leaving = {},
                                bool made = false);

    // ---- Cue content checks (pure; they read nothing from the folder)
    // Size, scale, type floor, words, remote resources; the first failure is thrown.
    static void validateHTML(std::string_view html, double scale);
    // The same, then every "#cue-…" scope must be this cue's own container.
    static void validateHTML(std::string_view html, std::string_view cueID, double scale);
    // An object of at most maxDataBytes in compact form.
    static void validateData(const JSONValue& data);
    // Finite and between 0.25 and 4.
    static void validateScale(double scale);
    // The first breach of the type floor at `scale`, as the text the model reads; nothing
    // when every text is at or above it.
    static std::optional<std::string> typeFloorViolation(std::string_view html, double scale);
    // The smallest scale, in hundredths from 0.25, with no type-floor breach; nothing when
    // even scale 4 has one.
    static std::optional<double> floorScale(std::string_view html);
    // Every "#cue-…" scope id in document order, duplicates kept.
    static std::vector<std::string> scopeIDs(std::string_view html);
    // The html with the scope of `from` rewritten to the scope of `to`.
    static std::string rescoped(std::string_view html, std::string_view from, std::string_view to);

    // Patterns of the content checks (ICU syntax).
    static constexpr std::string_view remoteResourcePattern =
        R"re(<(script|link|iframe)\b[^>]*\b(?:src|href)\s*=\s*["']?\s*(?:https?:)?//[^"'\s>]*|@import\s+(?:url\()?\s*["']?\s*(?:https?:)?//[^"')\s;]*|url\(\s*["']?\s*(?:https?:)?//[^"')\s]*)re";
    static constexpr std::string_view tagPattern =
        R"re(<(style|script)\b[^>]*>[\s\S]*?</\1>|<[^>]+>)re";
    static constexpr std::string_view fontSizePattern =
        R"re(font-size\s*[:=]\s*"?(\d+(?:\.\d+)?)(px|rem|em)?)re";
    static constexpr std::string_view fontShorthandPattern =
        R"re(\bfont\s*:\s*([^;{}]*?)(\d+(?:\.\d+)?)px\s*(?:/|\s))re";
    static constexpr std::string_view fontWeightPattern =
        R"re(font-weight\s*[:=]\s*"?(\d{3}|lighter|light|thin|normal)\b)re";
    static constexpr std::string_view weightAnyPattern =
        R"re(font-weight\s*[:=]\s*"?(\d{3}|bold(?:er)?)\b)re";
    static constexpr std::string_view shorthandWeightPattern = R"re(\b([1-9]00|bold(?:er)?)\b)re";
    static constexpr std::string_view ruleBlockPattern = R"re(\{[^{}]*\})re";
    static constexpr std::string_view singleTagPattern = R"re(<[^>]+>)re";
    static constexpr std::string_view scopePattern = R"re(#(cue-[a-z0-9-]+))re";

    // ---- Style, theme and brand
    static constexpr std::array<std::string_view, 5> styleBases{"glass", "bright", "cream", "dark",
                                                                "bold"};
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> styleBaseChoices{
        {{"glass", "Glass"},
         {"bright", "Bright"},
         {"cream", "Cream"},
         {"dark", "Dark"},
         {"bold", "Bold"}}};
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> styleBaseAliases{
        {{"sleek", "dark"}, {"glass-clear", "glass"}, {"glass-light", "glass"}}};
    static constexpr std::array<std::string_view, 3> brandTokens{"--brand-accent", "--brand-font",
                                                                 "--brand-font-display"};
    static constexpr std::string_view defaultStyleMD = "base: glass\n";
    // style.md rides along in every turn's context and in the look's sync hash, whose NUL
    // separator a NUL inside the text would make ambiguous.
    static constexpr std::int64_t maxStyleBytes = 65536;

    static constexpr std::string_view commentPattern = R"re(/\*[\s\S]*?(\*/|$))re";
    static constexpr std::string_view rootBlockPattern = R"re(^:root\s*\{([^{}]*)\})re";
    static constexpr std::string_view declarationPattern =
        R"re((--[A-Za-z0-9_-]+)\s*:\s*([^;{}]*))re";
    static constexpr std::string_view hexPattern =
        R"re(^#([0-9a-fA-F]{3}|[0-9a-fA-F]{4}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$)re";
    static constexpr std::string_view colorCallPattern =
        R"re(^(rgba?|hsla?|oklch|oklab|lab|lch)\((.*)\)$)re";  // case-insensitive
    static constexpr std::string_view fontListPattern = R"re(^[\p{L}\p{N} ,\-_.'"]+$)re";

    // style.md, or the default when it cannot be read; theme.css, or empty.
    std::string styleMD() const;
    std::string themeCSS() const;
    // The base style.md names, normalised; "glass" without a usable base line.
    std::string styleBase() const;
    // Validates both, then writes style.md and then theme.css, each unchanged. No snapshot:
    // a caller that offers undo takes one first.
    void writeStyle(std::string_view markdown, std::string_view themeCSS) const;
    void writeStyleMD(std::string_view markdown) const;

    static void validateStyleMD(std::string_view markdown);
    static void validateThemeCSS(std::string_view css);
    static std::optional<std::string> styleBase(std::string_view markdown);
    static std::optional<std::string> normalizedBase(std::string_view name);
    // The index of the base line among the lines and its raw value (after "base:").
    static std::optional<std::pair<std::size_t, std::string>> baseLine(std::string_view markdown);
    // Brand declarations as name → value; empty when the theme is not valid.
    static std::map<std::string, std::string> brand(std::string_view css);
    static bool isBrandValue(std::string_view value, std::string_view token);
    // The brand form rebuilt from any theme text (old token names read too); never fails.
    static std::string migratedTheme(std::string_view css);
    // The declarations in order, or WorkspaceError::badThemeToken for the first problem.
    static std::vector<std::pair<std::string, std::string>> brandDeclarations(std::string_view css);
    // style.md's lines: "\n" and "\r\n" end a line (the "\r" dropped), a lone "\r" does not,
    // empty lines count.
    static std::vector<std::string_view> styleLines(std::string_view markdown);

    // ---- Undoable style changes (each takes a style snapshot first and returns its token)
    // Puts "base: " + base on the base line (inserted first when there is none). The base
    // must be one of styleBases exactly (WorkspaceError::badStyleBase, nothing written).
    UndoToken setStyleBase(std::string_view base) const;
    // Empties theme.css; nothing (and no snapshot) when it is blank already.
    std::optional<UndoToken> removeBrand() const;
    // Rewrites a theme.css that fails the brand parse in the brand form; nothing (and no
    // snapshot) when it passes.
    std::optional<UndoToken> migrateTheme() const;

    // ---- Cue store
    // Reads never raise: a bad id, a missing or malformed document reads as absent.
    std::optional<CueRecord> cue(std::string_view id) const;
    // Every readable cue, by createdAt, ties by id.
    std::vector<CueRecord> cues() const;
    // The order cues() gives.
    static void sortByCreation(std::vector<CueRecord>& records);
    std::optional<std::string> cueHTML(std::string_view id) const;
    std::optional<JSONValue> cueData(std::string_view id) const;
    std::optional<JSONValue> cueBaseline(std::string_view id) const;
    // The live data differs from the data the cue started from.
    bool cueHasProgress(std::string_view id) const;

    // Creates a cue or replaces all of it; data and baseline get the same bytes.
    void writeCue(const CueRecord& record, std::string_view html,
                  const std::optional<JSONValue>& data) const;
    // Every check writeCue makes before it writes, throwing what it would throw, so a caller
    // can refuse before it takes a snapshot.
    static void validateCue(const CueRecord& record, std::string_view html,
                            const std::optional<JSONValue>& data);
    // The record of an existing cue, clamped and stamped; nothing else changes.
    void updateCue(const CueRecord& record) const;
    // The refusals of updateCue (cueNotFound, liveNeedsData), without writing.
    void validateCueUpdate(const CueRecord& record) const;
    void setScale(std::string_view id, double scale, std::optional<std::int64_t> x,
                  std::optional<std::int64_t> y) const;
    void writeCueHTML(std::string_view id, std::string_view html) const;
    // Replaces the one exact occurrence of `old`.
    void editCueHTML(std::string_view id, std::string_view old, std::string_view replacement) const;
    // The cue's HTML as editCueHTML would write it, with all its checks (cue not found, text
    // not found or ambiguous, the content checks at the cue's scale); nothing is written.
    std::string editedCueHTML(std::string_view id, std::string_view old,
                              std::string_view replacement) const;
    // New starting data: data and baseline equal afterwards.
    void writeCueData(std::string_view id, const JSONValue& data) const;
    // Moves the data only; the baseline stays.
    void writeCueProgress(std::string_view id, const JSONValue& data) const;
    // The same, leaving the cue's folder unsynced in `unsynced`: the caller makes many moves
    // durable with one platform::AtomicFile::syncFolders before calling them done.
    void writeCueProgress(std::string_view id, const JSONValue& data,
                          std::vector<std::filesystem::path>& unsynced) const;
    // snapshotCue, then the unsynced writeCueProgress, for a cue whose record reads; the
    // snapshot's token. Cheaper than the two: the data and record files the write replaces
    // become the snapshot's own instead of being copied. A failure before the write leaves
    // the snapshot whole, as snapshotCue would; the refusals of writeCueProgress (invalid
    // data, no such cue) come before the snapshot.
    // With `stored`, what was written goes there as the readers would read it back.
    struct StoredProgress {
        std::optional<CueRecord> record;
        std::optional<JSONValue> data;
        // Each file's status just after the write; st_ino 0 when another file took the name.
        struct stat recordFile {};
        struct stat dataFile {};
    };
    UndoToken snapshotAndWriteCueProgress(std::string_view id, const JSONValue& data,
                                          std::vector<std::filesystem::path>& unsynced,
                                          StoredProgress* stored = nullptr) const;
    // Puts the baseline back as data.
    void resetCueData(std::string_view id) const;
    // Refused while a deck refers to the cue.
    void deleteCue(std::string_view id) const;
    // The refusals of deleteCue (cueNotFound, cueInUse), without deleting.
    void validateDeletion(std::string_view id) const;
    // The id for a copy: "agenda" gives "agenda-2", then "agenda-3"…, skipping ids in
    // `avoiding`, existing cues and ids with saved versions in "history".
    std::string copyID(std::string_view id, const std::set<std::string>& avoiding) const;
    // Stores the measured size; failures are ignored.
    void recordSize(std::string_view id, std::int64_t width, std::int64_t height) const noexcept;

    // ---- Deck documents
    std::optional<Deck> deck(std::string_view id) const;
    // Every readable deck, by createdAt, ties by id.
    std::vector<Deck> decks() const;
    // The decks whose referencedIDs hold the cue.
    std::vector<Deck> decks(std::string_view usingCue) const;
    std::vector<std::string> deckIDs() const;
    // The id rule, then the deck rules (WorkspaceError::badDeck).
    static void validate(const Deck& deck);
    // Removes the deck's document (WorkspaceError::deckNotFound when there is none).
    void deleteDeck(std::string_view id) const;
    // "always on in Intro, on slides 2, 3 and 5 of Intro", one phrase per deck that uses it.
    static std::vector<std::string> deckPlaces(std::string_view cueID,
                                               const std::vector<Deck>& decks);
    std::vector<std::string> deckPlaces(std::string_view cueID) const;
    // "agenda is on slide 2 of Pitch and always on in Demo; this changes both."
    std::optional<std::string> deckReach(std::string_view cueID) const;

    // ---- Deck writing and the slide on camera
    // Validates, refuses cards that are another deck's cards, stamps updatedAt, writes.
    void writeDeck(const Deck& deck) const;
    // The refusals of writeDeck alone, without writing.
    void validateDeckWrite(const Deck& deck) const;
    // A deck from the cue library, dates as received; takes the slide off when it moved.
    void applySyncedDeck(const Deck& deck) const;
    std::optional<SlideOnCamera> slide() const;
    // Writes "slide.json", or removes it for nothing.
    void writeSlide(const std::optional<SlideOnCamera>& slide) const;
    void showSlide(std::int64_t index, const Deck& of) const;
    // Whether the slide at `index` is a different slide after the change.
    static bool slideMoved(std::int64_t index, const std::optional<Deck>& from,
                           const std::optional<Deck>& to);
    // The deck and camera set of a valid slide state.
    std::optional<Deck> slideDeck() const;
    std::optional<std::set<std::string>> slideCamera() const;
    void takeSlideOffIfMoved(std::string_view deckID, const std::optional<Deck>& before) const;
    // The deck on camera names the cue.
    bool slideHolds(std::string_view cueID) const;
    // Puts one cue on or off camera; false when it already was.
    bool setOnCamera(std::string_view cueID, bool on) const;
    // The cue ids on camera now.
    std::set<std::string> onCamera() const;
    // The same, with the cue records already read.
    std::set<std::string> onCamera(const std::vector<CueRecord>& cues) const;

    // ---- Slide layout checks (read only; never raise)
    struct SlideOverlaps {
        std::vector<std::string> lines;       // "slide 3: title and chart overlap on camera"
        std::vector<std::string> strip;       // "slide 2: logo sits over the camera strip"
        std::vector<std::string> unmeasured;  // cues with a record but no usable size
    };
    struct SlideExtras {
        std::int64_t extra = 0;    // cues on camera beside the slide
        std::int64_t clashes = 0;  // of those, the ones that clash with it
    };
    SlideOverlaps slideOverlaps(const Deck& deck) const;
    SlideExtras slideExtras() const;
    // The cue's stored position and measured size; nothing without a usable size.
    std::optional<CanvasRender::Measurement> box(std::string_view cueID) const;

    // ---- History snapshots and undo
    // Entries "history" keeps; the oldest go first.
    static constexpr std::size_t historyLimit = 60;

    struct CueVersion {
        UndoToken token;
        platform::Clock::WallTime replacedAt;  // the snapshot's number, as milliseconds
        std::optional<CueRecord> record;       // absent for an empty or unreadable snapshot
                                               // (token.existed tells them apart)
        friend bool operator==(const CueVersion&, const CueVersion&) = default;
    };
    struct StyleVersion {
        UndoToken token;
        platform::Clock::WallTime replacedAt;
        std::string base;   // normalised; "glass" without a usable base line
        std::string theme;  // in the brand form
        friend bool operator==(const StyleVersion&, const StyleVersion&) = default;
    };

    // A snapshot of one thing, taken immediately before changing it. `keeping` names a
    // snapshot the pruning this one triggers must spare. Snapshots are taken one at a time in
    // this process, so two taken at once never share a number or delete each other. The id
    // must be a valid cue id (WorkspaceError::invalidID) or deck id (invalidDeckID).
    UndoToken snapshotCue(std::string_view id,
                          const std::optional<std::string>& keeping = std::nullopt) const;
    UndoToken snapshotDeck(std::string_view id,
                           const std::optional<std::string>& keeping = std::nullopt) const;
    UndoToken snapshotStyle(const std::optional<std::string>& keeping = std::nullopt) const;
    // Of one entry of "files" under a safe name (WorkspaceError::invalidFileName).
    UndoToken snapshotFile(std::string_view name,
                           const std::optional<std::string>& keeping = std::nullopt) const;
    // Names of the snapshot folders (hidden entries and plain files left out).
    std::set<std::string> snapshotIDs() const;
    // Whether the token names a snapshot that is still there, of the kind and thing the token
    // says: a token read back from the log or a sync notice is never trusted further.
    bool canRestore(const UndoToken& token) const;
    // Puts the thing back as the snapshot has it, or removes it when it did not exist;
    // WorkspaceError::snapshotExpired when canRestore is false. Takes no snapshot itself.
    void restore(const UndoToken& token) const;
    // Restores, then deletes the snapshot.
    void withdraw(const UndoToken& token) const;
    // The saved versions of a cue, newest first.
    std::vector<CueVersion> versions(std::string_view of) const;
    std::vector<StyleVersion> styleVersions() const;
    // A non-empty id other than "." and ".." without "/", a backslash or NUL.
    static bool isSafeSnapshotID(std::string_view id);

    // ---- Writers of the cue-library sync (no content checks, no snapshot)
    // Stores a cue received from another device; x and y are clamped to the canvas, the
    // measured size survives only when neither the HTML nor the scale changed.
    void applySynced(const CueRecord& record, std::string_view html) const;
    // Stores synced live data as data and baseline; during a call a cue that has moved away
    // from its baseline keeps its data. No value deletes both.
    void applySyncedData(std::string_view id, const std::optional<JSONValue>& data) const;

    // ---- Workspace files ("files": flat, one entry per file or added folder)
    static constexpr std::size_t maxFileNameCharacters = 120;
    static constexpr std::size_t maxFileStemCharacters = 80;
    // Regular files and folders, hidden names left out, by name; sizes 0 when unreadable.
    // Symbolic links and special files are not the workspace's files and are not listed.
    std::vector<FileEntry> files() const;
    // Copies a file or folder from outside under its made-safe name, or the first free
    // variant ("report-2.pdf", "report-3.pdf"…). The name is claimed exclusively, so two
    // additions at once never overwrite each other. Returns the stored name.
    std::string addFile(const std::filesystem::path& from) const;
    // Writes the bytes under a safe name (WorkspaceError::invalidFileName), replacing an
    // entry of that name atomically.
    void writeFile(std::string_view name, std::string_view data) const;
    // Removes the entry (a folder with its content; a link, never what it points to);
    // WorkspaceError::fileNotFound when there is none or the name is not safe.
    void deleteFile(std::string_view name) const;
    // The entry's path when the name is safe and a file or folder of that name exists
    // (a symbolic link is never handed out).
    std::optional<std::filesystem::path> fileURL(std::string_view name) const;
    // The listed files whose "files/" + name appears in the HTML of one of the cues.
    std::set<std::string> filesShown(const std::vector<std::string>& by) const;
    // Lower-cased; every character of the stem that is neither a letter nor a number of any
    // script becomes "-", runs of "-" collapse, ends are stripped, an empty stem becomes
    // "file", the stem keeps at most 80 characters. The extension is only lower-cased.
    static std::string safeFileName(std::string_view name);
    // Not empty, no leading ".", no "/", backslash or NUL, at most 120 characters and a name the
    // file system can hold (255 bytes).
    static bool isSafeFileName(std::string_view name);

  private:
    // The type floor, words and remote resources of validateHTML; may throw
    // text::RegexTimeLimitError.
    static void checkContent(std::string_view html, double scale);
    void writeRecord(const CueRecord& record) const;
    static std::string encodeRecord(const JSONValue& record);
    // Dates the clock cannot hold read as its edge; written back unchanged, such a date keeps
    // the text the document at `stored` has for it instead of becoming that edge.
    void keepUnheldDates(JSONValue::Object& document, const std::filesystem::path& stored) const;
    void writeDeckFile(const Deck& deck) const;
    // Data and baseline of a cue whose record is `record`; `baseline` false moves data only.
    // With `keepIn`, the replaced files stay there and the `spares` are reused or removed
    // (platform::AtomicFile::write).
    void storeData(CueRecord record, const JSONValue& data, bool baseline,
                   std::vector<std::filesystem::path>* unsynced = nullptr,
                   const std::filesystem::path* keepIn = nullptr,
                   std::vector<std::filesystem::path> spares = {},
                   StoredProgress* stored = nullptr) const;
    // A checked HTML text as the cue's page, the record stamped.
    void storeHTML(CueRecord record, std::string_view html) const;
    // A new cue's folder is filled under a hidden name in "cues" (newCuePrefix, the id and a
    // random tail) and renamed into place whole. False, with nothing written, when a cue of
    // that id appeared meanwhile.
    bool makeCue(const CueRecord& record, std::string_view html,
                 const std::optional<JSONValue>& data) const;
    // No cue id starts with "." (CueRecord::isValidID), so no reader of "cues" takes these
    // for a cue.
    static constexpr std::string_view newCuePrefix = ".new-";
    CueRecord existing(std::string_view id) const;
    std::int64_t nextSnapshotMillis() const;
    std::int64_t nextSnapshotMillis(const std::vector<std::string>& names) const;
    void pruneHistory(const std::optional<std::string>& keeping) const;
    std::pair<std::string, bool> snapshotItem(const std::filesystem::path& source,
                                              std::string_view infix, std::string_view id,
                                              const char* stored,
                                              const std::optional<std::string>& keeping) const;
    // The folder pruning would remove first, renamed to `folder` and emptied except for its
    // files named in `spares` (left there, their paths added for the caller to reuse or
    // remove), when the history is full and that entry is a plain folder; false when there is
    // none to reuse. Saves making and removing files for every snapshot of a full history.
    bool recycleOldest(const std::vector<std::string>& names, const std::filesystem::path& folder,
                       std::vector<std::filesystem::path>& spares) const;
    // Pruning over a listing of "history" taken under the history lock.
    void pruneHistory(const std::optional<std::string>& keeping,
                      std::vector<std::string> names) const;
    std::filesystem::path snapshotFolder(const UndoToken& token) const;
    void restoreUnlocked(const UndoToken& token) const;
    // Removes from `folder` the staging copies (".restore-…") of restores that ended without
    // their rename, and from "cues" the new cues (newCuePrefix) left unmade, changed before
    // `changedBefore` and held by no live restore or writer.
    void removeAbandonedRestores(const std::filesystem::path& folder,
                                 platform::Clock::WallTime changedBefore) const;

    std::filesystem::path root_;
    const platform::Clock* clock_ = &platform::Clock::system();
};

}  // namespace dorediz::agent
