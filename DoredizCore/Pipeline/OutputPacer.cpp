/*
 * Keeps a grid of send slots one frame duration apart and a time for the next fill.
 * sourceFrameArrived() sends a frame or holds it, fillTimerFired() covers gaps, and both move the
 * pacing state on; the caller has to run its timer by nextFillAt().
 */
#include "DoredizCore/Pipeline/OutputPacer.h"

#include <algorithm>
#include <cmath>

namespace dorediz::core {

namespace {

double atLeastMinimum(double seconds) {
    // NaN would poison every slot; treat it as the smallest duration as well.
    return std::isnan(seconds) ? OutputPacer::minimumFrameDuration
                               : std::max(seconds, OutputPacer::minimumFrameDuration);
}

}  // namespace

OutputPacer::OutputPacer(double frameDuration) : frameDuration_(atLeastMinimum(frameDuration)) {}

void OutputPacer::setFrameDuration(double seconds) {
    frameDuration_ = atLeastMinimum(seconds);
}

bool OutputPacer::sourceIsRegular() const {
    return sourceSpacing_ && *sourceSpacing_ <= 1.1 * frameDuration_;
}

// A regular source gets more time before a repeat: at 40 ms frames 70 ms, otherwise 50 ms.
double OutputPacer::fillDelay() const {
    return (sourceIsRegular() ? 1.75 : 1.25) * frameDuration_;
}

void OutputPacer::start(double now) {
    reset();
    nextFillAt_ = now + frameDuration_;
}

void OutputPacer::reset() {
    lastPublishAt_.reset();
    nextFillAt_.reset();
    nextSlot_.reset();
    slotBeforeFill_.reset();
    fillsSinceSource_ = 0;
    holdingFrame_ = false;
    sourceSpacing_.reset();
    lastSourceAt_.reset();
}

void OutputPacer::publish(double slot, double now) {
    lastPublishAt_ = now;
    // Slight lateness keeps the grid, more moves it. With 40 ms frames and slot 100, sending at
    // 105 gives max(100, 95) + 40 = 140, at 130 max(100, 120) + 40 = 160.
    nextSlot_ = std::max(slot, now - tolerance()) + frameDuration_;
    nextFillAt_ = now + fillDelay();
    slotBeforeFill_.reset();
    fillsSinceSource_ = 0;
    holdingFrame_ = false;
}

bool OutputPacer::sourceFrameArrived(double now) {
    const double d = frameDuration_;
    if (lastSourceAt_) {
        const double gap = std::clamp(now - *lastSourceAt_, 0.0, 4 * d);
        sourceSpacing_ = sourceSpacing_ ? *sourceSpacing_ + 0.1 * (gap - *sourceSpacing_) : gap;
    }
    lastSourceAt_ = now;

    // After a single repeat the late frame takes the slot that the repeat used up, so the source
    // keeps its old phase.
    if (fillsSinceSource_ == 1 && slotBeforeFill_) {
        publish(*slotBeforeFill_, now);
        return true;
    }
    if (!nextSlot_) {
        publish(now, now);
        return true;
    }
    if (now < *nextSlot_ - tolerance()) {
        // Waits for its slot, or for a fill that is due sooner.
        nextFillAt_ = nextFillAt_ ? std::min(*nextSlot_, *nextFillAt_) : *nextSlot_;
        holdingFrame_ = true;
        return false;
    }
    publish(*nextSlot_, now);
    return true;
}

std::optional<OutputPacer::Fill> OutputPacer::fillTimerFired(double now) {
    // A timer up to 1 ms early counts as on time.
    if (!nextFillAt_ || now < *nextFillAt_ - 0.001) {
        return std::nullopt;
    }
    const double d = frameDuration_;
    lastPublishAt_ = now;
    const std::optional<double> pending = nextSlot_;
    nextSlot_ = now + d;

    if (holdingFrame_) {
        holdingFrame_ = false;
        slotBeforeFill_.reset();
        fillsSinceSource_ = 0;
        nextFillAt_ = now + fillDelay();
        return Fill::heldFrame;
    }
    if (fillsSinceSource_ == 0 && sourceIsRegular()) {
        slotBeforeFill_ = pending;
    }
    fillsSinceSource_ += 1;
    // At least half a frame ahead, so a late timer does not fire repeats in a burst.
    nextFillAt_ = std::max(*nextFillAt_ + d, now + 0.5 * d);
    return Fill::repeatedFrame;
}

}  // namespace dorediz::core
