/*
 * Paints a display's current frame in a widget and reports to that display whenever the widget's
 * window may have become visible or hidden. Three sources feed the report: Qt events on the widget
 * and its top-level widget, signals and expose events of the QWindow, and X11 visibility
 * notifications passed on by a shared native filter. They end in
 * FrameDisplay::visibilityChanged(), which asks canBeSeen() of each surface. watchWindow() and
 * unwatch() keep the watched window, its filters and the obscured state in step, so they must
 * change together.
 */
#include "dorediz/Surfaces/FrameSurfaceView.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "dorediz/Surfaces/FrameDisplay.h"
#include "dorediz/Surfaces/SharedNativeFilter.h"
#include "dorediz/Surfaces/X11VisibilityNotify.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "platform/runtime/MainThread.h"

namespace dorediz::surfaces {

// X11 tells a window that others cover it wholly (VisibilityNotify) only when no compositing
// manager runs, and Qt makes no exposure of it: one process-wide filter hands the state to
// the surfaces whose window it is. Installed with the first surface, removed with the last.
class VisibilityNotifyFilter final : public SharedNativeFilter<VisibilityNotifyFilter, FrameSurfaceView> {
  public:
    VisibilityNotifyFilter() : SharedNativeFilter(XCB_VISIBILITY_NOTIFY) {}

