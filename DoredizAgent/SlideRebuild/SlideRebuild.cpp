// The "rebuild_slides" run: arguments checked, backups hidden, the agreed slides rebuilt one
// after another, and the answer with one undo event for the whole run.
#include "DoredizAgent/SlideRebuild/SlideRebuild.h"

#include <chrono>
#include <cstdlib>
#include <exception>

#include <fmt/format.h>

#include "DoredizAgent/Text/Unicode.h"
#include "DoredizAgent/Workspace/WorkspaceLock.h"

namespace dorediz::agent {

namespace {

// Works in two phases. Under the workspace lock it validates the arguments, takes the undo point
// and writes which slides are hidden. With the lock released it walks the agreed numbers: each
// step reads the deck afresh, finds the slide's original-picture cue and the page behind it, waits
// for rebuild() and hands the result to apply(), which writes the deck under a lock of its own.
// Progress lives in the deck, since a slide that no longer holds its original is skipped by a
// later run. A shared Summary and a list of lines grow along the way and feed the hook, the answer
// and the event.
void bump(std::int64_t& count) {
    if (__builtin_add_overflow(count, 1, &count)) std::abort();
}

// Rethrows the stored exception to learn its type, so it can be called after the catch block that
// captured it has ended. Anything not derived from std::exception falls through to the fixed text.
std::string description(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
    }
    return "an unknown failure";
}

// Used for a statistic only, so a missing or unreadable list counts as 0 here, where the same
// fault in "slides" ends the call with an error.
std::int64_t countNumbers(const JSONValue& arguments, std::string_view key) {
    const std::string* text = arguments.stringMember(key);
    if (!text) return 0;
    const auto numbers = DeckImport::numbers(*text);
    return numbers ? static_cast<std::int64_t>(numbers->size()) : 0;
}

}  // namespace

platform::Task<ToolResult> SlideRebuild::run(JSONValue arguments) const {
    // The coroutine is a static function that takes the object by value: its frame then owns the
    // copy across each wait. A member coroutine would keep only the this pointer and dangle once
    // the caller's object was gone.
    return runCopy(*this, std::move(arguments));
}

