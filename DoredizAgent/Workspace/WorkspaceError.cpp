/*
 * Builds the workspace's errors together with the text that explains them and often says what to
 * do next. A static maker for each case stores the values that case needs and then calls
 * described(), which turns them into the message, so the values must be set before that call. Size
 * and word limits and the scale range come from constants in Workspace and CueScale. The id length
 * and the type floor are written out in the text and must be changed here when those rules change.
 * Equality looks at the case and its values, not at the message.
 */
#include "DoredizAgent/Workspace/WorkspaceError.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "DoredizAgent/Workspace/CueScale.h"
#include "DoredizAgent/Workspace/Workspace.h"

namespace dorediz::agent {

namespace {

// The problem is placed between two finished sentences, so it has to be a full sentence with its
// own full stop.
std::string themeRules(const std::string& problem) {
    return "theme.css is the brand only: one `:root { }` block of --brand-accent (a hex color of "
           "3, 4, 6 or 8 digits, or one rgb(), hsl(), oklch(), oklab(), lab() or lch() value), "
           "--brand-font and --brand-font-display (font-family lists such as \"Space Grotesk\", "
           "sans-serif), each optional and at most once; empty for no brand. " +
           problem +
           " Surfaces, ink, radius, weights and shadows belong to the look: pick the base "
           "closest to what the user wants, or style that one cue.";
}

// Built from styleBases, so the message follows that list when a base is added or removed.
std::string baseNames() {
    std::string out;
    for (const auto& base : Workspace::styleBases) {
        if (!out.empty()) {
            out += ", ";
        }
        out += base;
    }
    return out;
}

}  // namespace

// The switch has no default, which lets a compiler warn when a new case has no text. The reference
// returned is to the object itself, and the makers return a copy of it.
WorkspaceError& WorkspaceError::described() {
    using C = Case;
    switch (case_) {
        // The wording matches invalidDeckID because cue and deck ids are checked by the same
        // function; keep the two in step.
        case C::invalidID:
            description_ = "'" + subject_ +
                           "' is not a valid cue id: lowercase letters, digits and hyphens, up "
                           "to 48 characters.";
            break;
        case C::cueNotFound:
            description_ = "There is no cue '" + subject_ + "'.";
            break;
        case C::htmlTooLarge:
            // The first number is the size found and the second the limit.
            description_ = fmt::format("The html is {} bytes; the limit is {}.", count_,
                                       Workspace::maxHTMLBytes);
            break;
        case C::dataTooLarge:
            description_ = fmt::format("The data is {} bytes; the limit is {}.", count_,
                                       Workspace::maxDataBytes);
            break;
        case C::fileNotFound:
            description_ = "There is no file '" + subject_ + "'.";
            break;
        case C::invalidFileName:
            description_ = "'" + subject_ + "' is not a usable file name.";
            break;
        case C::editAmbiguous:
            description_ = fmt::format(
                "The text to replace occurs {} times. Include more context to make it unique.",
                count_);
            break;
        case C::badStyleBase:
            description_ =
                "style.md's base must be one of " + baseNames() + ", not '" + subject_ + "'.";
            break;
        // Only the problem is shown. The token in subject_ does not appear in the text.
        case C::badThemeToken:
            description_ = themeRules(detail_);
            break;
        case C::styleTooLarge:
            description_ = fmt::format("style.md is {} bytes; the limit is {}.", count_,
                                       Workspace::maxStyleBytes);
            break;
        case C::styleNotText:
            description_ = "style.md must be UTF-8 text without NUL characters.";
            break;
        // subject_ is the id found in the css and detail_ the id of the cue. With "agenda" and
        // "agenda-2" the message names #agenda as the mistake and tells the reader to use
        // #agenda-2.
        case C::wrongScope:
            description_ = "The html scopes its css under #" + subject_ +
                           " but this cue's container is #" + detail_ +
                           ": the rules would match nothing. Use #" + detail_ +
                           " and put no id on the root.";
            break;
        // subject_ continues the sentence after "sets", so it has to be a phrase that fits there.
        case C::typeUnderFloor:
            description_ = "The html sets " + subject_ +
                           ", under the floor (24 px, and weight 700 under 28 px). Cues travel "
                           "through video compression next to a face; keep every text at or "
                           "above the floor and cut content instead.";
            break;
        // All three numbers go through CueScale::text, so the limits and the refused value are
        // formatted alike.
        case C::badScale:
            description_ = "A cue's scale is between " + CueScale::text(CueScale::range.lower) +
                           " and " + CueScale::text(CueScale::range.upper) + ", 1 as written; " +
                           CueScale::text(scale_) + " is not.";
            break;
        case C::tooManyWords:
            description_ = fmt::format(
                "The html carries {} words of text; a cue holds about {}. Summarize to fit; do "
                "not shrink the type.",
                count_, Workspace::maxWords);
            break;
        case C::remoteResource:
            description_ = "The html loads " + subject_ +
                           " from the web. A cue carries no remote code or assets: no CDN "
                           "script, web font, remote stylesheet or iframe; inline the SVG or CSS "
                           "instead. A script may fetch data from a public API.";
            break;
        case C::invalidDeckID:
            description_ = "'" + subject_ +
                           "' is not a valid deck id: lowercase letters, digits and hyphens, up "
                           "to 48 characters.";
            break;
        case C::deckNotFound:
            description_ = "There is no deck '" + subject_ + "'.";
            break;
        // The caller supplies the whole message, so nothing is added here.
        case C::badDeck:
            description_ = subject_;
            break;
        // The braces give the local its own scope; without them the later case labels would jump
        // past its initialization, which C++ does not allow.
        case C::cueInUse: {
            // Selects singular or plural wording in both halves of the message.
            const bool one = names_.size() == 1;
            description_ = subject_ + " is on " + (one ? "the deck" : "the decks") + " " +
                           Workspace::listed(names_) + ". Take it out of " +
                           (one ? "that deck" : "those decks") + " first.";
            break;
        }
        case C::onAnotherDeck: {
            std::vector<std::string> pairs;
            // Ids and names belong together by position. Stopping at the shorter list avoids
            // reading past its end if the lengths differ; the surplus is not shown.
            const std::size_t n = std::min(ids_.size(), names_.size());
            for (std::size_t i = 0; i < n; ++i) {
                // The id "agenda" with the deck "Talk" gives "agenda (Talk)".
                pairs.push_back(ids_[i] + " (" + names_[i] + ")");
            }
            description_ = "On another deck's slides: " + Workspace::listed(pairs) +
                           ". A slide's cues belong to its deck alone: copy " +
                           (ids_.size() == 1 ? "it" : "each") + " under a new id for this deck.";
            break;
        }
        case C::dataNotObject:
            description_ = "Data must be a JSON object.";
            break;
        case C::liveNeedsData:
            description_ = "A live task needs data for the watcher to update.";
            break;
        case C::editNotFound:
            description_ =
                "The text to replace was not found. Read the cue and copy the exact text.";
            break;
        case C::snapshotExpired:
            description_ = "That change is too old to undo: history keeps only the latest changes.";
            break;
        case C::tooComplexToCheck:
            description_ =
                "The html is too complex to check in time. Write it more simply (fewer nested "
                "tags, shorter style rules) and try again.";
            break;
    }
    return *this;
}

WorkspaceError WorkspaceError::invalidID(std::string id) {
    WorkspaceError e(Case::invalidID);
    e.subject_ = std::move(id);
    return e.described();
}

// Also used when a cue has its record but its html cannot be read, as in setScale and
// editedCueHTML.
WorkspaceError WorkspaceError::cueNotFound(std::string id) {
    WorkspaceError e(Case::cueNotFound);
    e.subject_ = std::move(id);
    return e.described();
}

WorkspaceError WorkspaceError::htmlTooLarge(std::int64_t bytes) {
    WorkspaceError e(Case::htmlTooLarge);
    e.count_ = bytes;
    return e.described();
}

WorkspaceError WorkspaceError::dataTooLarge(std::int64_t bytes) {
    WorkspaceError e(Case::dataTooLarge);
    e.count_ = bytes;
    return e.described();
}

WorkspaceError WorkspaceError::fileNotFound(std::string name) {
    WorkspaceError e(Case::fileNotFound);
    e.subject_ = std::move(name);
    return e.described();
}

WorkspaceError WorkspaceError::invalidFileName(std::string name) {
    WorkspaceError e(Case::invalidFileName);
    e.subject_ = std::move(name);
    return e.described();
}

// Expects the full number of matches, not just the fact that there were several; editedCueHTML
// throws it for 2 or more.
WorkspaceError WorkspaceError::editAmbiguous(std::int64_t occurrences) {
    WorkspaceError e(Case::editAmbiguous);
    e.count_ = occurrences;
    return e.described();
}

WorkspaceError WorkspaceError::badStyleBase(std::string name) {
    WorkspaceError e(Case::badStyleBase);
    e.subject_ = std::move(name);
    return e.described();
}

WorkspaceError WorkspaceError::styleTooLarge(std::int64_t bytes) {
    WorkspaceError e(Case::styleTooLarge);
    e.count_ = bytes;
    return e.described();
}

WorkspaceError WorkspaceError::styleNotText() {
    // described() returns a reference into a temporary, which is fine here because the returned
    // copy is made before the temporary ends.
    return WorkspaceError(Case::styleNotText).described();
}

// The token is kept for comparison, so two errors with the same problem but different tokens are
// not equal. The problem goes into the message.
WorkspaceError WorkspaceError::badThemeToken(std::string token, std::string problem) {
    WorkspaceError e(Case::badThemeToken);
    e.subject_ = std::move(token);
    e.detail_ = std::move(problem);
    return e.described();
}

// The order of the arguments matters: swapped, the message would tell the reader to use the wrong
// id.
WorkspaceError WorkspaceError::wrongScope(std::string found, std::string expected) {
    WorkspaceError e(Case::wrongScope);
    e.subject_ = std::move(found);
    e.detail_ = std::move(expected);
    return e.described();
}

// Takes a phrase for the middle of a sentence, not a sentence of its own.
WorkspaceError WorkspaceError::typeUnderFloor(std::string description) {
    WorkspaceError e(Case::typeUnderFloor);
    e.subject_ = std::move(description);
    return e.described();
}

WorkspaceError WorkspaceError::badScale(double scale) {
    WorkspaceError e(Case::badScale);
    e.scale_ = scale;
    return e.described();
}

WorkspaceError WorkspaceError::tooManyWords(std::int64_t words) {
    WorkspaceError e(Case::tooManyWords);
    e.count_ = words;
    return e.described();
}

// The excerpt is shown as the thing being loaded, directly before "from the web".
WorkspaceError WorkspaceError::remoteResource(std::string excerpt) {
    WorkspaceError e(Case::remoteResource);
    e.subject_ = std::move(excerpt);
    return e.described();
}

// Thrown when a deck to be validated has a malformed id. deleteDeck reports such an id through
// deckNotFound instead.
WorkspaceError WorkspaceError::invalidDeckID(std::string id) {
    WorkspaceError e(Case::invalidDeckID);
    e.subject_ = std::move(id);
    return e.described();
}

WorkspaceError WorkspaceError::deckNotFound(std::string id) {
    WorkspaceError e(Case::deckNotFound);
    e.subject_ = std::move(id);
    return e.described();
}

// The text is passed on unchanged, so it must make sense without any lead-in.
WorkspaceError WorkspaceError::badDeck(std::string message) {
    WorkspaceError e(Case::badDeck);
    e.subject_ = std::move(message);
    return e.described();
}

// Takes deck names, not deck ids, and expects at least one; validateDeletion throws it only when
// its list is not empty.
WorkspaceError WorkspaceError::cueInUse(std::string id, std::vector<std::string> decks) {
    WorkspaceError e(Case::cueInUse);
    e.subject_ = std::move(id);
    e.names_ = std::move(decks);
    return e.described();
}

// The two lists run in parallel: the deck at a position is the one that holds the cue at the same
// position.
WorkspaceError WorkspaceError::onAnotherDeck(std::vector<std::string> ids,
                                             std::vector<std::string> decks) {
    WorkspaceError e(Case::onAnotherDeck);
    e.ids_ = std::move(ids);
    e.names_ = std::move(decks);
    return e.described();
}

WorkspaceError WorkspaceError::dataNotObject() {
    return WorkspaceError(Case::dataNotObject).described();
}

// Thrown both for a new live cue given without data and for an update that marks a cue live while
// none is stored.
WorkspaceError WorkspaceError::liveNeedsData() {
    return WorkspaceError(Case::liveNeedsData).described();
}

// Covers empty search text as well as text that does not occur.
WorkspaceError WorkspaceError::editNotFound() {
    return WorkspaceError(Case::editNotFound).described();
}

WorkspaceError WorkspaceError::snapshotExpired() {
    return WorkspaceError(Case::snapshotExpired).described();
}

WorkspaceError WorkspaceError::tooComplexToCheck() {
    return WorkspaceError(Case::tooComplexToCheck).described();
}

// The message is left out because it follows from the case and the values compared here. A new
// field that affects the message has to be added to this list.
bool operator==(const WorkspaceError& a, const WorkspaceError& b) noexcept {
    // Scales compare by value, so two NaN payloads are not equal: like the numbers themselves.
    return a.case_ == b.case_ && a.subject_ == b.subject_ && a.detail_ == b.detail_ &&
           a.names_ == b.names_ && a.ids_ == b.ids_ && a.count_ == b.count_ && a.scale_ == b.scale_;
}

}  // namespace dorediz::agent
