#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>

#include <vector>

class QWidget;

namespace dorediz::surfaces {

class FloatingPanelController;

// Drags a floating panel by its content. A left-button press anywhere on the panel (the
// margin included, buttons and fields too: the gesture filters the panel's whole widget tree)
// becomes a drag once the pointer has gone 3 points; a shorter one stays the control's click.
// At each change of a drag that has not moved yet, a start inside the first no-move frame
// (markNoMove) that contains it leaves the drag to the content; otherwise the drag moves the
// panel with the pointer from then on and the control under the press gets its press
// cancelled, so a dragged button does not click. At the end of a move the panel is clamped
// onto a screen and its corner remembered; a drag that never moved changes nothing.
// Lives as long as the content. Main thread only.
class WindowMoveGesture : public QObject {
  public:
    static constexpr qreal minimumDistance = 3;

    WindowMoveGesture(QWidget* content, FloatingPanelController& controller);

    // The no-move frames now, in the content's coordinates ("widgetCard").
    const std::vector<QRectF>& noMoveFrames();
    bool moving() const { return moving_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void watchTree(QWidget* widget);
    void watchAncestors();
    bool inContent(QObject* object) const;
    void cancelPress();

    QPointer<QWidget> content_;
    QPointer<FloatingPanelController> controller_;
    std::vector<QRectF> noMoveFrames_;
    bool framesStale_ = true;

    // The press in progress.
    bool pressed_ = false;
    quint64 pressTime_ = 0;
    QPointF startGlobal_;
    QPointer<QWidget> pressTarget_;
    bool moving_ = false;
    bool cancelling_ = false;  // our own cancelling release passes untouched
};

}  // namespace dorediz::surfaces
