// The corner-drag resize with its live page preview, the one-step rescale of Bigger and
// Smaller, the compact offer and request, and the 5-second undo offer after a stage change.

#include <algorithm>
#include <cmath>

#include "dorediz/Stage/StageSelection.h"

namespace dorediz::model {

namespace {

using agent::CueScale;

std::string_view kindAction(StageAgent::ScaleChange kind) {
    switch (kind) {
        case StageAgent::ScaleChange::bigger:
            return "bigger";
        case StageAgent::ScaleChange::smaller:
            return "smaller";
        case StageAgent::ScaleChange::resized:
            break;
    }
    return "resize";
}

// The newest copy of an entry: it may have been undone since it was offered.
const agent::ConversationEntry& current(const agent::ConversationEntry& offered,
                                        const std::vector<agent::ConversationEntry>& entries) {
    const auto found = std::find_if(entries.rbegin(), entries.rend(),
                                    [&](const agent::ConversationEntry& e) { return e.id == offered.id; });
    return found == entries.rend() ? offered : *found;
}

}  // namespace

core::OverlayInputWriter* StageSelection::writer() {
    return bridge_ ? bridge_->open() : OverlayInputBridge::writer();
}

// ---- The corner drag

bool StageSelection::beginResize(Corner corner) {
    if (resize() || resizeCancelled_ || !canResize()) {
        return false;
    }
    const std::string id = *selectedID();
    const std::optional<Box> start = box(id);
    if (!start) {
        return false;
    }
    if (asking()) {
        asking.set(false);
    }
    endCompactOffer();
    const double f = floor(id);
    const double maximum = CueScale::maximum(*start, CueScale::opposite(corner));
    const CueScale::Drag drag = CueScale::drag(*start, corner, 0, 0, f, maximum, 0);
    resize.set(Resize{id, corner, *start, f, maximum, agent_.clock().uptime(), drag, false});
    previewShown_ = false;
    return true;
}

void StageSelection::updateResize(double dx, double dy, double snap) {
    if (!resize() || !std::isfinite(dx) || !std::isfinite(dy)) {
        return;
    }
    Resize next = *resize();
    const CueScale::Drag d = CueScale::drag(next.start, next.corner, dx, dy, next.floor, next.maximum,
                                            std::isfinite(snap) ? std::max(snap, 0.0) : 0.0);
    if (d == next.drag && (next.offersCompact || d.pastFloor < compactReach)) {
        return;
    }
    // A new detent would play the alignment haptic where the desktop has one; Linux has none.
    if (d.limit == CueScale::Drag::Limit::floor && d.pastFloor >= compactReach) {
        next.offersCompact = true;
    }
    const bool moved = d.scale != next.drag.scale || d.box != next.drag.box;
    next.drag = d;
    resize.set(std::move(next));
    if (moved) {
        schedulePreview();
    }
}

void StageSelection::endResize() {
    resizeCancelled_ = false;
    if (!resize()) {
        return;
    }
    const Resize done = *resize();
    resize.set(std::nullopt);
    if (done.offersCompact) {
        offerCompact({done.id, done.corner});
    }
    if (std::abs(done.drag.scale - done.start.scale) < leastChange) {
        clearPreview();
        return;
    }
    previewTask_.cancel();
    sendPreview(done);
    const auto x = static_cast<std::int64_t>(std::llround(done.drag.box.x));
    const auto y = static_cast<std::int64_t>(std::llround(done.drag.box.y));
    if (!agent_.setCueScale(done.id, StageAgent::ScaleChange::resized, done.drag.scale, x, y) ||
        agent_.entries()().empty()) {
        clearPreview();
        return;
    }
    // No clear event after a commit: the recomposed page takes over from the preview.
    showUndo(agent_.entries()().back(), done.id, std::nullopt);
    reportEdit("resize", "scale", millisecondsSince(done.began), done.start.scale, done.drag.scale,
               std::string(CueScale::Drag::text(done.drag.limit)));
}

void StageSelection::cancelResize() {
    if (!resize()) {
        return;
    }
    resize.set(std::nullopt);
    resizeCancelled_ = true;
    clearPreview();
}

// ---- The page preview

void StageSelection::schedulePreview() {
    if (!previewsPage || previewTask_.isPending()) {
        return;
    }
    const std::optional<double> rate = agent_.refreshRate();
    const double fps = rate && std::isfinite(*rate) ? std::max(*rate, 30.0) : 60.0;
    const platform::Clock::Duration frame =
        std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(1 / fps));
    const platform::Clock::Duration since =
        previewSent_ ? agent_.clock().uptime() - *previewSent_ : platform::Clock::Duration::max();
    if (since >= frame) {
        sendPreview(*resize());
        return;
    }
    previewTask_ = platform::MainTimer::after(
        frame - since,
        [this, guard = lifetime_.guard()] {
            if (guard && resize()) {
                sendPreview(*resize());
            }
        },
        agent_.clock());
}

