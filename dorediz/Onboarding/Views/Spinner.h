#pragma once

#include <QWidget>

class QVariantAnimation;

namespace dorediz::onboarding {

// A small indeterminate progress indicator: a turning arc over a faint ring, still under
// reduce motion.
class Spinner final : public QWidget {
  public:
    explicit Spinner(QWidget* parent = nullptr);

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    QVariantAnimation* turn_;
    double angle_ = 0;
};

}  // namespace dorediz::onboarding
