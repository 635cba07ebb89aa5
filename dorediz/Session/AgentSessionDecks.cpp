// Opening and leaving a deck, the slide on camera and stepping along the deck's path, the
// slide taken off after a call, and what the views read of decks: the open deck, the cards
// each deck owns, what comes next for the composer and the slide's camera layout.
// Which slide is on camera lives in "slide.json", never in the session.

#include <unordered_map>
#include <unordered_set>

#include "DoredizAgent/Cues/CuePlacement.h"
#include "DoredizAgent/Decks/DeckImport.h"
#include "dorediz/Session/AgentSession.h"

namespace dorediz::session {

namespace {

// The lower bound matters as much as the upper one: callers cast the index to an unsigned type,
// where a negative value would turn into a huge one.
bool hasSlide(const agent::Deck& deck, std::int64_t index) {
    return index >= 0 && index < static_cast<std::int64_t>(deck.slides.size());
}

// A cue without a size, or with one below 1, has no box. clearSlidePictures then neither moves it
// nor counts it as being in the way.
std::optional<agent::CuePlacement::Box> placed(const agent::CueRecord& cue) {
    if (!cue.width || !cue.height || *cue.width < 1 || *cue.height < 1) {
        return std::nullopt;
    }
    return agent::CuePlacement::Box{cue.x, cue.y, *cue.width, *cue.height};
}

// A slide shown as the picture of its page goes where it lies over no card on camera, as the
// agent's cards do; the picture stays put where no place is free. Cards the slide's deck wrote
// are its author's layout and stay as they are.
void clearSlidePictures(const agent::Workspace& workspace, const agent::Deck::Slide& slide) {
    std::vector<agent::CueRecord> cues = workspace.cues();
    const std::set<std::string> onCamera = workspace.onCamera(cues);
    // Points into `cues`, so a picture moved here is where later ones see it.
    std::unordered_map<std::string, agent::CueRecord*> byID;
    // The pointers stay valid because cues is neither grown nor reordered after this loop.
    for (agent::CueRecord& cue : cues) {
        byID.emplace(cue.id, &cue);
    }
    for (const agent::Deck::CueRef& ref : slide.cues) {
        const auto found = byID.find(ref.id);
        // Left alone are references to cues that no longer exist, cards not on camera and cards
        // that are not the picture of a page.
        if (found == byID.end() || !onCamera.count(ref.id) || !agent::DeckImport::isOriginal(*found->second)) {
            continue;
        }
        agent::CueRecord& picture = *found->second;
        const std::optional<agent::CuePlacement::Box> box = placed(picture);
        if (!box) {
            continue;
        }
        // Gathered anew for each picture, since an earlier round may have moved one of the others.
        std::vector<agent::CuePlacement::Box> others;
        for (const std::string& id : onCamera) {
            const auto other = byID.find(id);
            // The picture itself is left out, or it would block the very place it stands on.
            if (id == picture.id || other == byID.end()) {
                continue;
            }
            if (const auto b = placed(*other->second)) {
                others.push_back(*b);
            }
        }
        const std::optional<agent::CuePlacement::Box> spot = agent::CuePlacement::freeSpot(*box, others);
        // No free place, or the place it already has: either way there is nothing to write.
        if (!spot || (spot->x == picture.x && spot->y == picture.y)) {
            continue;
        }
        picture.x = spot->x;
        picture.y = spot->y;
        workspace.updateCue(picture);
    }
}

}  // namespace

std::int64_t AgentSession::backups(const agent::Deck& deck) {
    return static_cast<std::int64_t>(std::count_if(deck.slides.begin(), deck.slides.end(),
                                                   [](const agent::Deck::Slide& slide) { return slide.hidden; }));
}

std::string_view AgentSession::rawValue(Via via) {
    switch (via) {
        case Via::click: return "click";
        case Via::keyboard: return "keyboard";
        case Via::clicker: return "clicker";
        case Via::suggestion: return "suggestion";
    }
    return "click";
}

// callState may be unset, which counts as not being in a call.
bool AgentSession::inCall() const {
    return callState && callState().live;
}

// Returns a copy, so a caller can keep using it across a refresh that replaces the published
// decks. An open ID that matches no published deck gives nullopt, like no open deck at all.
std::optional<agent::Deck> AgentSession::openDeck() const {
    const std::optional<std::string>& id = openDeckID();
    if (!id) {
        return std::nullopt;
    }
    for (const agent::Deck& deck : published.decks()) {
        if (deck.id == *id) {
            return deck;
        }
    }
    return std::nullopt;
}

// A deck returned from here has a slide at index, which is why callers go on to use slides[index]
// without a check of their own.
std::optional<agent::Deck> AgentSession::openDeckWith(std::int64_t index) const {
    std::optional<agent::Deck> deck = openDeck();
    if (!deck || !hasSlide(*deck, index)) {
        return std::nullopt;
    }
    return deck;
}

// Answers from the published slide and only for the open deck; a slide of another deck on camera
// gives nullopt here, though slideShown may still find it.
std::optional<int> AgentSession::slideOnCamera() const {
    const std::optional<agent::SlideOnCamera>& slide = published.slide();
    if (!slide || !openDeckID() || slide->deck != *openDeckID()) {
        return std::nullopt;
    }
    return static_cast<int>(slide->index);
}

// Reads the workspace and not the published state, so it sees a write before any refresh. A stored
// slide whose deck is gone, or for which the deck gives no camera, counts as not shown.
std::optional<agent::SlideOnCamera> AgentSession::slideShown() const {
    std::optional<agent::SlideOnCamera> slide = workspace_.slide();
    if (!slide) {
        return std::nullopt;
    }
    const std::optional<agent::Deck> deck = workspace_.deck(slide->deck);
    if (!deck || !slide->camera(*deck)) {
        return std::nullopt;
    }
    return slide;
}

void AgentSession::openDeckChanged(const std::optional<std::string>& now) {
    // The refresh that takeSlideOff starts can lead back here with the same ID; this ends that
    // second round.
    if (now == openDeckSeen_) {
        return;
    }
    // Kept first: taking a slide off refreshes, and that refresh may assign the deck again.
    openDeckSeen_ = now;
    // The index belonged to the deck being left and would point at an unrelated slide in the new
    // one.
    published.lastShownSlide.set(std::nullopt);
    // A slide of the deck now being opened stays on camera; one of any other deck goes, and so
    // does any slide when no deck is open.
    if (const std::optional<agent::SlideOnCamera> slide = slideShown(); slide && (!now || slide->deck != *now)) {
        takeSlideOff();
    }
    compose();
    if (const std::optional<agent::Deck> deck = openDeck()) {
        send(Telemetry::DeckOpened{static_cast<std::int64_t>(deck->slides.size()), backups(*deck),
                                   static_cast<std::int64_t>(deck->cueIDs().size()),
                                   static_cast<std::int64_t>(deck->alwaysOn.size()), deck->oneCueSteps(),
                                   inCall()});
    }
}

void AgentSession::toggleDeck(const std::string& id) {
    // Choosing the open deck again closes it.
    if (openDeckID() == id) {
        openDeckID.set(std::nullopt);
    } else {
        openDeckID.set(id);
    }
}

void AgentSession::goToSlide(std::int64_t index, Via via) {
    const std::optional<agent::Deck> deck = openDeckWith(index);
    if (!deck) {
        return;
    }
    try {
        workspace_.showSlide(index, *deck);
        // Has to follow showSlide, since it looks at which cards are on camera and those depend on
        // the slide just written.
        clearSlidePictures(workspace_, deck->slides[static_cast<std::size_t>(index)]);
    } catch (...) {
        published.lastError.set(described(std::current_exception()));
        return;
    }
    // Reached only once the slide is written, so a failed change leaves stepping where it was.
    published.lastShownSlide.set(index);
    slideAfterCall_.forget();
    // The cards the slide change brings on or takes off are no usage of their own.
    knownVisible_.reset();
    refreshComposeSync();
    const agent::Deck::Slide& slide = deck->slides[static_cast<std::size_t>(index)];
    if (onRecordable) {
        onRecordable("slide", {{"deck", deck->id},
                               {"name", deck->name},
                               {"slide", index + 1},
                               {"backup", slide.hidden},
                               {"via", std::string(rawValue(via))}});
    }
    // Asked after the pictures were moved clear, so the clashes counted are those that remain.
    const agent::Workspace::SlideExtras extras = workspace_.slideExtras();
    send(Telemetry::SlideShown{std::string(rawValue(via)), index + 1, static_cast<std::int64_t>(deck->slides.size()),
                               slide.hidden, slide.layout == agent::Deck::Layout::strip, extras.extra,
                               extras.clashes, inCall()});
}

void AgentSession::stepSlide(Via via, bool forward) {
    const std::optional<agent::Deck> deck = openDeck();
    if (!deck) {
        return;
    }
    // The slide on camera leads; with none there, the last one shown stands in, so stepping goes
    // on from where the user was after a slide is taken off.
    std::optional<std::int64_t> from = slideOnCamera();
    if (!from) {
        from = published.lastShownSlide();
    }
    if (!from) {
        // With no place to step from, both directions start at the deck's first slide.
        goToSlide(deck->firstSlide(), via);
        return;
    }
    // At either end of the path there is no slide to go to and the current one stays.
    if (const std::optional<std::int64_t> to = forward ? deck->slideAfter(*from) : deck->slideBefore(*from)) {
        goToSlide(*to, via);
    }
}

void AgentSession::nextSlide(Via via) {
    stepSlide(via, true);
}

void AgentSession::previousSlide(Via via) {
    stepSlide(via, false);
}

// Leaves lastShownSlide alone, so the next step continues from this slide. With none showing it
// returns at once, and no second "slide" event is recorded.
void AgentSession::takeSlideOff() {
    if (!slideShown()) {
        return;
    }
    try {
        workspace_.writeSlide(std::nullopt);
    } catch (...) {
        published.lastError.set(described(std::current_exception()));
        return;
    }
    knownVisible_.reset();
    refreshComposeSync();
    if (onRecordable) {
        onRecordable("slide", {{"slide", nullptr}});
    }
}

void AgentSession::takeCallsSlideOff() {
    if (!slideAfterCall_.comesOff(workspace_.slide())) {
        return;
    }
    slideAfterCall_.forget();
    takeSlideOff();
    // Unlike a plain takeSlideOff, this also forgets the place, so the next step starts the deck
    // from its first slide.
    published.lastShownSlide.set(std::nullopt);
    send(Telemetry::SlideOffAfterCall{});
}

// A cue belongs to a deck when that deck alone claims it, by reference, as a spare or as a merged
// original. A deck that owns none has no entry in the map, so look it up with find.
std::map<std::string, std::vector<agent::CueRecord>> AgentSession::deckCues() const {
    const std::vector<agent::CueRecord>& cues = published.cues();
    const std::vector<agent::Deck>& decks = published.decks();
    // deck holds the latest claimant and so names the owner only while decks is 1.
    struct Claim {
        std::size_t deck = 0;
        int decks = 0;
    };
    std::unordered_map<std::string, Claim> claims;
    for (std::size_t d = 0; d < decks.size(); ++d) {
        std::unordered_set<std::string> mine;
        auto claim = [&](const std::vector<std::string>& ids) {
            for (const std::string& id : ids) {
                // Counts an id once per deck, however many of the three lists below name it;
                // otherwise a cue both referenced and spare would look shared.
                if (mine.insert(id).second) {
                    Claim& c = claims[id];
                    c.deck = d;
                    ++c.decks;
                }
            }
        };
        claim(decks[d].referencedIDs());
        claim(agent::DeckEdit::spares(decks[d], cues, decks));
        claim(agent::DeckEdit::mergedOriginals(decks[d], cues, decks));
    }
    std::map<std::string, std::vector<agent::CueRecord>> out;
    for (const agent::CueRecord& cue : cues) {
        const auto found = claims.find(cue.id);
        // A cue claimed by two decks has a count of 2 and is listed under neither, so deleting one
        // deck cannot take it from the other.
        if (found == claims.end() || found->second.decks != 1) {
            continue;
        }
        const agent::Deck& owner = decks[found->second.deck];
        // Cues always on are claimed like the rest, so they still count as shared, but they are
        // not listed among the deck's own.
        if (std::find(owner.alwaysOn.begin(), owner.alwaysOn.end(), cue.id) == owner.alwaysOn.end()) {
            out[owner.id].push_back(cue);
        }
    }
    return out;
}

// nullopt means that no deck is open, while an empty list means that the path has no slide left.
// The starting point is chosen as in stepSlide, so this matches what nextSlide would show.
std::optional<std::vector<std::string>> AgentSession::upcoming() const {
    const std::optional<agent::Deck> deck = openDeck();
    if (!deck) {
        return std::nullopt;
    }
    std::optional<std::int64_t> base = slideOnCamera();
    if (!base) {
        base = published.lastShownSlide();
    }
    if (!base) {
        return deck->cameraCues(deck->firstSlide());
    }
    if (const std::optional<std::int64_t> next = deck->slideAfter(*base)) {
        return deck->cameraCues(*next);
    }
    return std::vector<std::string>{};
}

std::optional<agent::Deck::Layout> AgentSession::layout(const std::optional<agent::SlideOnCamera>& slide,
                                                        const std::vector<agent::Deck>& decks) {
    if (!slide) {
        return std::nullopt;
    }
    for (const agent::Deck& deck : decks) {
        if (deck.id == slide->deck) {
            // The published slide can be out of step with a deck that has since become shorter, so
            // its index is checked before use.
            if (!hasSlide(deck, slide->index)) {
                return std::nullopt;
            }
            return deck.slides[static_cast<std::size_t>(slide->index)].layout;
        }
    }
    return std::nullopt;
}

void AgentSession::publishSlideLayout() {
    // Stays empty when no slide's layout can be found, which clears the layout an earlier slide
    // asked for.
    std::optional<core::CameraLayout> wanted;
    if (const std::optional<agent::Deck::Layout> asked = layout(published.slide(), published.decks())) {
        wanted = *asked == agent::Deck::Layout::strip ? core::CameraLayout::strip : core::CameraLayout::full;
    }
    // Set only when it differs, so a refresh that changes nothing does not assign the value again.
    if (slideLayout() != wanted) {
        slideLayout.set(wanted);
    }
}

}  // namespace dorediz::session
