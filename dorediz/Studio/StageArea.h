#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dorediz/Studio/StudioState.h"
#include "platform/runtime/Lifetime.h"
#include "platform/system/Clock.h"

class QLabel;
class QPushButton;

namespace dorediz::changes {
class ChangeNoticeView;
}
namespace dorediz::model {
class Drawing;
class StageSelection;
class StageAgent;
}
namespace dorediz::overlayview {
class OverlayInteractionView;
class StageInput;
}
namespace dorediz::session {
class AgentSession;
}
namespace dorediz::stage {
class StageSelectionOverlay;
}
namespace dorediz::surfaces {
class FrameDisplay;
class FrameSurfaceView;
}

namespace dorediz::views {
class TileBadge;
}

namespace dorediz::studio {

// The card the stage shows without a picture: a title, a detail and, where the person can act,
// "Turn preview on" or "Open Privacy Settings", on a rounded bar-coloured fill.
class StagePlaceholder final : public QWidget {
  public:
    explicit StagePlaceholder(QWidget* parent = nullptr);

    void setWords(const StudioState::Placeholder& words);
    QLabel* title() const { return title_; }
    QLabel* detail() const { return detail_; }
    QPushButton* turnPreviewOn() const { return turnOn_; }
    QPushButton* openPrivacySettings() const { return privacy_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QLabel* title_;
    QLabel* detail_;
    QPushButton* turnOn_;
    QPushButton* privacy_;
};

// The stage: the well, the 16:9 box inset 24, 8, 24, 12, and in it the frame surface with the
// interaction layer and the selection's marks, or the placeholder; the draw toolbar or the
// change notice sit 24 above the box's bottom edge.
class StageArea final : public QWidget {
  public:
    static constexpr int sideInset = 24;
    static constexpr int topInset = 8;
    static constexpr int bottomInset = 12;
    static constexpr int bottomGap = 24;
    static constexpr int pillGap = 24;
    static constexpr qreal radius = 12;
    // The notice springs to its new place and width whenever another notice shows.
    static constexpr double noticeResponse = 0.25;
    static constexpr platform::Clock::Duration springFrame = std::chrono::milliseconds(16);

    // `selection` and `agent` may be absent (no marks then); `notice` is placed but not owned.
    // `clock` times the notice's spring (default the system clock).
    StageArea(model::Drawing& drawing, model::StageSelection* selection, model::StageAgent* agent,
              changes::ChangeNoticeView* notice, platform::Clock* clock = nullptr, QWidget* parent = nullptr);
    ~StageArea() override;

    // Shows the state; `display` is the frame source of the stage's surface (none: none).
    void apply(const StudioState& state, surfaces::FrameDisplay* display, std::weak_ptr<overlayview::StageInput> input);

    QRect box() const { return box_; }
    surfaces::FrameSurfaceView* surface() const { return surface_; }
    overlayview::OverlayInteractionView* interaction() const { return interaction_; }
    stage::StageSelectionOverlay* overlay() const { return overlay_; }
    StagePlaceholder* placeholder() const { return placeholder_; }
    QWidget* drawToolbar() const { return toolbar_; }
    QWidget* notice() const;
    // Called once the notice has taken the session's news: a new notice id starts the spring
    // (none under reduce motion); the same one is placed at once.
    void noticeChanged();
    bool noticeSpringing() const { return spring_.has_value(); }
    // Where the notice rests once settled.
    QRect noticeTarget() const;
    // The next-call pill at the top, not owned; shown unless drawing.
    void setPill(QWidget* pill);
    QWidget* pill() const { return pill_; }
    // The line naming the cues the overlay left off the camera, at the box's top.
    QLabel* setAsideNote() const { return setAsideNote_; }
    // The badge saying the picture is the test pattern, in a corner clear of the cards on
    // camera (boxes on the 1920 × 1080 canvas) and of the stage's own notes.
    views::TileBadge* testPatternBadge() const { return testPatternBadge_; }
    void setCardsOnCamera(std::vector<QRect> cards);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    struct Spring {
        QRect from;
        platform::Clock::TimePoint start;
        double seconds = 0;
    };

    void place();
    void tick();
    void scheduleTick();

    surfaces::FrameSurfaceView* surface_;
    overlayview::OverlayInteractionView* interaction_;
    stage::StageSelectionOverlay* overlay_ = nullptr;
    StagePlaceholder* placeholder_;
    QWidget* toolbar_;
    changes::ChangeNoticeView* notice_;
    platform::Clock& clock_;
    std::optional<std::string> noticeID_;
    std::optional<Spring> spring_;
    platform::Clock::TimerId tick_ = 0;
    platform::Lifetime lifetime_;
    QLabel* setAsideNote_;
    views::TileBadge* testPatternBadge_;
    std::vector<QRect> cards_;
    QWidget* pillHolder_ = nullptr;
    QWidget* pill_ = nullptr;
    QRect box_;
    bool backing_ = false;
    std::optional<StudioState::Size> frame_;
};

}  // namespace dorediz::studio
