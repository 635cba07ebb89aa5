#pragma once

#include <QImage>
#include <QPointF>
#include <QWidget>

#include <array>
#include <optional>
#include <vector>

#include "platform/runtime/Sleep.h"
#include "platform/system/Clock.h"

namespace dorediz::stage {

// The dashes of the working ring for one outline: where each piece of the comet sits along the
// rounded rectangle, as a length and an offset back from the comet's front.
struct WorkingRingLayout {
    struct Piece {
        double length = 0;
        double offset = 0;
    };
    double radius = 0;     // the corner radius used, at most half of either side
    double perimeter = 0;  // P
    double comet = 0;      // L
    Piece glow;
    std::array<Piece, 8> tail{};
    Piece head;

    static WorkingRingLayout make(double width, double height, double radius);
};

// The ring drawn round a card while the agent edits it: a faint brand outline with a bright
// comet that runs round it every 1.8 s, or with reduced motion a slow breathing of the outline.
// X11 has no layer animations, so the app paints the motion once per display frame while the
// ring is shown; the phase comes from `clock`, started once at the first real layout so every
// relayout carries on without a jump. The widget is larger than the ring by half the glow on
// every side (`margin`), so the glow may spill past the card's outline.
class WorkingRingView final : public QWidget {
  public:
    static constexpr double margin = 3.5;
    static constexpr platform::Clock::Duration circuit = std::chrono::milliseconds(1800);
    static constexpr platform::Clock::Duration breath = std::chrono::milliseconds(900);

    explicit WorkingRingView(platform::Clock& clock, QWidget* parent = nullptr);

    void setRadius(double radius);
    void setReduceMotion(bool on);
    double radius() const { return radius_; }
    bool reduceMotion() const { return reduceMotion_; }

    // What the last layout was done for; none before the first non-empty one.
    struct LaidOut {
        double width = 0;
        double height = 0;
        double radius = 0;
        bool reduceMotion = false;
        friend bool operator==(const LaidOut&, const LaidOut&) = default;
    };
    const std::optional<LaidOut>& laidOut() const { return laidOut_; }
    const std::optional<WorkingRingLayout>& layout() const { return layout_; }
    std::optional<platform::Clock::TimePoint> began() const { return began_; }
    // How many layouts did real work (an unchanged one returns early).
    int layouts() const { return layouts_; }

    // What a frame at the clock's time shows: the base's opacity and, without reduced motion,
    // each comet piece (glow, the 8 tail pieces, head) as a stretch [from, from + length) along
    // the outline, measured from its start and taken modulo the perimeter.
    struct Stretch {
        double from = 0;
        double length = 0;
    };
    struct Frame {
        double baseOpacity = 0.4;
        bool comet = false;
        std::vector<Stretch> pieces;
    };
    Frame frame() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void relayout();
    void scheduleFrame();
    // Adds the outline's stretch [from, to] (0 ≤ from ≤ to ≤ perimeter) to `out` as a polyline.
    void stretch(double from, double to, std::vector<QPointF>& out) const;

    platform::Clock& clock_;
    double radius_ = 0;
    bool reduceMotion_ = false;
    std::optional<platform::Clock::TimePoint> began_;
    std::optional<LaidOut> laidOut_;
    std::optional<WorkingRingLayout> layout_;
    int layouts_ = 0;
    // The outline sampled once per layout, with the length along it at each point.
    std::vector<QPointF> outline_;
    std::vector<double> along_;
    QImage base_;
    platform::MainTimer frameTimer_;
};

}  // namespace dorediz::stage
