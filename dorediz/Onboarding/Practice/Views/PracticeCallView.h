#pragma once

// The practice call window: a mock Zoom meeting with Vuda's tile and the person's own camera
// tile, captions, the toolbar with its camera menu, the coach panel along the bottom and the
// place on the right where the real floating widget is docked. It draws what the practice
// call and the app model publish; its own state is whether the camera menu is open. Main
// thread only.

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QPixmap>
#include <QWidget>

#include <memory>
#include <vector>

#include "dorediz/Onboarding/Practice/Views/PracticeCallViewState.h"
#include "platform/runtime/Observable.h"

class QShortcut;

namespace dorediz::onboarding {
class OnboardingModel;
}
namespace dorediz::upkeep {
class PreviewEngine;
}
namespace dorediz::surfaces {
class FrameSurfaceView;
}

namespace dorediz::practice {

class PracticeVideoView;
class ScreenCornerView;

// The meeting's colours, after Zoom's.
struct Zoom {
    static QColor title() { return QColor::fromRgbF(0.17f, 0.17f, 0.17f); }
    static QColor stage() { return QColor::fromRgbF(0.08f, 0.08f, 0.08f); }
    static QColor tile() { return QColor::fromRgbF(0.15f, 0.15f, 0.15f); }
    static QColor bar() { return QColor::fromRgbF(0.12f, 0.12f, 0.12f); }
    static QColor speaker() { return QColor::fromRgbF(0.14f, 0.85f, 0.35f); }
    static QColor share() { return QColor::fromRgbF(0.13f, 0.76f, 0.36f); }
    static QColor end() { return QColor::fromRgbF(0.87f, 0.16f, 0.18f); }
    static QColor avatar() { return QColor::fromRgbF(0.25f, 0.42f, 0.85f); }
};

class PracticeCallView final : public QWidget {
  public:
    static constexpr int coachMinHeight = 138;
    static constexpr int meetingMaxWidth = 1240;
    static constexpr int titleHeight = 30;
    static constexpr int toolbarHeight = 58;

    // `preview`: the app's preview engine; none shows the person's tile without a picture.
    PracticeCallView(model::AppModel& model, onboarding::OnboardingModel& onboarding, PracticeCallModel& call,
                     upkeep::PreviewEngine* preview, QWidget* parent = nullptr);
    ~PracticeCallView() override;

    // Draws the models' state now, not on the next turn of the event loop.
    void refresh();
    // Ends every running fade at once.
    void settleMotion();
    PracticeCallInputs inputs() const;
    bool cameraMenuOpen() const { return cameraMenuOpen_; }

    // The parts, for the tests.
    QWidget* meeting() const { return meeting_; }
    QWidget* veil() const { return veil_; }
    double veilOpacity() const;
    QAbstractButton* videoTool() const { return videoTool_; }
    QWidget* cameraMenu() const { return menu_; }
    const std::vector<QAbstractButton*>& menuRows() const { return menuRows_; }
    QLabel* caption() const { return captionText_; }
    QLabel* youTag() const { return youTag_; }
    QLabel* youMessage() const { return youMessage_; }
    QLabel* avatarStatus() const { return avatarStatus_; }
    PracticeVideoView* video() const { return video_; }
    surfaces::FrameSurfaceView* surface() const { return surface_; }
    QWidget* coachPanel() const { return coach_; }
    QLabel* kicker() const { return kicker_; }
    QLabel* coachIcon() const { return icon_; }
    QLabel* coachText() const { return coachText_; }
    // The sentence leaving while a new one comes in; hidden once it has gone.
    QLabel* leavingCoachText() const { return coachOut_; }
    // Puts the running swap of the coach text at `ms` of its 250 ms; 0 to 1 through it.
    void stepCoachSwap(int ms);
    double coachSwapProgress() const;
    QLabel* heardLine() const { return heard_; }
    QAbstractButton* finishButton() const { return finish_; }
    QAbstractButton* skipButton() const { return skip_; }
    QWidget* arrow() const { return arrow_; }
    // The Skip row (and its arrow) fades in over this time with an ease-out when a wait begins.
    double skipRowOpacity() const;
    bool skipRowFading() const;
    int skipRowFadeMilliseconds() const;
    QWidget* widgetBox() const { return box_; }
    QLabel* widgetCaption() const { return boxCaption_; }
    ScreenCornerView* corner() const { return corner_; }
    // How many times the coach panel was washed and its line announced.
    int washes() const { return washes_; }
    double washOpacity() const;
    bool washing() const;
    const MeetingState& meetingState() const { return meetingState_; }
    const CoachState& coachState() const { return coachState_; }

    // The caption as shown: whole when it fits in two lines of `width`, else cut with an
    // ellipsis at the end of the second.
    static QString twoLines(const QString& text, const QFont& font, int width);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    struct Motion;
    void scheduleRefresh();
    void layoutAll();
    void layoutMeeting();
    void layoutCoach();
    // The panel's items within the first `w` of its width.
    void layoutCoach(int w);
    void setCameraMenuOpen(bool open);
    void rebuildMenu();
    void choose(const MenuItem& item);
    void applyMeeting(const MeetingState& state);
    void applyCoach(const CoachState& state);
    void applyWidgetPlace(const WidgetPlaceState& state);
    void fadeCoach();

    model::AppModel& model_;
    onboarding::OnboardingModel& onboarding_;
    PracticeCallModel& call_;
    upkeep::PreviewEngine* preview_;
    bool cameraMenuOpen_ = false;
    bool pending_ = false;
    bool refreshed_ = false;
    MeetingState meetingState_;
    CoachState coachState_;
    WidgetPlaceState placeState_;
    std::vector<MenuItem> menuItems_;
    int washes_ = 0;
    QPixmap shadow_;
    QSize shadowFor_;

    QWidget* meeting_ = nullptr;
    QWidget* vudaTile_ = nullptr;
    QWidget* youTile_ = nullptr;
    QWidget* avatar_ = nullptr;
    QLabel* avatarStatus_ = nullptr;
    PracticeVideoView* video_ = nullptr;
    surfaces::FrameSurfaceView* surface_ = nullptr;
    QLabel* youMessage_ = nullptr;
    QLabel* vudaTag_ = nullptr;
    QLabel* youTag_ = nullptr;
    QWidget* captionStrip_ = nullptr;
    QLabel* captionName_ = nullptr;
    QLabel* captionText_ = nullptr;
    QWidget* toolbar_ = nullptr;
    QAbstractButton* videoTool_ = nullptr;
    QWidget* veil_ = nullptr;
    QWidget* menu_ = nullptr;
    std::vector<QAbstractButton*> menuRows_;
    QWidget* youPulse_ = nullptr;
    QWidget* toolPulse_ = nullptr;

    QWidget* coach_ = nullptr;
    QLabel* icon_ = nullptr;
    QLabel* kicker_ = nullptr;
    QLabel* coachText_ = nullptr;
    QLabel* coachOut_ = nullptr;
    QLabel* heard_ = nullptr;
    QLabel* mic_ = nullptr;
    QAbstractButton* finish_ = nullptr;
    QAbstractButton* skip_ = nullptr;
    QWidget* arrow_ = nullptr;
    QWidget* wash_ = nullptr;
    QShortcut* returnKey_ = nullptr;
    QShortcut* enterKey_ = nullptr;

    QWidget* place_ = nullptr;
    QWidget* box_ = nullptr;
    QLabel* boxCaption_ = nullptr;
    ScreenCornerView* corner_ = nullptr;

    std::unique_ptr<Motion> motion_;
    std::vector<platform::Subscription> watching_;
};

}  // namespace dorediz::practice
