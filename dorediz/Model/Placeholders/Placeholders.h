#pragma once

// Do-nothing parts for services whose subsystems are not built yet. Each answers "nothing
// there" and names, through placeholderFor(), the subsystem that replaces it.

#include "dorediz/Model/Services.h"
#include "platform/system/Defaults.h"

namespace dorediz::model {

template <int Subsystem, typename Service>
class PlaceholderOf : public Service {
  public:
    std::optional<int> placeholderFor() const override { return Subsystem; }
};

// The tour's stage as the tour stored it under "onboarding.stage" ("call" is an older name of
// done); the tour itself never moves it.
class PlaceholderOnboarding final : public PlaceholderOf<31, Onboarding> {
  public:
    explicit PlaceholderOnboarding(const platform::Defaults* defaults = nullptr);
    void tick(const std::string&, const std::string&) override {}
    std::optional<bool> listeningChoice() const override { return std::nullopt; }
    OnboardingStage stage() const override { return stage_; }

  private:
    OnboardingStage stage_ = OnboardingStage::setup;
};

class PlaceholderOpenAtLogin final : public PlaceholderOf<31, OpenAtLogin> {};

class PlaceholderWidgetView final : public PlaceholderOf<27, WidgetView> {};

// Importing needs the camera pane's picture reader: refused until it lands.
class PlaceholderBackgroundPictures final : public PlaceholderOf<22, BackgroundPictures> {
  public:
    std::string importPicture(const std::filesystem::path&, const std::filesystem::path&) override;
};

}  // namespace dorediz::model
