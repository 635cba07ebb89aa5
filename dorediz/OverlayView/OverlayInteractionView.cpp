#include "dorediz/OverlayView/OverlayInteractionView.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "DoredizCore/Channels/OverlayFrameChannel.h"
#include "DoredizCore/Pipeline/OverlayCanvasFit.h"
#include "dorediz/Drawing/Views/DrawInkColor.h"
#include "dorediz/Drawing/OverlayInputBridge.h"
#include "dorediz/Surfaces/NoMoveFramesKey.h"

namespace dorediz::overlayview {

using Event = core::OverlayInputEvent;
using Kind = Event::Kind;
using Button = Event::Button;

OverlayInteractionView::OverlayInteractionView(bool floatingPanel, model::Drawing* drawing, QWidget* parent)
    : OverlayInteractionView(floatingPanel, drawing, parent, Environment{}) {}

OverlayInteractionView::OverlayInteractionView(bool floatingPanel, model::Drawing* drawing, QWidget* parent,
                                               Environment environment)
    : QWidget(parent),
      floatingPanel_(floatingPanel),
      drawing_(drawing),
      environment_(std::move(environment)),
      frameReader_(environment_.frameURL ? *environment_.frameURL : core::OverlayFrameChannel::defaultURL()) {
    // Transparent: the surface below shows the canvas.
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    if (floatingPanel_) {
        // The panel's own move gesture leaves presses here alone: only empty canvas moves it.
        surfaces::markNoMove(this);
    }
    updateTracking();
    // The renderer joins the ring's current writer and skips what that writer wrote before: a
    // ring first made by a press would lose the press. So the ring is made with the view.
    writer();
}

OverlayInteractionView::~OverlayInteractionView() = default;

core::OverlayInputWriter* OverlayInteractionView::writer() const {
    return environment_.writer ? environment_.writer() : model::OverlayInputBridge::writer();
}

void OverlayInteractionView::setDrawingActive(bool active) {
    if (active == drawingActive_) {
        return;
    }
    drawingActive_ = active;
    if (!drawing_) {
        return;
    }
    if (active) {
        setCursor(Qt::CrossCursor);
        setFocusPolicy(Qt::StrongFocus);
        setFocus(Qt::OtherFocusReason);
    } else {
        unsetCursor();
        if (hasFocus()) {
            clearFocus();
        }
        setFocusPolicy(Qt::NoFocus);
    }
}

void OverlayInteractionView::setSelection(std::weak_ptr<StageInput> selection) {
    selection_ = std::move(selection);
}

QPointF OverlayInteractionView::canvasPoint(QPointF viewPoint) const {
    const double w = width() > 1 ? width() : 1;
    const double h = height() > 1 ? height() : 1;
    const double canvasWidth = canvasSize_.width();
    const double canvasHeight = canvasSize_.height();
    const core::OverlayCanvasFit::Point page = core::OverlayCanvasFit::canvasPoint(
        viewPoint.x() / w, viewPoint.y() / h, w / h, double(std::int64_t(canvasWidth)),
        double(std::int64_t(canvasHeight)));
    return {std::clamp(page.x, 0.0, canvasWidth), std::clamp(page.y, 0.0, canvasHeight)};
}

int OverlayInteractionView::hitRadius(double pixelScale, double frameHeight, double viewHeight) {
    const int limit = static_cast<int>(std::ceil(pixelScale * 12));
    const int reach = static_cast<int>(std::ceil(frameHeight / (viewHeight > 1 ? viewHeight : 1) * 3));
    return std::min(std::max(reach, 2), limit);
}

bool OverlayInteractionView::overlayHit(QPointF viewPoint) {
    struct Found {
        bool hit = false;
        QSizeF logical;
    };
    const platform::Clock& clock = environment_.clock ? *environment_.clock : platform::Clock::system();
    const double viewHeight = height();
    auto read = frameReader_.withLatestPixels(
        clock.now(), [&](const core::OverlayFrameGeometry& frame, const std::uint8_t* pixels) {
            Found found;
            found.logical = QSizeF(double(frame.logicalWidth()), double(frame.logicalHeight()));
            // Mapped with this frame's canvas size, which becomes ours only on a consistent read.
            const QSizeF before = canvasSize_;
            canvasSize_ = found.logical;
            const QPointF page = canvasPoint(viewPoint);
            canvasSize_ = before;
            const auto px = static_cast<std::int64_t>(page.x() * frame.pixelScale);
            const auto py = static_cast<std::int64_t>(page.y() * frame.pixelScale);
            const std::int64_t r = hitRadius(frame.pixelScale, double(frame.height), viewHeight);
            const std::int64_t top = std::max<std::int64_t>(py - r, 0);
            const std::int64_t bottom = std::min<std::int64_t>(py + r, frame.height - 1);
            const std::int64_t left = std::max<std::int64_t>(px - r, 0);
            const std::int64_t right = std::min<std::int64_t>(px + r, frame.width - 1);
            for (std::int64_t y = top; y <= bottom && !found.hit; ++y) {
                const std::uint8_t* row = pixels + y * frame.bytesPerRow;
                for (std::int64_t x = left; x <= right; ++x) {
                    if (row[x * 4 + 3] >= alphaThreshold) {
                        found.hit = true;
                        break;
                    }
                }
            }
            return found;
        });
    if (!read.isRead()) {
        return false;
    }
    canvasSize_ = read.value().logical;
    return read.value().hit;
}

bool OverlayInteractionView::cueHit(QPointF viewPoint) {
    if (overlayHit(viewPoint)) {
        return true;
    }
    if (auto stage = selection()) {
        return stage->cue(canvasPoint(viewPoint)).has_value();
    }
    return false;
}

OverlayInteractionView::Modifiers OverlayInteractionView::modifiersOf(Qt::KeyboardModifiers held) const {
    Modifiers modifiers = pressedButtons_;
    if (held.testFlag(Qt::ShiftModifier)) {
        modifiers = modifiers | Modifiers::shift;
    }
    if (held.testFlag(Qt::ControlModifier)) {
        modifiers = modifiers | Modifiers::control;
    }
    if (held.testFlag(Qt::AltModifier)) {
        modifiers = modifiers | Modifiers::alt;
    }
    if (held.testFlag(Qt::MetaModifier)) {
        modifiers = modifiers | Modifiers::command;
    }
    return modifiers;
}

void OverlayInteractionView::send(Kind kind, Button button, QPointF viewPoint, Qt::KeyboardModifiers held,
                                  std::uint32_t clickCount, QPointF delta) {
    core::OverlayInputWriter* writer = this->writer();
    if (!writer) {
        return;
    }
    const platform::Clock& clock = environment_.clock ? *environment_.clock : platform::Clock::system();
    const auto sinceEpoch =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
    const QPointF page = canvasPoint(viewPoint);
    Event event;
    event.kind = kind;
    event.button = button;
    event.modifiers = modifiersOf(held);
    event.clickCount = clickCount;
    event.x = static_cast<float>(page.x());
    event.y = static_cast<float>(page.y());
    event.deltaX = static_cast<float>(delta.x());
    event.deltaY = static_cast<float>(delta.y());
    event.timestampMs = sinceEpoch < 0 ? 0 : static_cast<std::uint64_t>(sinceEpoch);
    writer->publish(event);
}

std::uint32_t OverlayInteractionView::countClick(const QMouseEvent& event) {
    const QStyleHints* hints = QGuiApplication::styleHints();
    const std::uint64_t time = event.timestamp();
    const QPointF moved = event.position() - lastClickPoint_;
    const bool again = event.button() == lastClickButton_ && clicks_ > 0 &&
                       time - lastClickTime_ <= std::uint64_t(hints->mouseDoubleClickInterval()) &&
                       std::hypot(moved.x(), moved.y()) <= hints->mouseDoubleClickDistance();
    clicks_ = again ? clicks_ + 1 : 1;
    lastClickButton_ = event.button();
    lastClickTime_ = time;
    lastClickPoint_ = event.position();
    return clicks_;
}

bool OverlayInteractionView::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
            updateTracking();
            break;
        case QEvent::Show:
        case QEvent::ParentChange:
            updateTracking();
            // In a new window while drawing, the keys are ours again.
            if (drawingActive_ && drawing_) {
                setFocus(Qt::OtherFocusReason);
            }
            break;
        default:
            break;
    }
    return QWidget::event(event);
}