    bool handle(const void* message) {
        const auto* notify = static_cast<const xcb_visibility_notify_event_t*>(message);
        // Only full cover counts; a partly covered window is still seen.
        const bool obscured = notify->state == XCB_VISIBILITY_FULLY_OBSCURED;
        // A copy: a display's owner may free surfaces from its callback.
        std::vector<QPointer<FrameSurfaceView>> matching;
        // handle() is tested before winId(), because winId() on a QWindow without a platform
        // window would create one.
        for (FrameSurfaceView* surface : members()) {
            if (surface->watched_ && surface->watched_->handle() &&
                surface->watched_->winId() == notify->window) {
                matching.emplace_back(surface);
            }
        }
        for (const QPointer<FrameSurfaceView>& surface : matching) {
            if (surface) {
                surface->obscuredChanged(obscured);
            }
        }
        return false;  // Qt sees it too
    }
};

FrameSurfaceView::FrameSurfaceView(QWidget* parent) : QWidget(parent) {
    platform::MainThread::assertCurrent("FrameSurfaceView");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    VisibilityNotifyFilter::shared().join(this);
    watchWindow();
}

FrameSurfaceView::~FrameSurfaceView() {
    platform::MainThread::assertCurrent("FrameSurfaceView");
    unwatch();
    VisibilityNotifyFilter::shared().leave(this);
    // Detaching comes before the recomputation so that the dying surface is not counted. display_
    // is cleared first, so anything the owner's callback sets off finds no display here.
    if (FrameDisplay* display = display_.data()) {
        display_ = nullptr;
        display->detach(*this);
        display->visibilityChanged();
    }
}

void FrameSurfaceView::setDisplay(FrameDisplay* display) {
    platform::MainThread::assertCurrent("FrameSurfaceView.display");
    if (display == display_.data()) {
        return;
    }
    // The old display recomputes at once, so its owner learns that it may have lost its last
    // visible surface before the new display is attached.
    if (FrameDisplay* old = display_.data()) {
        old->detach(*this);
        old->visibilityChanged();
    }
    display_ = display;
    if (display) {
        display->attach(*this);
    } else {
        // attach() supplies the new display's frame; without a display nothing else would remove
        // the old one.
        setFrame(QImage());
    }
}

void FrameSurfaceView::setCornerRadius(qreal radius) {
    platform::MainThread::assertCurrent("FrameSurfaceView.cornerRadius");
    if (radius == cornerRadius_) {
        return;
    }
    cornerRadius_ = radius;
    update();
}

void FrameSurfaceView::setFrame(const QImage& frame) {
    frame_ = frame;
    update();
}

bool FrameSurfaceView::canBeSeen() const {
    const QWidget* top = window();
    const QWindow* handle = top ? top->windowHandle() : nullptr;
    if (!handle || !handle->isVisible() || (handle->windowStates() & Qt::WindowMinimized) ||
        !handle->isExposed()) {
        return false;
    }
    // The obscured state belongs to the watched window. If the widget already sits in another
    // window that is not watched yet, the old state is ignored.
    return !(obscured_ && handle == watched_.data());
}

QRectF FrameSurfaceView::fittedRect(QSizeF frameSize, QRectF bounds) {
    if (frameSize.isEmpty() || bounds.isEmpty()) {
        return {};
    }
    // A 1600 by 900 frame in 400 by 300 bounds scales to 400 by 225 and is centred 37.5 below the
    // top.
    const QSizeF fitted = frameSize.scaled(bounds.size(), Qt::KeepAspectRatio);
    return QRectF(bounds.x() + (bounds.width() - fitted.width()) / 2,
                  bounds.y() + (bounds.height() - fitted.height()) / 2, fitted.width(), fitted.height());
}

void FrameSurfaceView::paintEvent(QPaintEvent*) {
    if (frame_.isNull()) {
        return;
    }
    const QRectF target = fittedRect(frame_.size(), rect());
    if (target.isEmpty()) {
        return;
    }
    QPainter p(this);
    const QPainterPath clip =
        cornerRadius_ > 0 ? views::continuousRoundedRect(QRectF(rect()), cornerRadius_) : QPainterPath();
    // A frame made for this surface (within a device pixel of the fitted size) is drawn pixel
    // for pixel on whole device pixels: no filtering, a plain blend of rows.
    const QTransform device = p.deviceTransform();
    const QRectF onDevice = device.mapRect(target);
    // Up to TxScale the transform only moves and scales, so rectangles map to rectangles; a
    // rotated or sheared painter takes the filtered path at the end.
    if (device.type() <= QTransform::TxScale && std::abs(onDevice.width() - frame_.width()) <= 1 &&
        std::abs(onDevice.height() - frame_.height()) <= 1) {
        // The frame is centred, then rounded to a whole pixel. A 400 by 225 frame in a 400 by 300
        // surface at scale 1 has its centre at y 150, so its top is 150 - 112.5 = 37.5, rounded to
        // 38.
        const QPoint at(int(std::round(onDevice.center().x() - frame_.width() / 2.0)),
                        int(std::round(onDevice.center().y() - frame_.height() / 2.0)));
        const QRect frame(at, frame_.size());
        // From here on in device pixels.
        p.setWorldTransform(device.inverted());
        // Only the corners need the rounded clip. Under a clip path the raster engine blends
        // span by span (and hands the spans to threads); the rest is drawn in rectangles,
        // which it blends row by row.
        // The continuous corner leaves the edge 1.28 × the radius from the corner.
        const int corner = int(std::ceil(cornerRadius_ * 1.28 * device.m11())) + 1;
        // Limited to what the frame covers, which leaves out the letterbox bars.
        const QRect bounds = device.mapRect(QRectF(rect())).toAlignedRect() & frame;
        // Corner squares must not overlap. A radius of 12 at scale 1 gives ceil(15.36) + 1 = 17,
        // so anything under 34 pixels wide or high is drawn in one go under the clip.
        if (clip.isEmpty() || bounds.width() < 2 * corner || bounds.height() < 2 * corner) {
            if (!clip.isEmpty()) {
                p.setRenderHint(QPainter::Antialiasing);
                p.setClipPath(device.map(clip));
            }
            p.drawImage(at, frame_);
            return;
        }
        // The band, the two strips and the four squares tile the bounds without overlapping, since
        // a translucent pixel drawn twice would blend twice. For 400 by 225 with corners of 17,
        // the band is 400 by 191 and each strip 366 by 17.
        const QRect band = bounds.adjusted(0, corner, 0, -corner);
        const QRect top(bounds.left() + corner, bounds.top(), bounds.width() - 2 * corner, corner);
        // QRect::bottom() is the last row inside the rectangle, hence the + 1; right() below works
        // the same way.
        const QRect bottom(top.left(), bounds.bottom() + 1 - corner, top.width(), corner);
        for (const QRect& piece : {band, top, bottom}) {
            if (!piece.isEmpty()) {
                // Subtracting the frame's origin turns a device position into a source position:
                // with the frame at y 38, device row 55 reads frame row 17.
                p.drawImage(piece.topLeft(), frame_, piece.translated(-at));
            }
        }
        p.setRenderHint(QPainter::Antialiasing);
        // This clip is the widget's outline, not the frame's, so the corners of a letterboxed
        // frame can lie wholly inside it and stay square.
        p.setClipPath(device.map(clip));
        const QSize square(corner, corner);
        for (const QPoint& origin : {bounds.topLeft(), QPoint(bounds.right() + 1 - corner, bounds.top()),
                                     QPoint(bounds.left(), bounds.bottom() + 1 - corner),
                                     QPoint(bounds.right() + 1 - corner, bounds.bottom() + 1 - corner)}) {
            p.drawImage(origin, frame_, QRect(origin - at, square));
        }
        return;
    }
    if (!clip.isEmpty()) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setClipPath(clip);
    }
    // Here the frame really is resampled, so it is smoothed.
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, frame_);
}

