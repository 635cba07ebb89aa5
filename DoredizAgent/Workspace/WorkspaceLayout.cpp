// How the cues of a deck's slides sit on the canvas, from stored positions and measured
// sizes, without rendering.

#include <algorithm>
#include <unordered_set>

#include "DoredizAgent/Workspace/Workspace.h"

namespace dorediz::agent {

namespace {

using Box = CanvasRender::Measurement;

// The shared width is the nearer right edge minus the farther left edge, and the shared height is
// found the same way. Both must be above zero, so boxes that only touch do not overlap: one at x 0
// with width 100 and one at x 100 give dx 0.
bool overlap(const Box& a, const Box& b) {
    const auto dx = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const auto dy = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return dx > 0 && dy > 0;
}

// Only the left edge counts: a box starting inside the strip covers the camera.
bool overStrip(const Box& box) {
    return box.x < Deck::stripWidth;
}

// A record without a stored size, or with a side below 1, has no box. slideOverlaps reports such a
// cue as unmeasured, and slideExtras leaves it out of the clash count.
std::optional<Box> boxOf(const CueRecord& record) {
    if (!record.width || !record.height || *record.width < 1 || *record.height < 1) {
        return std::nullopt;
    }
    Box box;
    box.id = record.id;
    box.x = record.x;
    box.y = record.y;
    box.width = *record.width;
    box.height = *record.height;
    return box;
}

}  // namespace

// An unknown cue and an unmeasured one both give nothing here. slideOverlaps has to tell them
// apart, so it looks up the record itself.
std::optional<CanvasRender::Measurement> Workspace::box(std::string_view cueID) const {
    const auto record = cue(cueID);
    return record ? boxOf(*record) : std::nullopt;
}

Workspace::SlideOverlaps Workspace::slideOverlaps(const Deck& d) const {
    SlideOverlaps out;
    std::map<std::string, Box> boxes;
    for (const std::string& id : d.cueIDs()) {
        const auto record = cue(id);
        // An id without a record is passed over and does not go into `unmeasured`.
        if (!record) {
            continue;
        }
        if (auto b = boxOf(*record)) {
            boxes.emplace(id, std::move(*b));
        } else {
            out.unmeasured.push_back(id);
        }
    }
    // `n` counts from 1 because it goes into the label: the deck's first slide reads "slide 1: ".
    for (std::size_t n = 1; n <= d.slides.size(); ++n) {
        const Deck::Slide& s = d.slides[n - 1];
        std::vector<std::string> ids;
        // The slide's own cues come first, then the always-on ones. `seen` keeps an id listed in
        // both from being paired with itself, which would report a false overlap.
        std::unordered_set<std::string> seen;
        for (const Deck::CueRef& ref : s.cues) {
            if (seen.insert(ref.id).second) {
                ids.push_back(ref.id);
            }
        }
        for (const std::string& id : d.alwaysOn) {
            if (seen.insert(id).second) {
                ids.push_back(id);
            }
        }
        // The pointers reach into `boxes`, which must not lose entries from here on. Unmeasured
        // ids drop out in this step.
        std::vector<const Box*> shown;
        for (const std::string& id : ids) {
            if (auto it = boxes.find(id); it != boxes.end()) {
                shown.push_back(&it->second);
            }
        }
        std::vector<std::string> pairs;
        for (std::size_t i = 0; i < shown.size(); ++i) {
            // Starting after `i` reports each pair once: three boxes make the pairs 0-1, 0-2 and
            // 1-2.
            for (std::size_t j = i + 1; j < shown.size(); ++j) {
                if (overlap(*shown[i], *shown[j])) {
                    pairs.push_back(shown[i]->id + " and " + shown[j]->id);
                }
            }
        }
        const std::string label = "slide " + std::to_string(n) + ": ";
        if (!pairs.empty()) {
            out.lines.push_back(label + listed(pairs) + " overlap on camera");
        }
        if (s.layout == Deck::Layout::strip) {
            std::vector<std::string> over;
            for (const Box* b : shown) {
                if (overStrip(*b)) {
                    over.push_back(b->id);
                }
            }
            if (!over.empty()) {
                out.strip.push_back(label + listed(over) + (over.size() == 1 ? " sits" : " sit") +
                                    " over the camera strip");
            }
        }
    }
    return out;
}

// Counts the cues on camera that the shown slide's deck does not name, and how many of them get in
// the way. Without a slide, its deck or a camera set, the result is a default one.
Workspace::SlideExtras Workspace::slideExtras() const {
    const auto s = slide();
    const auto d = s ? deck(s->deck) : std::nullopt;
    const auto camera = d ? s->camera(*d) : std::nullopt;
    if (!camera) {
        return {};
    }
    const Deck::Layout layout = d->slides[static_cast<std::size_t>(s->index)].layout;
    const auto named = d->cueIDs();
    std::vector<Box> cameraBoxes;
    for (const std::string& id : *camera) {
        if (auto b = box(id)) {
            cameraBoxes.push_back(std::move(*b));
        }
    }
    SlideExtras out;
    for (const std::string& id : onCamera()) {
        if (camera->count(id) || std::find(named.begin(), named.end(), id) != named.end()) {
            continue;
        }
        // Counted before the box is looked up, so an unmeasured cue raises `extra` but not
        // `clashes`.
        ++out.extra;
        const auto e = box(id);
        if (!e) {
            continue;
        }
        // A cue clashes once at most, however many camera boxes it overlaps and even if it also
        // covers the strip.
        const bool clashes = (layout == Deck::Layout::strip && overStrip(*e)) ||
                             std::any_of(cameraBoxes.begin(), cameraBoxes.end(),
                                         [&](const Box& b) { return overlap(*e, b); });
        if (clashes) {
            ++out.clashes;
        }
    }
    return out;
}

}  // namespace dorediz::agent