void OverlayInteractionView::updateTracking() {
    setMouseTracking(floatingPanel_ || isActiveWindow());
}

void OverlayInteractionView::moveWindow() {
    if (!floatingPanel_) {
        return;
    }
    if (QWindow* handle = window()->windowHandle()) {
        handle->startSystemMove();
    }
}

void OverlayInteractionView::mousePressEvent(QMouseEvent* event) {
    event->accept();
    const std::uint32_t clicks = countClick(*event);
    if (event->button() == Qt::LeftButton) {
        leftDown(event, clicks);
    } else if (event->button() == Qt::RightButton) {
        rightDown(event, clicks);
    } else {
        event->ignore();
    }
}

void OverlayInteractionView::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt turns the second press of a double click into this; for the page it is a press.
    mousePressEvent(event);
}

void OverlayInteractionView::leftDown(QMouseEvent* event, std::uint32_t clicks) {
    if (drawingActive_) {
        if (drawing_) {
            overlayHit(event->position());  // the canvas size of the newest frame
            drawing_->willPress();
            leftGestureActive_ = true;
            pressedButtons_ = pressedButtons_ | Modifiers::leftButton;
            send(Kind::down, Button::left, event->position(), event->modifiers(), clicks);
        } else {
            moveWindow();
        }
        return;
    }
    if (cueHit(event->position())) {
        pressStart_ = Press{event->position(), true};
        pressMoved_ = false;
        leftGestureActive_ = true;
        pressedButtons_ = pressedButtons_ | Modifiers::leftButton;
        send(Kind::down, Button::left, event->position(), event->modifiers(), clicks);
        return;
    }
    moveWindow();
    if (auto stage = selection()) {
        stage->stageClicked(std::nullopt);
    }
}

