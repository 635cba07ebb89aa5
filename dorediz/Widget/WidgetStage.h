#pragma once

// The unfolded widget's stage thumbnail: the overlay as rendered for the camera (never the
// camera picture) on a dark back, with the interaction layer over it while a frame is shown,
// "Nothing on screen" while none is, or "Cues hidden" with "Show cues" while cues are off;
// the change notice at the bottom (outside practice calls) and the suggestion chip at the top,
// each springing to its place when it changes (not under reduce motion). Main thread only.

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "dorediz/Model/AppModel.h"
#include "dorediz/Model/Observable.h"
#include "dorediz/OverlayView/OverlayCanvasModel.h"
#include "dorediz/OverlayView/OverlayInteractionView.h"
#include "dorediz/Session/AgentSession.h"

class QAbstractButton;
class QLabel;

namespace dorediz::changes {
class ChangeNoticeView;
}
namespace dorediz::surfaces {
class FrameSurfaceView;
}

namespace dorediz::widget {

class SuggestionChipView;

class WidgetStage final : public QWidget {
  public:
    static constexpr int overlayPadding = 8;
    static constexpr double springResponse = 0.25;

    WidgetStage(model::AppModel& model, session::AgentSession& agent, overlayview::OverlayCanvasModel& canvas,
                overlayview::OverlayInteractionView::Environment interaction, QWidget* parent = nullptr);
    ~WidgetStage() override;

    surfaces::FrameSurfaceView* surface() const { return surface_; }
    overlayview::OverlayInteractionView* interaction() const { return interaction_; }
    QLabel* nothingLabel() const { return nothing_; }
    QWidget* hiddenBox() const { return hidden_; }
    QAbstractButton* showCuesButton() const { return showCues_; }
    changes::ChangeNoticeView* notice() const { return notice_; }
    SuggestionChipView* suggestion() const { return suggestion_; }
    // The running spring of the notice or the suggestion, none once settled.
    const QVariantAnimation* noticeSpring() const { return noticeSpring_.data(); }
    const QVariantAnimation* suggestionSpring() const { return suggestionSpring_.data(); }
    // The surface's opacity: 1 with a frame, 0 without.
    double surfaceOpacity() const;

    // "Show cues": turns cues on and saves, only while they are still off.
    void showCues();
    void setPractice(bool practice);

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void refresh();
    void place();
    QRect noticeRect() const;
    QRect suggestionRect() const;
    // Springs `item` from `from` to its place; none under reduce motion.
    void spring(QWidget* item, QRect from, QRect to, QPointer<QVariantAnimation>& slot);

    model::AppModel& model_;
    session::AgentSession& agent_;
    overlayview::OverlayCanvasModel& canvas_;
    surfaces::FrameSurfaceView* surface_;
    overlayview::OverlayInteractionView* interaction_;
    QLabel* nothing_;
    QWidget* hidden_;
    QAbstractButton* showCues_;
    changes::ChangeNoticeView* notice_;
    SuggestionChipView* suggestion_;
    QWidget* border_;
    bool practice_ = false;
    std::optional<std::string> noticeID_;
    std::optional<std::string> suggestionID_;
    QPointer<QVariantAnimation> noticeSpring_;
    QPointer<QVariantAnimation> suggestionSpring_;
    std::vector<model::Subscription> watching_;
};

}  // namespace dorediz::widget
