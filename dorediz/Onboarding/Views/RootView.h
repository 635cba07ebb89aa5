#pragma once

#include <QStackedWidget>

#include <functional>
#include <optional>
#include <vector>

#include "dorediz/Model/AppModel.h"
#include "dorediz/Onboarding/OnboardingModel.h"
#include "dorediz/Onboarding/Views/FirstRunState.h"
#include "dorediz/Onboarding/Views/OnboardingView.h"
#include "dorediz/Onboarding/Views/SignInView.h"

namespace dorediz::onboarding {

// The main window's content: on every published change of the account or the tour's stage it
// picks again, with the install place read afresh, among the install screen, the splash, the
// sign-in screen, the tour and the main window shell. A page is made when it is picked and
// dropped when another is; no transition. Main thread only.
class RootView final : public QStackedWidget {
  public:
    struct Parts {
        // Where the app runs from; default InstallPlace::current().
        std::function<upkeep::InstallLocation()> installLocation;
        // The install screen's button; default the file manager.
        std::function<void()> reveal;
        // The main window shell once the tour is done; default an empty page.
        std::function<QWidget*()> shell;
        OnboardingView::Parts onboarding;
        std::optional<SignInView::Links> links;
    };

    RootView(model::AppModel& model, OnboardingModel& onboarding, Parts parts = {}, QWidget* parent = nullptr);
    ~RootView() override;

    // Picks the page again; nothing changes while the same one stays right.
    void evaluate();
    RootPage page() const { return page_; }
    QWidget* pageWidget() const { return currentWidget(); }

    // The app's dark look on the Fusion style, for every window.
    static void useDarkScheme();

  private:
    QWidget* make(RootPage page, upkeep::InstallLocation location);

    model::AppModel& model_;
    OnboardingModel& onboarding_;
    Parts parts_;
    RootPage page_ = RootPage::splash;
    std::optional<upkeep::InstallLocation> location_;
    std::optional<std::string> userID_;
    bool made_ = false;
    std::vector<model::Subscription> watching_;
};

}  // namespace dorediz::onboarding