void OverlayInteractionView::rightDown(QMouseEvent* event, std::uint32_t clicks) {
    if (drawingActive_ || !cueHit(event->position())) {
        return;
    }
    if (auto stage = selection()) {
        if (std::unique_ptr<QMenu> menu = stage->stageMenu(canvasPoint(event->position()))) {
            QMenu* shown = menu.release();
            shown->setAttribute(Qt::WA_DeleteOnClose);
            shownMenu_ = shown;
            shown->popup(event->globalPosition().toPoint());
            return;
        }
    }
    rightGestureActive_ = true;
    pressedButtons_ = pressedButtons_ | Modifiers::rightButton;
    send(Kind::down, Button::right, event->position(), event->modifiers(), clicks);
}

void OverlayInteractionView::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (event->buttons().testFlag(Qt::LeftButton)) {
        if (!leftGestureActive_) {
            return;
        }
        if (pressStart_ && !pressMoved_) {
            const QPointF moved = event->position() - pressStart_->point;
            if (std::hypot(moved.x(), moved.y()) > dragThreshold) {
                pressMoved_ = true;
                if (auto stage = selection()) {
                    stage->stageDragging(true);
                }
            }
        }
        send(Kind::move, Button::left, event->position(), event->modifiers(), clicks_);
        return;
    }
    if (event->buttons().testFlag(Qt::RightButton)) {
        if (rightGestureActive_) {
            send(Kind::move, Button::right, event->position(), event->modifiers(), clicks_);
        }
        return;
    }
    send(Kind::move, Button::left, event->position(), event->modifiers(), 0);
}

void OverlayInteractionView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton) {
        pressedButtons_ = Modifiers{pressedButtons_.rawValue & ~Modifiers::leftButton.rawValue};
        if (leftGestureActive_) {
            send(Kind::up, Button::left, event->position(), event->modifiers(), clicks_);
        }
        leftGestureActive_ = false;
        if (pressStart_ && !drawingActive_) {
            if (auto stage = selection()) {
                if (pressMoved_) {
                    stage->stageDragging(false);
                } else {
                    stage->stageClicked(canvasPoint(pressStart_->point));
                }
            }
        }
        pressStart_.reset();
        pressMoved_ = false;
    } else if (event->button() == Qt::RightButton) {
        pressedButtons_ = Modifiers{pressedButtons_.rawValue & ~Modifiers::rightButton.rawValue};
        if (rightGestureActive_) {
            send(Kind::up, Button::right, event->position(), event->modifiers(), clicks_);
            rightGestureActive_ = false;
        }
    } else {
        event->ignore();
    }
}

void OverlayInteractionView::wheelEvent(QWheelEvent* event) {
    if (drawingActive_ || !overlayHit(event->position())) {
        event->ignore();  // the enclosing view may scroll
        return;
    }
    event->accept();
    const QPointF delta = !event->pixelDelta().isNull() ? QPointF(event->pixelDelta())
                                                        : QPointF(event->angleDelta()) / 120.0 * wheelLineStep;
    send(Kind::wheel, Button::left, event->position(), event->modifiers(), 0, delta);
}

void OverlayInteractionView::keyPressEvent(QKeyEvent* event) {
    if (drawing_ && drawing_->handle(drawing::drawingKey(*event))) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void OverlayInteractionView::enterEvent(QEnterEvent* event) {
    if (hasMouseTracking()) {
        overlayHit(event->position());  // only for the canvas size
    }
    QWidget::enterEvent(event);
}

void OverlayInteractionView::leaveEvent(QEvent* event) {
    if (hasMouseTracking()) {
        const QPointF at = mapFromGlobal(QCursor::pos());
        send(Kind::leave, Button::left, at, QGuiApplication::keyboardModifiers(), 0);
    }
    QWidget::leaveEvent(event);
}

}  // namespace dorediz::overlayview
