#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

class QWindow;

namespace dorediz::surfaces {

class FrameDisplay;

// A live surface of a FrameDisplay: paints the display's current frame, whole, scaled to fit
// and letterboxed, inside a continuous rounded clip, with no transition between frames; a
// frame within a device pixel of the fitted size is drawn pixel for pixel, unscaled. It never
// takes the mouse: clicks reach whatever lies under or over it.
//
// It can be seen when its window is visible, not minimised and exposed. It watches its
// window (visibility, minimising, exposure, and X11's VisibilityNotify for a window covered
// by others, which X11 reports only without a compositing manager) and tells its display on
// every change, and when it moves to another window or out of one.
class FrameSurfaceView : public QWidget {
  public:
    explicit FrameSurfaceView(QWidget* parent = nullptr);
    ~FrameSurfaceView() override;

    FrameDisplay* display() const { return display_.data(); }
    // Assigning the same display again changes nothing; another one detaches from the old
    // display (which recomputes its visibility) and attaches to the new one.
    void setDisplay(FrameDisplay* display);

    qreal cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(qreal radius);

    // Whether the surface's window can be seen now.
    bool canBeSeen() const;
    // The frame it paints (shared with the display, never copied).
    const QImage& frame() const { return frame_; }

    // For the display.
    void setFrame(const QImage& frame);

    // Where a frame of `frameSize` is drawn in `bounds`: the largest centred rectangle of the
    // frame's aspect that fits (empty for an empty frame or bounds).
    static QRectF fittedRect(QSizeF frameSize, QRectF bounds);

  protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    friend class VisibilityNotifyFilter;
    void watchWindow();
    void unwatch();
    void windowChanged();
    void obscuredChanged(bool obscured);
    void askForVisibilityNotify();

    QPointer<FrameDisplay> display_;
    qreal cornerRadius_ = 0;
    QImage frame_;
    QPointer<QWindow> watched_;
    QPointer<QWidget> watchedTop_;
    bool obscured_ = false;
    bool visibilityAsked_ = false;
};

}  // namespace dorediz::surfaces
