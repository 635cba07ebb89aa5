#pragma once

#include <optional>

#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

namespace dorediz::views {

// The agent's 8 px status dot. Idle is dim grey, the other modes brand green; pending sends
// a ring out from the dot's edge every 2.2 s, thinking breathes its opacity over 1.6 s. With
// reduce motion both stay still. The widget leaves room around the dot for the ring.
// Hidden from accessibility: the text beside it says what it shows.
class AgentDot final : public QWidget {
    Q_OBJECT
  public:
    enum class Mode { idle, listening, thinking, pending };
    static constexpr int diameter = 8;
    static constexpr double ringScale = 2.2;

    // What is drawn now: the dot's colour and opacity, and the pending ring (opacity 0 when
    // there is none).
    struct Frame {
        QColor colour;
        double dotOpacity = 1;
        double ringOpacity = 0;
        double ringScale = 1;
    };
    // The frame for a mode, `progress` being the running animation's value (none while still).
    static Frame frameFor(Mode mode, bool increaseContrast, std::optional<double> progress);

    explicit AgentDot(Mode mode, QWidget* parent = nullptr);

    Mode mode() const { return mode_; }
    void setMode(Mode mode);
    // The running animation (ring or breathing), none while still.
    const QVariantAnimation* animation() const;
    QVariantAnimation* animation();
    Frame frame() const;

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void restart();

    Mode mode_;
    QVariantAnimation pulse_;
    QVariantAnimation breathe_;
};

}  // namespace dorediz::views
