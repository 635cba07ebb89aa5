#pragma once

#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QPropertyAnimation>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "dorediz/Account/AuthSession.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Onboarding/OnboardingModel.h"
#include "dorediz/Onboarding/Views/TourState.h"

class QLabel;

namespace dorediz::surfaces {
class FrameSurfaceView;
}
namespace dorediz::upkeep {
class PreviewEngine;
}
namespace dorediz::views {
class TileBadge;
}

namespace dorediz::onboarding {

class OnboardingHeader;

// The stage of the tour's frame: the user's own picture as a call sees it, in the largest
// 16:9 box that fits, or a card that says why it cannot show yet.
class TourStage final : public QWidget {
  public:
    TourStage(model::AppModel& model, OnboardingModel& onboarding, QWidget* parent = nullptr);
    ~TourStage() override;

    StageSurface surface() const;
    QRect surfaceRect() const { return box_; }
    QWidget* card() const { return card_; }
    QLabel* cardTitle() const { return cardTitle_; }
    QLabel* cardLine() const { return cardLine_; }
    surfaces::FrameSurfaceView* picture() const { return picture_; }
    views::TileBadge* badge() const { return badge_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void refresh();
    void place();

    model::AppModel& model_;
    OnboardingModel& onboarding_;
    upkeep::PreviewEngine* preview_;
    QWidget* card_;
    QLabel* cardTitle_;
    QLabel* cardLine_;
    surfaces::FrameSurfaceView* picture_;
    views::TileBadge* badge_;
    QRect box_;
    double aspect_ = 16.0 / 9.0;
    bool badgeAtBottom_ = false;
    std::vector<model::Subscription> watching_;
};

// The main window while the signed-in user is on the tour: the header over the stage's content
// (the practice call, the prepare-call flow, or the frame of the stage and a 480-wide side
// panel with the step at hand). A new content fades in over 0.22 s (at once under reduce
// motion). Each time it is shown it resumes the tour.
class OnboardingView final : public QWidget {
  public:
    static constexpr int sidePanelWidth = 480;
    static constexpr int fadeMilliseconds = 220;

    // The pages of steps built elsewhere; each default is a stand-in until its view lands.
    struct Parts {
        std::function<QWidget*(model::AppModel&, OnboardingModel&)> checklist;
        std::function<QWidget*(model::AppModel&, OnboardingModel&, practice::PracticeCallModel&)> practiceCall;
        // None: the prepare-call flow in its tour form.
        std::function<QWidget*(model::AppModel&, OnboardingModel&)> prepareCall;
        std::function<void(QWidget& bar)> titleBar;
        std::function<bool()> internal;
    };

    OnboardingView(model::AppModel& model, OnboardingModel& onboarding, account::DoredizUser user, Parts parts = {},
                   QWidget* parent = nullptr);
    ~OnboardingView() override;

    OnboardingHeader& header() const { return *header_; }
    QWidget* content() const { return content_; }
    // The stage and the side panel's page while the frame shows; none otherwise.
    TourStage* stage() const { return stage_; }
    QWidget* sidePanel() const { return panel_; }
    QWidget* divider() const { return divider_; }
    QPropertyAnimation* fade() const { return fade_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    struct Shown {
        StageContent content;
        SidePanel panel;
        practice::PracticeCallModel* call;
        bool operator==(const Shown&) const = default;
    };
    Shown wanted() const;
    void refresh();
    QWidget* makeContent(const Shown& shown);

    model::AppModel& model_;
    OnboardingModel& onboarding_;
    account::DoredizUser user_;
    Parts parts_;
    OnboardingHeader* header_;
    QWidget* content_ = nullptr;
    TourStage* stage_ = nullptr;
    QWidget* panel_ = nullptr;
    QWidget* divider_ = nullptr;
    QPointer<QPropertyAnimation> fade_;
    std::optional<Shown> shown_;
    std::vector<model::Subscription> watching_;
};

}  // namespace dorediz::onboarding