void StageSelection::sendPreview(const Resize& current) {
    core::OverlayInputWriter* ring = previewsPage ? writer() : nullptr;
    if (!ring) {
        return;
    }
    previewSent_ = agent_.clock().uptime();
    previewShown_ = true;
    for (const core::OverlayInputEvent& event : core::OverlayInputEvent::scalePreview(
             current.id, std::llround(current.drag.box.x), std::llround(current.drag.box.y), current.drag.scale,
             agent_.clock())) {
        ring->publish(event);
    }
}

void StageSelection::clearPreview() {
    previewTask_.cancel();
    if (previewShown_ && previewsPage) {
        if (core::OverlayInputWriter* ring = writer()) {
            ring->publish(core::OverlayInputEvent::clearScalePreview(agent_.clock()));
        }
    }
    previewShown_ = false;
}

// ---- Bigger and Smaller

void StageSelection::rescale(StageAgent::ScaleChange kind, const Box& from, double to,
                             CueScale::Drag::Limit limit) {
    const std::optional<std::string> id = selectedID();
    if (!id) {
        return;
    }
    const platform::Clock::TimePoint started = agent_.clock().uptime();
    const auto [x, y] = CueScale::corner(from, to, std::nullopt);
    if (!agent_.setCueScale(*id, kind, to, x, y) || agent_.entries()().empty()) {
        return;
    }
    showUndo(agent_.entries()().back(), id, std::nullopt);
    reportEdit(std::string(kindAction(kind)), "scale", millisecondsSince(started), from.scale, to,
               std::string(CueScale::Drag::text(limit)));
}

// ---- The compact offer and request

void StageSelection::offerCompact(CompactOffer offer) {
    compactOffer.set(std::move(offer));
    offerTask_ = platform::MainTimer::after(
        offerLifetime,
        [this, guard = lifetime_.guard()] {
            if (guard) {
                compactOffer.set(std::nullopt);
            }
        },
        agent_.clock());
}

void StageSelection::endCompactOffer() {
    offerTask_.cancel();
    if (compactOffer()) {
        compactOffer.set(std::nullopt);
    }
}

std::optional<StageSelection::Corner> StageSelection::offeredCorner(const std::string& id) const {
    if (working(id)) {
        return std::nullopt;
    }
    if (resize() && resize()->id == id) {
        return resize()->offersCompact ? std::optional<Corner>(resize()->corner) : std::nullopt;
    }
    if (compactOffer() && compactOffer()->id == id) {
        return compactOffer()->corner;
    }
    return std::nullopt;
}

void StageSelection::compact(const std::string& id, const std::string& source) {
    if (working(id)) {
        return;
    }
    endCompactOffer();
    agent_.quickEdit("More compact", id, true, box(id),
                     [this, guard = lifetime_.guard(), source](std::int64_t ms) {
                         if (guard) {
                             reportEdit("compact", "agent", ms, std::nullopt, std::nullopt, std::nullopt, source);
                         }
                     });
}

// ---- The undo offer

void StageSelection::showUndo(const agent::ConversationEntry& entry, std::optional<std::string> again,
                              std::optional<Box> shadow) {
    undoable.set(entry);
    reselect_ = std::move(again);
    ghost.set(shadow);
    undoTask_ = platform::MainTimer::after(
        offerLifetime,
        [this, guard = lifetime_.guard()] {
            if (guard) {
                clearUndo();
            }
        },
        agent_.clock());
}

bool StageSelection::showsUndo() const {
    return undoable() && current(*undoable(), agent_.entries()()).canUndo(agent_.availableSnapshots()());
}

void StageSelection::undo() {
    if (!undoable()) {
        clearUndo();
        return;
    }
    const agent::ConversationEntry entry = current(*undoable(), agent_.entries()());
    if (!entry.canUndo(agent_.availableSnapshots()())) {
        clearUndo();
        return;
    }
    const platform::Clock::TimePoint started = agent_.clock().uptime();
    const std::optional<std::string> again = reselect_;
    agent_.undo(entry);
    if (again) {
        agent_.selectCue(again);
    }
    clearUndo();
    reportEdit("undo", "app", millisecondsSince(started));
}

void StageSelection::clearUndo() {
    undoTask_.cancel();
    reselect_.reset();
    if (undoable()) {
        undoable.set(std::nullopt);
    }
    if (ghost()) {
        ghost.set(std::nullopt);
    }
}

void StageSelection::deselect() {
    cancelResize();
    if (asking()) {
        asking.set(false);
    }
    endCompactOffer();
    clearGhostOffer();
    agent_.selectCue(std::nullopt);
}

}  // namespace dorediz::model
