// The card stage: the plan cut into sections, what each builder is given, the checks and
// landing of its cards, and the run's answer to the chat model.
#include <algorithm>
#include <cmath>

#include "DoredizAgent/DeckPipeline/DeckPipeline.h"
#include "DoredizAgent/Presentation/DeckBrief.h"

namespace dorediz::agent {

namespace {

// A WorkspaceError carries its own wording, so it is picked out by its dynamic type; other
// exceptions give their what(). The text ends up in refusals and in the stop reason of the final
// answer.
std::string describe(const std::exception& error) {
    if (const auto* workspace = dynamic_cast<const WorkspaceError*>(&error))
        return workspace->errorDescription();
    return error.what();
}

// The plural is a plain "s" for every count but one: 0 gives "0 slides", 1 gives "1 slide".
std::string counted(std::int64_t n, const std::string& word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

JSONValue numbers(const std::vector<std::int64_t>& list) {
    JSONValue::Array out;
    for (auto n : list) out.emplace_back(n);
    return JSONValue(std::move(out));
}

}  // namespace

// Sections become jobs in three passes: neighbouring cards of one section are grouped, groups of
// one or two cards are merged with a neighbour, and groups above six are split. The entry numbers
// stay consecutive within each card job, which builderContent relies on when it names a job by its
// first and last card.
std::vector<DeckPipeline::Job> DeckPipeline::jobs(const Outline& outline) {
    std::vector<Job> groups;
    for (std::size_t i = 0; i < outline.cards.size(); ++i) {
        // Only a run of neighbours forms a group. A section name that comes back later in the talk
        // starts a group of its own, since joining the two would break the card order.
        const auto& section = outline.cards[i].section;
        if (i > 0 && section == outline.cards[i - 1].section)
            groups.back().entries.push_back(static_cast<std::int64_t>(i));
        else
            groups.push_back(Job{section, {static_cast<std::int64_t>(i)}});
    }
    const auto merge = [](Job& into, const Job& from) {
        into.entries.insert(into.entries.end(), from.entries.begin(), from.entries.end());
        into.name += " + " + from.name;
    };
    std::vector<Job> merged;
    for (const auto& group : groups) {
        // The test looks at the group already collected, not at the new one, so a small group
        // takes in whatever follows. Sizes 1, 1, 4 become 2 and then 6, all in one job.
        if (!merged.empty() && merged.back().entries.size() <= 2)
            merge(merged.back(), group);
        else
            merged.push_back(group);
    }
    // A small group at the very end has no follower to take in, so it joins the group before it.
    // With a single group there is nothing to join and it stays small.
    if (merged.size() >= 2 && merged.back().entries.size() <= 2) {
        // Copied before pop_back, which destroys the element.
        const Job last = merged.back();
        merged.pop_back();
        merge(merged.back(), last);
    }
    std::vector<Job> out;
    for (const auto& group : merged) {
        const auto b = static_cast<double>(group.entries.size());
        // Groups are never empty, so there is at least one piece and the step below is at least 1.
        // Thirteen cards give ceil(13/6) = 3 pieces of size ceil(13/3) = 5, cut as 5, 5 and 3;
        // seven give 4 and 3. No piece exceeds six, and all pieces of a group keep its name.
        const auto pieces = static_cast<std::size_t>(std::ceil(b / 6));
        const auto size = static_cast<std::size_t>(std::ceil(b / static_cast<double>(pieces)));
        for (std::size_t at = 0; at < group.entries.size(); at += size)
            out.push_back(Job{group.name,
                              {group.entries.begin() + static_cast<std::ptrdiff_t>(at),
                               group.entries.begin() + static_cast<std::ptrdiff_t>(
                                                           std::min(at + size, group.entries.size()))}});
    }
    // Backups go into one job of their own, neither merged nor split, so no job mixes them with
    // cards on camera. Their entry numbers go on after the cards: with 10 cards and 2 backups the
    // job holds 10 and 11.
    if (!outline.backups.empty()) {
        Job backups{"the backups", {}};
        const auto first = static_cast<std::int64_t>(outline.cards.size());
        for (std::size_t i = 0; i < outline.backups.size(); ++i)
            backups.entries.push_back(first + static_cast<std::int64_t>(i));
        out.push_back(std::move(backups));
    }
    return out;
}

// The job must have at least one entry, as front() and back() are read straight away. The parts go
// from the whole plan to this section, then each source slide's text with its picture, and last
// the request itself.
std::vector<JSONValue> DeckPipeline::builderContent(const Job& job) const {
    const std::int64_t c = job.entries.front();
    const std::int64_t d = job.entries.back();
    const auto cardCount = static_cast<std::int64_t>(outline.cards.size());
    std::vector<std::string> lines;
    // Looking at the first entry is enough, because jobs keeps backups apart from the cards.
    if (entry(c).hidden) {
        lines.push_back("Your section: the backups (hidden, no notes needed).");
    } else {
        lines.push_back("Your section: " + job.name + " (cards " + std::to_string(c + 1) + " to " +
                        std::to_string(d + 1) + " of " + std::to_string(cardCount) + ").");
        // Entry numbers count from 0 and the text from 1, so the card at c - 1 is called "card c".
        // For entries 4 to 6 of 10 the text says cards 5 to 7, with card 4 before and card 8
        // after. The first and last sections have no neighbour on that side.
        if (c > 0) {
            const Entry& before = outline.cards.at(static_cast<std::size_t>(c - 1));
            lines.push_back("The card before yours: card " + std::to_string(c) + ": " +
                            before.point + " -> " + before.handoff);
        }
        if (d + 1 < cardCount)
            lines.push_back("The card after yours: card " + std::to_string(d + 2) + ": " +
                            outline.cards.at(static_cast<std::size_t>(d + 1)).point);
    }
    lines.push_back("Your cards, in order:");
    for (std::size_t k = 0; k < job.entries.size(); ++k)
        lines.push_back(std::to_string(k + 1) + ". " + line(job.entries[k]));

    std::vector<JSONValue> content;
    content.push_back(textPart(outlineText()));
    content.push_back(textPart(joined(lines, "\n") +
                               "\n\nThe file's slides for your cards, as the app read them, each "
                               "with its picture:\n\n" +
                               header));
    // The set gives each slide once and in file order, even when several entries draw on it.
    std::set<std::int64_t> slides;
    for (auto e : job.entries)
        for (auto s : entry(e).from) slides.insert(s);
    for (auto s : slides) {
        // A slide without brief text still gets a heading, so that the picture after it can be
        // told apart from the others.
        const auto text = briefSlides.find(s);
        content.push_back(textPart(text != briefSlides.end()
                                       ? text->second
                                       : "## Slide " + std::to_string(s) + "\n(no text)"));
        if (auto part = picture(s)) content.push_back(std::move(*part));
    }
    // The count matters to accept, which pairs cards with entries by position when the numbers
    // agree.
    content.push_back(textPart("Write your " + std::to_string(job.entries.size()) +
                               " cards, in order, each with the from and hidden given."));
    return content;
}

// The card is checked as a deck of one slide, so its refusals start with "slide 1". That label is
// replaced by the caller's place: "slide 1: no title" with place "card 3" becomes "card 3: no
// title". Refusals with another beginning are left out.
std::vector<std::string> DeckPipeline::problems(const JSONValue& card, std::string_view place,
                                                const DeckBuild::Source& source) {
    const JSONValue spec(JSONValue::Object{{"slides", JSONValue(JSONValue::Array{card})}});
    const auto checked =
        DeckCards::check(spec, source.extract, source.text ? &*source.text : nullptr);
    std::vector<std::string> out;
    constexpr std::string_view label = "slide 1";
    for (const auto& refusal : checked.refusals)
        if (refusal.substr(0, label.size()) == label)
            out.push_back(std::string(place) + refusal.substr(label.size()));
    return out;
}

// `positions` are 0-based places within the job, not entry indexes, and only these are handled;
// each one ends as an accepted card or a refusal unless the run is lost on the way. The parameters
// are taken by value because the coroutine outlives its suspension at the render. Needs `source`
// and `writer` to be set.
platform::Task<std::vector<DeckPipeline::Refusal>> DeckPipeline::accept(
    JSONValue answer, Job job, std::vector<std::int64_t> positions) {
    // `matched` points into this vector, so it must not change once the pairing has begun.
    std::vector<JSONValue> given;
    if (const JSONValue* slides = answer.object() ? answer.member("slides") : nullptr;
        slides && slides->array())
        given = *slides->array();
    // Position -> the answer's card for it.
    std::vector<const JSONValue*> matched(job.entries.size(), nullptr);
    // With equal counts the order alone decides, whatever "from" the cards state. Otherwise a card
    // is found by its "from" list, which must equal the plan's in content and order; the first
    // such card wins. If two cards come back for three entries, the entry left without a match is
    // refused as missing.
    if (given.size() == job.entries.size()) {
        for (std::size_t k = 0; k < given.size(); ++k) matched[k] = &given[k];
    } else {
        for (std::size_t p = 0; p < job.entries.size(); ++p) {
            const auto& wanted = entry(job.entries[p]).from;
            for (const auto& card : given) {
                const JSONValue* from = card.object() ? card.member("from") : nullptr;
                if (!from || !from->array()) continue;
                std::vector<std::int64_t> got;
                for (const auto& n : *from->array())
                    if (n.number()) {
                        // A number beyond 64 bits matches no slide.
                        auto whole = n.integer();
                        got.push_back(whole.value_or(-1));
                    }
                if (got == wanted) {
                    matched[p] = &card;
                    break;
                }
            }
        }
    }
    std::vector<Refusal> refusals;
    // The loop suspends at each render, and other jobs can go on meanwhile, so the lost mark is
    // looked at before every card.
    for (const auto p : positions) {
        // Another writer's deck stands: nothing more is written.
        if (lost_) break;
        const std::string label = "card " + std::to_string(p + 1);
        const std::int64_t e = job.entries.at(static_cast<std::size_t>(p));
        const JSONValue* chosen = matched.at(static_cast<std::size_t>(p));
        if (!chosen || !chosen->object()) {
            refusals.push_back({p, label + ": missing from your answer."});
            continue;
        }
        // The plan decides which slides a card draws on and whether it is hidden; the model's own
        // values are overwritten before the check, so they can neither fail it nor be stored.
        JSONValue::Object object = *chosen->object();
        object["from"] = numbers(entry(e).from);
        object["hidden"] = entry(e).hidden;
        const JSONValue card(std::move(object));
        const auto found = problems(card, label, *source);
        const auto read = slide(card);
        if (!found.empty() || !read) {
            refusals.push_back({p, joined(found, " ")});
            continue;
        }
        // Its pictures read out of the file first, so the locked write is short.
        for (const auto& reference : DeckBuild::refs(read->card)) writer->stage(reference);
        // The card has to be written before its overflow can be measured, since the check works
        // from the cue. A failed write refuses this card only and the loop goes on.
        std::string cue;
        try {
            cue = writer->write(*read);
        } catch (const std::exception& error) {
            refusals.push_back({p, label + ": " + describe(error)});
            continue;
        }
        // One permit for the whole run keeps renders of parallel jobs from overlapping.
        co_await renderLimiter->acquire();
        std::optional<std::string> overflow;
        {
            // A named local, so that it lives until the awaited check has finished.
            const DeckBuild build{workspace, services};
            auto check = build.overflow(cue, alwaysOn);
            overflow = co_await std::move(check);
        }
        renderLimiter->release();
        if (overflow) {
            // The card was already written for the check, so a refused one is removed again.
            DeckBuild{workspace, services}.removeCards({cue});
            refusals.push_back({p, label + " (" + read->title + "): " + *overflow});
            continue;
        }
        // Reached only after all checks. The key is the entry index e, not the position p, and the
        // recorded card is the one with the plan's "from" and "hidden", so a later call can take
        // it back.
        cards[e] = Accepted{*read, cue};
        record(e, JSONValue(JSONValue::Object{{"cue", cue}, {"card", card}}));
    }
    co_return refusals;
}

// Fallbacks are recorded before the deck is written; one that already has an entry under its index
// is left as it is. A failed write does not throw but sets the stop reason, which answer quotes
// when the run is unfinished.
void DeckPipeline::land() {
    for (const auto& [e, reason] : fellBack) {
        const auto found = progress.find("entries");
        const bool recorded = found != progress.end() && found->second.object() &&
                              found->second.object()->count(std::to_string(e));
        if (!recorded) record(e, JSONValue(JSONValue::Object{{"fallback", reason}}));
    }
    try {
        writeDeck();
    } catch (const std::exception& error) {
        stopError = describe(error);
    }
}

// Needs `source`. Counts come from the deck as stored now, and from the imported one if that
// cannot be read.
ToolResult DeckPipeline::answer(const UndoToken& undo, bool finished) {
    std::optional<Deck> stored;
    try {
        stored = workspace.deck(source->deck.id);
    } catch (const std::exception&) {
        stored.reset();
    }
    const Deck deck = stored ? *stored : source->deck;
    std::int64_t onCamera = 0, hidden = 0;
    for (const auto& s : deck.slides) (s.hidden ? hidden : onCamera) += 1;
    const auto cardCount = static_cast<std::int64_t>(outline.cards.size());
    std::int64_t backupCards = 0;
    for (std::size_t i = 0; i < outline.backups.size(); ++i)
        backupCards += cards.count(cardCount + static_cast<std::int64_t>(i)) ? 1 : 0;
    // Hidden slides that are not made backup cards show the file's page: 12 hidden with 3 cards
    // made leaves 9.
    const std::int64_t moreBackups = hidden - backupCards;
    std::int64_t made = 0, fallbacks = 0;
    std::vector<std::string> missing;
    // Entries that fell back and entries not reached both count as missing here, and each lists
    // all its source slides: one entry from [4, 5] adds two numbers.
    for (std::int64_t i = 0; i < cardCount; ++i) {
        if (cards.count(i)) {
            ++made;
        } else {
            for (auto n : outline.cards[static_cast<std::size_t>(i)].from)
                missing.push_back(std::to_string(n));
        }
    }
    // Unlike `missing`, this covers the backups too and counts entries, not slides.
    for (std::int64_t i = 0; i < entryCount(); ++i) fallbacks += fellBack.count(i) ? 1 : 0;
    std::vector<DeckCards::Slide> accepted;
    for (const auto& [e, card] : cards) accepted.push_back(card.slide);
    summary.built = finished;
    summary.slides = static_cast<std::int64_t>(deck.slides.size());
    summary.onCamera = onCamera;
    summary.backupCards = backupCards;
    summary.originalBackups = moreBackups;
    summary.fallbacks = fallbacks;
    summary.types = DeckBuild::types(accepted);

    std::vector<std::string> lines;
    lines.push_back(std::string(finished ? "Built" : "Stopped building") + " " + deck.name +
                    " from " + source->file + ": " + counted(onCamera, "slide") + " on camera, " +
                    counted(backupCards, "backup card") + ", and " +
                    counted(moreBackups, "more backup") + " showing the file's own page.");
    if (!missing.empty()) {
        const bool one = missing.size() == 1;
        const std::string list = joined(missing, ", ");
        if (finished)
            lines.push_back(std::string("The file's slide") + (one ? "" : "s") + " " + list + " " +
                            (one ? "is" : "are") + " on camera as " + (one ? "its" : "their") +
                            " own page: " + (one ? "its card" : "their cards") +
                            " could not be made.");
        else
            lines.push_back(std::string("The file's slide") + (one ? "" : "s") + " " + list +
                            " still show" + (one ? "s" : "") + " " + (one ? "its" : "their") +
                            " own page.");
    }
    // Only an unfinished run names the reason, with a general one when none was set.
    if (!finished)
        lines.push_back("It stopped early (" + stopError.value_or("the model could not be reached") +
                        "); build_deck again resumes, keeping the cards made.");
    if (!outline.gaps.empty())
        lines.push_back("What the deck lacks, as the plan read it: " + joined(outline.gaps, "; ") +
                        ".");
    else
        lines.push_back("The plan found nothing the deck lacks for this talk.");
    lines.push_back(
        "Every card sits in the same place in the file's look; the file's notes are kept where it "
        "had them, drafts elsewhere.");
    lines.push_back(finished ? "Reply in two or three sentences: the counts, then each gap in the "
                               "file once. Never list the slides."
                             : "Reply in two sentences: what is built and that asking again "
                               "finishes it. Never list the slides.");
    // The event counts cards made, not slides on camera, which also include pages standing in for
    // a card.
    ToolEvent event(std::string(finished ? "Built" : "Partly built") + " " + deck.name + ": " +
                        counted(made, "card") + " on camera",
                    std::nullopt, undo, deck.id);
    return ToolResult(joined(lines, "\n"), false, {event}, {}, std::nullopt, true);
}

}  // namespace dorediz::agent
