#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace dorediz::settings {

// The small busy spinner beside a "Checking…" line: a 16-px ring turning once a second while
// it is on screen (a hidden one wakes nothing); still under reduce motion.
class SettingsSpinner final : public QWidget {
  public:
    explicit SettingsSpinner(QColor colour, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    QColor colour_;
    double angle_ = 0;
    QVariantAnimation* turn_ = nullptr;
};

}  // namespace dorediz::settings
