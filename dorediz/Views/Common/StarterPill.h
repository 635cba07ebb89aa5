#pragma once

#include <QAbstractButton>
#include <QColor>

#include <functional>

class QShortcut;

namespace dorediz::views {

class Hover;
class SoftPulse;

// The onboarding's pill that sends a prepared ask: a brand dot, the text and an arrow disc on
// a 30-high capsule. A ringed pill is its window's default action (Return presses it) and
// carries a soft pulse; the others have no shortcut.
class StarterPill final : public QAbstractButton {
  public:
    static constexpr int capsuleHeight = 30;
    struct Look {
        QColor fill;
        QColor border;
        QColor disc;
        QColor arrow;
        QString tip;
    };
    static Look lookFor(bool hovered, bool ringed);

    StarterPill(const QString& text, bool ringed, std::function<void()> action, QWidget* parent = nullptr);

    bool ringed() const { return ringed_; }
    bool hovering() const;
    SoftPulse* pulse() const { return pulse_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

  private:
    bool ringed_;
    Hover* hover_;
    SoftPulse* pulse_ = nullptr;
    QShortcut* returnKey_ = nullptr;
    QShortcut* enterKey_ = nullptr;
};

}  // namespace dorediz::views