platform::Task<ToolResult> SlideRebuild::runCopy(SlideRebuild self, JSONValue arguments) {
    const Workspace& workspace = self.workspace;
    const auto started = self.clock->uptime();
    // Arguments that are not a JSON object leave idText null and end at the missing-deck error
    // below, so the later member look-ups run on a real object.
    const std::string* idText = arguments.object() ? arguments.stringMember("id") : nullptr;
    const std::string deckID = idText ? *idText : std::string();
    // The deck read, its undo point and its backups written as one step; let go before the
    // first wait.
    std::optional<WorkspaceLock> hold;
    try {
        hold.emplace(workspace.root());
    } catch (const std::exception& error) {
        co_return ToolResult::error(error.what());
    }
    std::optional<Deck> deck;
    if (idText) deck = workspace.deck(deckID);
    if (!deck) {
        co_return ToolResult::error("There is no deck '" + deckID +
                                    "'. The snapshot lists the decks.");
    }
    const std::string* slidesText = arguments.stringMember("slides");
    const auto requested = slidesText ? DeckImport::numbers(*slidesText) : std::nullopt;
    if (!requested || requested->empty()) co_return ToolResult::error(slidesError);
    const std::int64_t slideCount = static_cast<std::int64_t>(deck->slides.size());
    // back() is the highest number only because the list is ascending, which the binary search
    // below needs too. With 12 slides, "3, 14" is refused whole, before anything is written.
    if (requested->back() > slideCount) {
        co_return ToolResult::error(fmt::format("{} has {} slides; there is no slide {}.",
                                                deck->name, slideCount, requested->back()));
    }
    std::string call;
    if (const std::string* given = arguments.stringMember("call")) {
        call = std::string(text::prefixCharacters(text::trimmed(*given), maxCallCharacters));
    }
    Summary summary;
    summary.recommended = countNumbers(arguments, "recommended");
    summary.agreed = static_cast<std::int64_t>(requested->size());

    UndoToken undo;
    try {
        // Taken before the hidden flags change, so the one token covers both them and the slides
        // rebuilt later.
        undo = workspace.snapshotDeck(deck->id);
    } catch (const std::exception& error) {
        co_return ToolResult::error(error.what());
    }

    // Backups: on a deck no slide of which was rebuilt yet, the slides not agreed on.
    const auto holdsOriginal = [&](const Deck::Slide& slide) {
        for (const auto& ref : slide.cues) {
            if (!CueRecord::isValidID(ref.id)) continue;
            const auto record = workspace.cue(ref.id);
            if (record && DeckImport::isOriginal(*record)) return true;
        }
        return false;
    };
    // True only while each slide still holds its original, as on a first run. Example: of five
    // slides, 2 and 4 are agreed, so 1, 3 and 5 are hidden. Once 2 is rebuilt, a later run for 3
    // shows 3 and leaves the flags of 1 and 5 as they stand, whatever the user has set since.
    const bool untouched = std::all_of(deck->slides.begin(), deck->slides.end(), holdsOriginal);
    for (std::int64_t n = 1; n <= slideCount; ++n) {
        const bool agreed =
            std::binary_search(requested->begin(), requested->end(), n);
        auto& slide = deck->slides[static_cast<std::size_t>(n - 1)];
        if (agreed) {
            slide.hidden = false;
        } else if (untouched) {
            slide.hidden = true;
        }
    }
    try {
        workspace.writeDeck(*deck);
    } catch (const std::exception& error) {
        co_return ToolResult::error(error.what());
    }
    hold.reset();

    std::vector<std::string> lines;
    PageCache cache;
    const std::int64_t count = static_cast<std::int64_t>(requested->size());
    for (std::int64_t p = 1; p <= count; ++p) {
        const std::int64_t n = (*requested)[static_cast<std::size_t>(p - 1)];
        const std::string head = fmt::format("- slide {}: ", n);
        // Read again for each slide: apply() has written the deck since, and other writers may
        // have changed it while the exchange was waiting.
        deck = workspace.deck(deckID);
        if (!deck) break;
        // The range was checked against the first read only; slides may have been removed in the
        // meantime.
        if (n > static_cast<std::int64_t>(deck->slides.size())) {
            lines.push_back(head + "no longer in the deck, skipped");
            bump(summary.skipped);
            continue;
        }
        const Deck::Slide& slide = deck->slides[static_cast<std::size_t>(n - 1)];
        std::optional<CueRecord> original;
        for (const auto& ref : slide.cues) {
            if (!CueRecord::isValidID(ref.id)) continue;
            auto record = workspace.cue(ref.id);
            if (record && DeckImport::isOriginal(*record)) {
                original = std::move(record);
                break;
            }
        }
        const auto origin = original ? DeckImport::origin(*original) : std::nullopt;
        // A rebuilt or emptied slide has lost its original cue and ends here, which is how a
        // repeated run resumes. A slide that kept its original still has the cue and is tried
        // again.
        if (!origin) {
            lines.push_back(head + "rebuilt before, left as it is");
            bump(summary.skipped);
            continue;
        }
        if (self.onStatus) {
            self.onStatus(fmt::format("Rebuilding slide {}, {} of {}\u2026", n, p, count));
        }
        const auto page = self.page(*origin, cache);
        if (!page) {
            lines.push_back(head + "kept its original; " + origin->file +
                            " is no longer in the workspace");
            bump(summary.kept);
            continue;
        }
        // The last character is dropped for saveMedia, which adds its own dash: "talk-4-" is
        // passed as "talk-4" and gives "talk-4-m1.png".
        const std::string idPrefix = prefix(*original, deck->id, n);
        const std::vector<std::string> media = self.saveMedia(
            *page, origin->file, std::string_view(idPrefix).substr(0, idPrefix.size() - 1));
        std::optional<Talk> talk;
        // Notes are requested only for a slide that has none; without a Talk the instruction asks
        // for cue ids alone.
        if (text::trimmed(slide.notes).empty()) {
            talk = Talk{call, p, count, std::nullopt, std::nullopt};
            if (p > 1) {
                // Neighbours are those of the run, not of the deck: for "1, 4, 9" the slide before
                // 4 is 1. The list is indexed from 0 and p counts from 1, hence p - 2 for the one
                // before and p for the one after.
                talk->before =
                    self.headline((*requested)[static_cast<std::size_t>(p - 2)], *deck, cache);
            }
            if (p < count) {
                talk->after = self.headline((*requested)[static_cast<std::size_t>(p)], *deck, cache);
            }
        }
        std::optional<Rebuilt> result;
        std::exception_ptr failure;
        try {
            auto pending =
                self.rebuild(n, *deck, *page, origin->file, *original, media, talk);
            // An exception from the exchange is stored and ends the loop, not the tool: slides
            // done so far stay in the deck and are still reported.
            result = co_await std::move(pending);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            lines.push_back(head + "stopped here: " + description(failure));
            summary.stopped = true;
            break;
        }
        lines.push_back(self.apply(result->outcome, result->notes, n, deck->id, *original, media,
                                   result->written, summary));
    }

    // Clears the status line however the loop ended. The error returns above come before the first
    // status, so they have nothing to clear.
    if (self.onStatus) self.onStatus(std::nullopt);
    summary.seconds = std::chrono::duration<double>(self.clock->uptime() - started).count();
    if (self.executor.services.deckRebuilt) self.executor.services.deckRebuilt(summary);

    const auto after = workspace.deck(deckID);
    // The deck may have been renamed or deleted during the run; its id stands in for the name
    // then.
    const std::string name = after ? after->name : deckID;
    std::int64_t backups = 0;
    if (after) {
        for (const auto& slide : after->slides) backups += slide.hidden ? 1 : 0;
    }
    std::string output = "Rebuilt slides of " + name + ", in order:";
    for (const std::string& line : lines) output += "\n" + line;
    output += fmt::format("\nThe other {} slide{} showing {} original.", backups,
                          backups == 1 ? " is a backup" : "s are backups",
                          backups == 1 ? "its" : "their");
    if (summary.notes > 0) {
        output += fmt::format(
            "\n{} of them {} draft notes starting \"Draft.\", for the user to check under the "
            "slides; the widget shows them while presenting.",
            summary.notes, summary.notes == 1 ? "has" : "have");
    }
    if (summary.stopped) {
        output +=
            "\nThe run stopped early; the slides from there keep their original, and "
            "rebuild_slides again resumes.";
    }
    output +=
        "\nReply in one sentence of counts (\"Rebuilt 5 slides as cues, kept 1 photo, left the "
        "title empty, each with draft notes; the other 23 are backups\"), never the list.";

    // Emptied slides count as done, while kept, fallen-back and skipped ones do not: 3 rebuilt, 1
    // picture and 1 empty read as "Rebuilt 5 slides".
    const std::int64_t done = summary.rebuilt + summary.pictures + summary.empty;
    ToolEvent event(fmt::format("Rebuilt {} slide{} of {}", done, done == 1 ? "" : "s", name),
                    std::nullopt, undo, deckID);
    co_return ToolResult(std::move(output), false, {std::move(event)}, {}, std::nullopt, true);
}

}  // namespace dorediz::agent
