/*
 * Changes the slide list of a deck and works out which cues an imported slide can show. An
 * imported slide is one with an `original` id; rebuiltCues() derives from that id which other cue
 * records belong to the slide, and choices(), show() and spares() all build on its answer. What a
 * slide shows is not stored but read off its cue list by showing(). mergedOriginals() goes the
 * other way, from the cue records back to the deck they came from.
 */
#include "DoredizAgent/Decks/DeckEdit.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

#include "DoredizAgent/Decks/DeckImport.h"

namespace dorediz::agent::DeckEdit {

namespace {

// The size is cast to signed, so a negative index compares as negative instead of becoming a huge
// unsigned number.
bool validIndex(const Deck& deck, std::int64_t i) {
    return i >= 0 && i < static_cast<std::int64_t>(deck.slides.size());
}

// The result points into `cues` and is valid only while that vector is unchanged; null means no
// record has the id.
const CueRecord* findRecord(const std::vector<CueRecord>& cues, std::string_view id) {
    for (const CueRecord& record : cues) {
        if (record.id == id) {
            return &record;
        }
    }
    return nullptr;
}

}  // namespace

std::string_view rawValue(Showing showing) {
    switch (showing) {
        case Showing::cues:
            return "cues";
        case Showing::original:
            return "original";
        case Showing::nothing:
            return "nothing";
    }
    return "nothing";
}

std::optional<Showing> showingFromRaw(std::string_view raw) {
    // Searching through rawValue() keeps both directions in step. A new enumerator needs an entry
    // in allShowings as well as a case in the switch.
    for (Showing s : allShowings) {
        if (rawValue(s) == raw) {
            return s;
        }
    }
    return std::nullopt;
}

// `to` counts positions after the slide is taken out: with A B C D, moving 0 to 2 leaves B C D and
// then gives B C A D. Moving a slide to its own index changes only its hidden flag.
void move(Deck& deck, std::int64_t from, std::int64_t to, bool hidden) {
    if (!validIndex(deck, from)) {
        return;
    }
    Deck::Slide slide = std::move(deck.slides[static_cast<std::size_t>(from)]);
    deck.slides.erase(deck.slides.begin() + from);
    slide.hidden = hidden;
    // Clamped after the erase, so the upper bound is the shortened size and inserting at the very
    // end is allowed.
    const auto at = std::clamp<std::int64_t>(to, 0, static_cast<std::int64_t>(deck.slides.size()));
    deck.slides.insert(deck.slides.begin() + at, std::move(slide));
}

// The copy names the same cues and the same original as its source; no cue record is duplicated.
std::optional<std::int64_t> duplicate(Deck& deck, std::int64_t slide) {
    if (!validIndex(deck, slide) || deck.slides.size() >= Deck::maxSlides) {
        return std::nullopt;
    }
    Deck::Slide copy = deck.slides[static_cast<std::size_t>(slide)];
    deck.slides.insert(deck.slides.begin() + slide + 1, std::move(copy));
    return slide + 1;
}

void remove(Deck& deck, std::int64_t slide) {
    if (validIndex(deck, slide)) {
        deck.slides.erase(deck.slides.begin() + slide);
    }
}

// Gives nothing for a slide that was not imported. The original counts as shown only when it
// stands alone: with a second cue beside it the answer is `cues`.
std::optional<Showing> showing(const Deck::Slide& slide) {
    if (!slide.original) {
        return std::nullopt;
    }
    if (slide.cues.empty()) {
        return Showing::nothing;
    }
    if (slide.cues.size() == 1 && slide.cues.front().id == *slide.original) {
        return Showing::original;
    }
    return Showing::cues;
}

// A slide already showing cues answers with its present list, unchecked against the records.
// Otherwise the records are searched by id prefix: the original "talk-s3" gives "talk-3-", which
// fits "talk-3-1" but, thanks to the closing dash, not "talk-30-1".
std::vector<std::string> rebuiltCues(const Deck::Slide& slide, const Deck& in,
                                     const std::vector<CueRecord>& cues,
                                     const std::vector<Deck>& decks) {
    if (!slide.original) {
        return {};
    }
    if (showing(slide) == Showing::cues) {
        return slide.cueIDs();
    }
    const auto prefix = DeckImport::rebuiltPrefix(*slide.original);
    if (!prefix) {
        return {};
    }
    // Cues named by other decks are not offered. The slide's own deck is skipped by id, so cues it
    // uses elsewhere remain candidates.
    std::unordered_set<std::string> taken;
    for (const Deck& other : decks) {
        if (other.id != in.id) {
            for (std::string& id : other.referencedIDs()) {
                taken.insert(std::move(id));
            }
        }
    }
    std::vector<std::string> out;
    for (const CueRecord& record : cues) {
        if (record.id.starts_with(*prefix) && !DeckImport::isOriginal(record) &&
            !taken.count(record.id)) {
            out.push_back(record.id);
        }
    }
    // Plain string order, so "talk-3-10" comes before "talk-3-2"; the cut to maxSlideCues keeps
    // the first ids in this order.
    std::sort(out.begin(), out.end());
    if (out.size() > Deck::maxSlideCues) {
        out.resize(Deck::maxSlideCues);
    }
    return out;
}

// Offers exactly what show() would accept for the slide, in the order of allShowings. `nothing` is
// possible for every imported slide.
std::vector<Showing> choices(const Deck::Slide& slide, const Deck& in,
                             const std::vector<CueRecord>& cues, const std::vector<Deck>& decks) {
    if (!slide.original) {
        return {};
    }
    std::vector<Showing> out;
    if (!rebuiltCues(slide, in, cues, decks).empty()) {
        out.push_back(Showing::cues);
    }
    if (findRecord(cues, *slide.original)) {
        out.push_back(Showing::original);
    }
    out.push_back(Showing::nothing);
    return out;
}

bool show(Deck& deck, std::int64_t slide, Showing what, const std::vector<CueRecord>& cues,
          const std::vector<Deck>& decks) {
    if (!validIndex(deck, slide)) {
        return false;
    }
    Deck::Slide& target = deck.slides[static_cast<std::size_t>(slide)];
    if (!target.original) {
        return false;
    }
    // The ids are collected completely before the slide is touched: a refusal then leaves it
    // unchanged, and rebuiltCues() can still read the cues that are cleared below.
    std::vector<std::string> ids;
    switch (what) {
        case Showing::cues:
            ids = rebuiltCues(target, deck, cues, decks);
            if (ids.empty()) {
                return false;
            }
            break;
        case Showing::original:
            if (!findRecord(cues, *target.original)) {
                return false;
            }
            ids = {*target.original};
            break;
        case Showing::nothing:
            break;
    }
    target.cues.clear();
    for (std::string& id : ids) {
        target.cues.push_back(Deck::CueRef{std::move(id), {}});
    }
    return true;
}

std::vector<std::string> spares(const Deck& of, const std::vector<CueRecord>& cues,
                                const std::vector<Deck>& decks) {
    const auto usedList = of.cueIDs();
    const std::unordered_set<std::string> used(usedList.begin(), usedList.end());
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const Deck::Slide& slide : of.slides) {
        // For such a slide rebuiltCues() would only return the cues it already shows.
        if (showing(slide) == Showing::cues) {
            continue;
        }
        for (std::string& id : rebuiltCues(slide, of, cues, decks)) {
            // `seen` matters when two slides share an original, as after duplicate(): both yield
            // the same ids, which are listed once.
            if (!used.count(id) && seen.insert(id).second) {
                out.push_back(std::move(id));
            }
        }
    }
    return out;
}