bool FrameSurfaceView::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::ParentChange:
        case QEvent::Show:
        case QEvent::Hide:
        // Each of these can give the widget another top-level widget or window handle, or come
        // when a failed notification request is worth repeating.
        case QEvent::WinIdChange: windowChanged(); break;
        default: break;
    }
    return QWidget::event(event);
}

// Watches both the window and the top-level widget, since a parent's changes do not all arrive as
// events of this widget. Nothing is consumed: the events go on to their targets.
bool FrameSurfaceView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watched_.data() && event->type() == QEvent::Expose) {
        // The window has its new exposure already; its own handling follows.
        if (display_) {
            display_->visibilityChanged();
        }
    } else if (watched == watchedTop_.data() &&
               (event->type() == QEvent::ParentChange || event->type() == QEvent::WinIdChange ||
                event->type() == QEvent::Show)) {
        windowChanged();
    }
    return QWidget::eventFilter(watched, event);
}

void FrameSurfaceView::windowChanged() {
    QWidget* top = window();
    QWindow* handle = top ? top->windowHandle() : nullptr;
    if (handle == watched_.data() && top == watchedTop_.data()) {
        // The window is the same, but an earlier request for its notifications did not succeed, so
        // it is tried again.
        if (!visibilityAsked_) {
            askForVisibilityNotify();
        }
        return;
    }
    watchWindow();
    if (display_) {
        display_->visibilityChanged();
    }
}

void FrameSurfaceView::unwatch() {
    if (watched_) {
        watched_->removeEventFilter(this);
        disconnect(watched_.data(), nullptr, this, nullptr);
    }
    // watchWindow() installs no filter when the surface is its own top-level widget, so there is
    // none to remove.
    if (watchedTop_ && watchedTop_ != this) {
        watchedTop_->removeEventFilter(this);
    }
    watched_ = nullptr;
    watchedTop_ = nullptr;
    // Both flags describe the window being left; carried over, they could hide the surface in its
    // next window or suppress the request there.
    obscured_ = false;
    visibilityAsked_ = false;
}

// Starts from a clean state through unwatch(), so repeated calls do not pile up filters or signal
// connections.
void FrameSurfaceView::watchWindow() {
    unwatch();
    QWidget* top = window();
    watchedTop_ = top;
    if (top && top != this) {
        top->installEventFilter(this);  // its window handle comes with its first show
    }
    QWindow* handle = top ? top->windowHandle() : nullptr;
    // Without a handle only the top-level widget is watched; its Show or WinIdChange leads back
    // here through eventFilter() and windowChanged().
    if (!handle) {
        return;
    }
    watched_ = handle;
    handle->installEventFilter(this);
    auto changed = [this] {
        if (display_) {
            display_->visibilityChanged();
        }
    };
    // Minimising or hiding the window need not send this widget an event of its own, so the
    // window's signals are followed as well.
    connect(handle, &QWindow::visibleChanged, this, changed);
    connect(handle, &QWindow::windowStateChanged, this, changed);
    askForVisibilityNotify();
}

void FrameSurfaceView::askForVisibilityNotify() {
    // The flag is set only on success, which lets windowChanged() retry later.
    if (requestVisibilityNotify(watched_.data())) {
        visibilityAsked_ = true;
    }
}

void FrameSurfaceView::obscuredChanged(bool obscured) {
    // Going from unobscured to partly obscured arrives as false twice, and the display is not
    // asked to recompute.
    if (obscured == obscured_) {
        return;
    }
    obscured_ = obscured;
    if (display_) {
        display_->visibilityChanged();
    }
}

}  // namespace dorediz::surfaces
