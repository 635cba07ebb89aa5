#pragma once

#include <QMenu>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "DoredizCore/Channels/OverlayFrameReader.h"
#include "DoredizCore/Channels/OverlayInputEvent.h"
#include "DoredizCore/Channels/OverlayInputWriter.h"
#include "dorediz/Model/Services.h"
#include "dorediz/OverlayView/StageInput.h"
#include "platform/system/Clock.h"


namespace dorediz::overlayview {

// A transparent view laid over a surface of the overlay canvas that makes the live page work as
// if it lay under the pointer: pointer, button and wheel input over the canvas goes to the page
// through the input ring, presses on a cue card also drive the stage selection, and while
// drawing presses become strokes. Whether a point is on something the page painted is read from
// the newest frame's pixels, so clicks on empty canvas fall through to the app (deselecting, or
// moving the floating panel). Coordinates run y down, like the page's. Main thread only.
class OverlayInteractionView : public QWidget {
  public:
    using Modifiers = core::OverlayInputEvent::Modifiers;
    static constexpr qreal dragThreshold = 3;
    static constexpr double wheelLineStep = 40;
    static constexpr int alphaThreshold = 10;

    struct Environment {
        std::optional<std::filesystem::path> frameURL;  // default the control folder's "overlay.frame"
        // The input ring's writer, or none; default OverlayInputBridge::writer().
        std::function<core::OverlayInputWriter*()> writer;
        const platform::Clock* clock = nullptr;  // the events' wall-clock stamps; default the system's
    };

    // `floatingPanel` and `drawing` hold for the view's life.
    OverlayInteractionView(bool floatingPanel, model::Drawing* drawing, QWidget* parent = nullptr);
    OverlayInteractionView(bool floatingPanel, model::Drawing* drawing, QWidget* parent, Environment environment);
    ~OverlayInteractionView() override;

    bool floatingPanel() const { return floatingPanel_; }
    model::Drawing* drawing() const { return drawing_; }
    bool drawingActive() const { return drawingActive_; }
    void setDrawingActive(bool active);
    // Held weakly.
    void setSelection(std::weak_ptr<StageInput> selection);
    QSizeF canvasSize() const { return canvasSize_; }
    Modifiers pressedButtons() const { return pressedButtons_; }

    // The canvas point under a view point, clamped into the canvas.
    QPointF canvasPoint(QPointF viewPoint) const;
    // Whether the page painted something near the view point (refreshing the canvas size).
    bool overlayHit(QPointF viewPoint);
    // The overlay hit, or else the selection's cue at the point.
    bool cueHit(QPointF viewPoint);
    // The hit test's reach in frame pixels.
    static int hitRadius(double pixelScale, double frameHeight, double viewHeight);
    // The context menu shown last, while it lives.
    QMenu* shownMenu() const { return shownMenu_.data(); }

  protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    struct Press {
        QPointF point;
        bool onCue = false;
    };
    void leftDown(QMouseEvent* event, std::uint32_t clicks);
    void rightDown(QMouseEvent* event, std::uint32_t clicks);
    void moveWindow();
    void updateTracking();
    std::uint32_t countClick(const QMouseEvent& event);
    Modifiers modifiersOf(Qt::KeyboardModifiers held) const;
    void send(core::OverlayInputEvent::Kind kind, core::OverlayInputEvent::Button button, QPointF viewPoint,
              Qt::KeyboardModifiers held, std::uint32_t clickCount, QPointF delta = {});
    std::shared_ptr<StageInput> selection() const { return selection_.lock(); }
    core::OverlayInputWriter* writer() const;

    const bool floatingPanel_;
    model::Drawing* const drawing_;
    Environment environment_;
    bool drawingActive_ = false;
    std::weak_ptr<StageInput> selection_;
    std::optional<Press> pressStart_;
    bool pressMoved_ = false;
    core::OverlayFrameReader frameReader_;
    bool leftGestureActive_ = false;
    bool rightGestureActive_ = false;
    Modifiers pressedButtons_;
    QSizeF canvasSize_{1920, 1080};
    QPointer<QMenu> shownMenu_;
    // Our own click counter: Qt reports only doubles, the page wants every count.
    Qt::MouseButton lastClickButton_ = Qt::NoButton;
    std::uint64_t lastClickTime_ = 0;
    QPointF lastClickPoint_;
    std::uint32_t clicks_ = 0;
};

}  // namespace dorediz::overlayview