// Works in two passes: the originals still on the deck's slides tell which files it came from,
// then unreferenced records from those files are matched to the deck by id.
std::vector<std::string> mergedOriginals(const Deck& of, const std::vector<CueRecord>& cues,
                                         const std::vector<Deck>& decks) {
    std::map<std::string, const CueRecord*> byID;
    for (const CueRecord& record : cues) {
        byID.emplace(record.id, &record);
    }
    std::set<std::string> files;
    for (const Deck::Slide& slide : of.slides) {
        if (!slide.original) {
            continue;
        }
        auto it = byID.find(*slide.original);
        if (it == byID.end()) {
            continue;
        }
        if (auto origin = DeckImport::origin(*it->second)) {
            files.insert(origin->file);
        }
    }
    if (files.empty()) {
        return {};
    }
    const std::string stem = DeckImport::stem(of.id);
    std::unordered_set<std::string> taken;
    for (const Deck& deck : decks) {
        for (std::string& id : deck.referencedIDs()) {
            taken.insert(std::move(id));
        }
    }
    // `decks` need not contain the edited deck, so its own references are added separately.
    for (std::string& id : of.referencedIDs()) {
        taken.insert(std::move(id));
    }
    std::vector<std::string> out;
    for (const CueRecord& record : cues) {
        if (taken.count(record.id)) {
            continue;
        }
        const auto origin = DeckImport::origin(record);
        if (!origin || !files.count(origin->file)) {
            continue;
        }
        const auto prefix = DeckImport::rebuiltPrefix(record.id);
        // Ties the record to this deck and checks its page. For deck "talk", the record "talk-s4"
        // from page 4 gives "talk-4-" on both sides; "other-s4" from the same file gives
        // "other-4-" and is passed over.
        if (prefix && *prefix == stem + "-" + std::to_string(origin->page) + "-") {
            out.push_back(record.id);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace dorediz::agent::DeckEdit
