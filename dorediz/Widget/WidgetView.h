#pragma once

// The floating call widget's whole content: the folded pill row, or the unfolded panel with
// its header, the call offer, the live stage thumbnail, the cue row or the deck controls, the
// footer and (outside practice calls) the conversation tail and the composer. The panel host
// around it adds the 24 px margin, reports the size and moves the panel by drags.
//
// The view owns its overlay canvas: the canvas is active exactly while the widget is unfolded,
// so the folded pill polls no frames. Always dark; main thread only.

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

#include "dorediz/Model/AppModel.h"
#include "dorediz/Model/Observable.h"
#include "dorediz/OverlayView/OverlayCanvasModel.h"
#include "dorediz/OverlayView/OverlayInteractionView.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Session/SessionStageAgent.h"
#include "dorediz/Views/ComposerTextView.h"
#include "dorediz/Widget/WidgetStageSize.h"

class QAbstractButton;
class QLabel;

namespace dorediz::changes {
class ChangeNoticeView;
}
namespace dorediz::settings {
class RecordingSign;
}
namespace dorediz::surfaces {
class FloatingPanelController;
class FrameSurfaceView;
}  // namespace dorediz::surfaces
namespace dorediz::views {
class ListenSwitch;
class SwitchToggle;
class WidgetStatusLine;
}  // namespace dorediz::views

namespace dorediz::widget {

class CallOfferView;
class DeckControls;
class PillRow;
class SuggestionChipView;
class WidgetConversationTail;
class WidgetComposer;
class WidgetCueRow;
class WidgetStage;

class WidgetView final : public QWidget {
  public:
    static constexpr int panelWidth = WidgetStageSize::panelWidth;
    static constexpr int panelRadius = 16;
    static constexpr int headerHeight = 40;
    static constexpr int padding = 12;
    static constexpr int stageWidth = WidgetStageSize::width;
    static constexpr int stageHeight = WidgetStageSize::height;
    static constexpr int stageRadius = WidgetStageSize::radius;
    static constexpr int cueRowHeight = 32;
    static constexpr double shadowOpacity = 0.45;
    static constexpr int shadowRadius = 20;
    static constexpr int shadowOffset = 12;

    struct Environment {
        overlayview::OverlayCanvasModel::Environment canvas;
        overlayview::OverlayInteractionView::Environment interaction;
        // Whether this app's own window had the keyboard before the panel took it; none asks
        // the desktop's active window.
        std::function<bool()> appInFront;
    };

    WidgetView(model::AppModel& model, surfaces::FloatingPanelController& controller, QWidget* parent = nullptr);
    WidgetView(model::AppModel& model, surfaces::FloatingPanelController& controller, Environment environment,
               QWidget* parent = nullptr);
    ~WidgetView() override;

    // The app's agent session behind the model (the widget needs the real one).
    static session::AgentSession& sessionOf(model::AppModel& model);
    // The thumbnail's aspect: 16/9 without a frame, else width over height (a height of 1 or
    // less counts as 1).
    static double stageAspect(const std::optional<QSizeF>& frameSize) { return WidgetStageSize::aspect(frameSize); }
    // The panel's fill: opaque `Theme::bar` with reduce transparency or more contrast, else
    // the translucent dark material (no blur behind a window on X11).
    static QColor panelFill(bool reduceTransparency, bool increaseContrast);

    overlayview::OverlayCanvasModel& canvas() { return *canvas_; }
    PillRow* pillRow() const { return pillRow_; }
    QWidget* panel() const { return panel_; }
    bool folded() const { return folded_; }
    int focusRequest() const { return composerState_.focusRequest(); }
    views::ComposerState& composerState() { return composerState_; }

    // The panel's parts, for tests and the program's checks.
    views::WidgetStatusLine* status() const { return status_; }
    QAbstractButton* openAppButton() const { return openApp_; }
    QAbstractButton* collapseButton() const { return collapse_; }
    WidgetStage* stage() const { return stage_; }
    WidgetCueRow* cueRow() const { return cueRow_; }
    DeckControls* deckControls() const { return deck_; }
    views::SwitchToggle* cuesSwitch() const { return cuesSwitch_; }
    QLabel* cuesSwitchLabel() const { return cuesLabel_; }
    views::ListenSwitch* listenSwitch() const { return listen_; }
    QWidget* divider() const { return divider_; }
    WidgetConversationTail* tail() const { return tail_; }
    WidgetComposer* composer() const { return composer_; }
    QWidget* composerBlock() const { return composerBlock_; }

    // The header's Collapse: folds a showing, unfolded widget; otherwise nothing.
    void collapse();
    // The composer's Escape: the panel drops its focus and, when another application had
    // the keyboard, gives it back.
    void escape();

    QSize sizeHint() const override;

  protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void build();
    QWidget* buildHeader();
    QWidget* buildFooter();
    void foldStep(bool folded);
    void keyboardHandOff();
    void refreshDeck();
    void refreshPractice();
    void refreshAttention();
    void refreshLook();

    model::AppModel& model_;
    surfaces::FloatingPanelController& controller_;
    Environment environment_;
    session::AgentSession& agent_;
    session::SessionStageAgent stageAgent_;
    std::unique_ptr<overlayview::OverlayCanvasModel> canvas_;
    views::ComposerState composerState_;
    bool folded_ = true;

    PillRow* pillRow_ = nullptr;
    QWidget* panel_ = nullptr;
    views::WidgetStatusLine* status_ = nullptr;
    settings::RecordingSign* recording_ = nullptr;
    QAbstractButton* openApp_ = nullptr;
    QAbstractButton* collapse_ = nullptr;
    CallOfferView* offer_ = nullptr;
    WidgetStage* stage_ = nullptr;
    QWidget* deckSlot_ = nullptr;
    WidgetCueRow* cueRow_ = nullptr;
    DeckControls* deck_ = nullptr;
    std::optional<std::string> deckShown_;
    views::SwitchToggle* cuesSwitch_ = nullptr;
    QLabel* cuesLabel_ = nullptr;
    views::ListenSwitch* listen_ = nullptr;
    QWidget* divider_ = nullptr;
    WidgetConversationTail* tail_ = nullptr;
    WidgetComposer* composer_ = nullptr;
    QWidget* composerBlock_ = nullptr;
    QPointer<QWidget> shadow_;  // in the host, behind the view
    std::vector<model::Subscription> watching_;
};

}  // namespace dorediz::widget
