#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dorediz/Model/AppModel.h"
#include "dorediz/Stage/StageSelection.h"
#include "dorediz/Studio/StudioState.h"

class QLabel;
class QToolButton;
class QVariantAnimation;

namespace dorediz::calls {
class NextCallModel;
}
namespace dorediz::camera {
class CameraReopen;
}
namespace dorediz::conversation {
class ConversationView;
}
namespace dorediz::library {
class Filmstrip;
}
namespace dorediz::overlayview {
class OverlayCanvasModel;
class OverlayInteractionView;
class StageInput;
}
namespace dorediz::session {
class AgentSession;
class SessionStageAgent;
}
namespace dorediz::stage {
class StageSelectionOverlay;
}
namespace dorediz::support {
class FeedbackModel;
}
namespace dorediz::surfaces {
class FrameSurfaceView;
}
namespace dorediz::upkeep {
class PreviewEngine;
}
namespace dorediz::views {
class SwitchToggle;
}

namespace dorediz::views {
class TileBadge;
}

namespace dorediz::studio {

class StagePlaceholder;
class StageArea;

// The Studio page: the cue library, the stage with the camera picture (the app's preview, or
// the live cue canvas while a call uses the camera), the conversation and the call bar. It
// owns the canvas model and the stage selection and keeps no other state: every value it
// shows comes from StudioState over the models. Main thread only.
class ContentView final : public QWidget {
  public:
    struct Environment {
        // Makes a strip behave as the window's title bar; none: plain strips.
        std::function<void(QWidget&)> titleBar;
        // Opens the desktop's camera privacy settings; default GNOME Settings' camera panel
        // when it is on PATH, else nothing.
        std::function<void()> openPrivacySettings;
        // The locale of the reopen list's conjunction; none: the default locale.
        std::optional<std::string> listLocale;
        // The canvas model's frame channel and clock; default the control folder's.
        std::optional<std::filesystem::path> canvasURL;
        platform::Clock* canvasClock = nullptr;
        // Times the stage's notice spring; default the system clock.
        platform::Clock* motionClock = nullptr;
    };

    explicit ContentView(model::AppModel& model, QWidget* parent = nullptr);
    ContentView(model::AppModel& model, Environment environment, QWidget* parent = nullptr);
    ~ContentView() override;

    const StudioState& state() const { return state_; }
    StudioState::Inputs inputs() const;
    overlayview::OverlayCanvasModel& canvas() const { return *canvas_; }
    model::StageSelection* selection() const { return selection_.get(); }

    // The parts, for tests and the screen's hosts.
    QWidget* libraryColumn() const { return libraryFrame_; }
    QWidget* conversationColumn() const { return conversationFrame_; }
    QWidget* libraryDivider() const { return libraryDivider_; }
    QWidget* conversationDivider() const { return conversationDivider_; }
    QWidget* stageTools() const { return tools_; }
    QWidget* filmstripArea() const { return filmstripArea_; }
    library::Filmstrip* filmstrip() const { return filmstrip_; }
    conversation::ConversationView* conversation() const { return conversation_; }
    surfaces::FrameSurfaceView* surface() const;
    overlayview::OverlayInteractionView* interaction() const;
    stage::StageSelectionOverlay* selectionOverlay() const;
    StagePlaceholder* placeholder() const;
    QWidget* drawToolbar() const;
    QWidget* changeNotice() const;
    QWidget* stagePill() const;
    // The line naming the cues the overlay left off the camera.
    QLabel* setAsideNote() const;
    views::TileBadge* testPatternBadge() const;
    // The stage box inside the stage area, in the area's coordinates.
    QRect stageBox() const;
    QLabel* stageLabel() const { return stageLabel_; }
    QToolButton* clearDrawingButton() const { return clearDrawing_; }
    QToolButton* cameraMenu() const { return cameraMenu_; }
    QToolButton* drawButton() const { return draw_; }
    QToolButton* stripButton() const { return strip_; }
    QToolButton* reopenButton() const { return reopen_; }
    QWidget* statusDot() const { return dot_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* accountLabel() const { return account_; }
    QLabel* listeningLabel() const { return listeningNote_; }
    views::SwitchToggle* cuesSwitch() const { return cuesSwitch_; }
    QToolButton* widgetButton() const { return widget_; }
    QVariantAnimation& columnAnimation() const { return *columns_; }

    // Reads the models again and shows what they say now.
    void refresh();

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    QWidget* buildStageStrip();
    QWidget* buildStageTools();
    QWidget* buildCallBar();
    void applyColumns(bool animate);
    void applyStage();
    void applyStrips();
    void applyFilmstrip();
    void rebuildCameraMenu();
    void cameraActivityChanged(bool active);

    model::AppModel& model_;
    Environment environment_;
    session::AgentSession* agent_;
    upkeep::PreviewEngine* preview_;
    camera::CameraReopen* reopenModel_;
    calls::NextCallModel* next_;
    support::FeedbackModel* feedback_;
    std::unique_ptr<overlayview::OverlayCanvasModel> canvas_;
    std::unique_ptr<session::SessionStageAgent> stageAgent_;
    std::unique_ptr<model::StageSelection> selection_;
    std::shared_ptr<overlayview::StageInput> stageInput_;
    StudioState state_;
    bool drawingShown_ = false;
    std::optional<std::string> filmstripDeck_;
    std::vector<StudioState::PickerItem> shownCameraItems_;
    std::string shownCameraValue_;

    QWidget* libraryFrame_ = nullptr;
    QWidget* libraryDivider_ = nullptr;
    QWidget* conversationFrame_ = nullptr;
    QWidget* conversationDivider_ = nullptr;
    conversation::ConversationView* conversation_ = nullptr;
    StageArea* stage_ = nullptr;
    QWidget* tools_ = nullptr;
    QWidget* filmstripDivider_ = nullptr;
    QWidget* filmstripArea_ = nullptr;
    library::Filmstrip* filmstrip_ = nullptr;
    QLabel* stageLabel_ = nullptr;
    QToolButton* clearDrawing_ = nullptr;
    QToolButton* cameraMenu_ = nullptr;
    QToolButton* draw_ = nullptr;
    QToolButton* strip_ = nullptr;
    QToolButton* reopen_ = nullptr;
    QWidget* dot_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* account_ = nullptr;
    QLabel* listeningNote_ = nullptr;
    views::SwitchToggle* cuesSwitch_ = nullptr;
    QToolButton* widget_ = nullptr;
    QVariantAnimation* columns_ = nullptr;
    int libraryFrom_ = StudioState::libraryWidth;
    int conversationFrom_ = StudioState::conversationWidth;
    std::vector<model::Subscription> subscriptions_;
};

}  // namespace dorediz::studio
