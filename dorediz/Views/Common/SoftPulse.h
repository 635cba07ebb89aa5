#pragma once

#include <QPainterPath>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

namespace dorediz::views {

// A ring that draws the eye to one control: the control's outline stroked 2 wide in brand,
// swelling out by `spread` on every side while fading from 55 % to nothing, over 1.8 s with an
// ease-out, again and again. It runs while active and reduce motion is off; otherwise nothing
// is drawn. It lies over the control in the control's parent and takes no clicks.
class SoftPulse final : public QWidget {
  public:
    // The outline of a control of the given bounds (local coordinates).
    using Shape = std::function<QPainterPath(const QRectF&)>;
    static constexpr int durationMs = 1800;
    static constexpr double startOpacity = 0.55;
    static constexpr double lineWidth = 2;

    struct Frame {
        double opacity = 0;
        double grownBy = 0;
    };
    static Frame frameFor(bool running, double spread, std::optional<double> progress);

    SoftPulse(QWidget* target, Shape shape, double spread);

    bool active() const { return active_; }
    void setActive(bool active);
    // Whether the pulse runs now (active, reduce motion off, the control on screen).
    bool running() const { return animation_.state() == QAbstractAnimation::Running; }
    QVariantAnimation* animation() { return &animation_; }
    Frame frame() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void follow();
    void restart();

    QPointer<QWidget> target_;
    Shape shape_;
    double spread_;
    bool active_ = false;
    QVariantAnimation animation_;
};

}  // namespace dorediz::views
