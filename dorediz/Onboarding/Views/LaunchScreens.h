#pragma once

#include <QWidget>

#include <functional>

#include "dorediz/Upkeep/InstallLocation.h"

namespace dorediz::views {
class BrandButton;
}

namespace dorediz::onboarding {

// While the stored sign-in is restored: the app icon 72 × 72 over a small spinner, centred,
// no text.
class SplashView final : public QWidget {
  public:
    explicit SplashView(QWidget* parent = nullptr);
};

// The app runs from a place the camera service cannot be added from: what to do about it, and
// a button that shows the install tree in the file manager. No quit button: the app quits as
// ever.
class InstallScreen final : public QWidget {
  public:
    static constexpr int maximumWidth = 520;
    static constexpr int padding = 48;

    // `reveal` shows the tree; default the file manager over InstallPlace::revealTarget().
    explicit InstallScreen(upkeep::InstallLocation location, std::function<void()> reveal = {},
                           QWidget* parent = nullptr);

    views::BrandButton& button() const { return *button_; }

  private:
    views::BrandButton* button_;
};

}  // namespace dorediz::onboarding
