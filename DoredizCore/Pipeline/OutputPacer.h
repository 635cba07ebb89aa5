#pragma once

#include <optional>

namespace dorediz::core {

// Decides when the virtual camera sends a frame: camera frames that come at their slot go
// out at once, early ones are held for the fill timer, and gaps are filled by repeating
// the last frame. A plain value without a clock: every call takes the time (host uptime in
// seconds), so its single owner drives it from one serial queue.
class OutputPacer {
  public:
    enum class Fill {
        heldFrame,      // send the frame that was held back
        repeatedFrame,  // send the last frame again
    };

    static constexpr double minimumFrameDuration = 0.001;

    explicit OutputPacer(double frameDuration = 1.0 / 30.0);

    double frameDuration() const { return frameDuration_; }
    void setFrameDuration(double seconds);

    std::optional<double> lastPublishAt() const { return lastPublishAt_; }
    std::optional<double> nextFillAt() const { return nextFillAt_; }

    // Begins pacing at `now`; the first fill tick is due one frame later.
    void start(double now);
    // Like start() but without fills until the next camera frame is published.
    void reset();

    // A camera frame arrived: true = send it now, false = it is held for the fill timer.
    bool sourceFrameArrived(double now);
    // The fill timer fired: what to send, if anything.
    std::optional<Fill> fillTimerFired(double now);

    bool operator==(const OutputPacer&) const = default;

    // Read-only views of the rest of the state, for diagnostics and tests.
    std::optional<double> nextSlot() const { return nextSlot_; }
    std::optional<double> slotBeforeFill() const { return slotBeforeFill_; }
    int fillsSinceSource() const { return fillsSinceSource_; }
    bool holdingFrame() const { return holdingFrame_; }
    std::optional<double> sourceSpacing() const { return sourceSpacing_; }
    std::optional<double> lastSourceAt() const { return lastSourceAt_; }

  private:
    double tolerance() const { return 0.25 * frameDuration_; }
    bool sourceIsRegular() const;
    double fillDelay() const;
    void publish(double slot, double now);

    double frameDuration_;
    std::optional<double> lastPublishAt_;
    std::optional<double> nextFillAt_;
    std::optional<double> nextSlot_;
    std::optional<double> slotBeforeFill_;
    int fillsSinceSource_ = 0;
    bool holdingFrame_ = false;
    std::optional<double> sourceSpacing_;
    std::optional<double> lastSourceAt_;
};

}  // namespace dorediz::core
