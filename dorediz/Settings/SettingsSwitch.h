#pragma once

#include "dorediz/Views/Common/SwitchToggle.h"

namespace dorediz::settings {

// The small switch of the settings rows: the shared switch at 32 × 18, with the settings
// hairline. It shows the value its owner sets and never moves by itself: a click or Space asks
// for the other position through `flipped`, and the owner sets the switch from what the
// setting then holds, so a refused change springs back.
class SettingsSwitch final : public views::SwitchToggle {
    Q_OBJECT
  public:
    static constexpr int width = 32;
    static constexpr int height = 18;

    // `accessibleName` stands for the hidden label.
    explicit SettingsSwitch(const QString& accessibleName, QWidget* parent = nullptr);

    bool isOn() const { return value(); }
    void setOn(bool on) { setValue(on); }

    QSize sizeHint() const override { return {width, height}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

  Q_SIGNALS:
    void flipped(bool wanted);
};

}  // namespace dorediz::settings
