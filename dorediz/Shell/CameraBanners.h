#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <vector>

#include "dorediz/Model/AppModel.h"
#include "dorediz/Shell/CameraBannerState.h"

namespace dorediz::upkeep {
class SystemExtensionManager;
}

namespace dorediz::shell {

// One banner: a headline and a detail on the left, the actions on the right, at least 44 high
// on the raised colour; it drags the window like a title bar.
class BannerView final : public QWidget {
  public:
    BannerView(const Banner& banner, std::function<void(BannerAction::Kind)> act, QWidget* parent = nullptr);
    const Banner& banner() const { return banner_; }
    // The button of `kind`, when the banner shows one.
    QAbstractButton* button(BannerAction::Kind kind) const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Banner banner_;
};

// The banners above every page: the camera service's (waiting to be added, failed, or the app
// not installed) and, under it, the cues-stopped one with the diagnostics upload and a restart.
// Each goes as soon as its condition ends. Main thread only.
class CameraBanners final : public QWidget {
  public:
    struct Environment {
        // Where the app runs from, read each time the banner is made; default InstallPlace::current.
        std::function<upkeep::InstallLocation()> location;
        // Shows the install tree in the file manager; default InstallPlace::reveal of revealTarget().
        std::function<void()> reveal;
    };

    // `manager` none: no camera service banner.
    CameraBanners(model::AppModel& model, upkeep::SystemExtensionManager* manager, Environment environment = {},
                  QWidget* parent = nullptr);
    ~CameraBanners() override;

    // The banners on screen, top first.
    const std::vector<BannerView*>& banners() const { return views_; }

  private:
    void rebuild();
    void act(BannerAction::Kind kind);

    model::AppModel& model_;
    upkeep::SystemExtensionManager* manager_;
    Environment environment_;
    std::vector<Banner> shown_;
    std::vector<BannerView*> views_;
    std::vector<model::Subscription> subscriptions_;
};

}  // namespace dorediz::shell
