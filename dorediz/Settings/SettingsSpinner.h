#pragma once

#include <QColor>
#include <QWidget>

namespace dorediz::settings {

// The small busy spinner beside a "Checking…" line: a 16-px ring turning once a second; still
// under reduce motion.
class SettingsSpinner final : public QWidget {
  public:
    explicit SettingsSpinner(QColor colour, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor colour_;
    double angle_ = 0;
};

}  // namespace dorediz::settings
