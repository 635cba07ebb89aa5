#include "dorediz/Surfaces/GuideSpotlight.h"

#include <QGuiApplication>
#include <QEvent>
#include <QVBoxLayout>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "dorediz/Model/ListedWindow.h"
#include "dorediz/Surfaces/SharedNativeFilter.h"
#include "dorediz/Surfaces/SpotlightRing.h"
#include "dorediz/Surfaces/WidgetPanel.h"
#include "dorediz/Surfaces/X11Connection.h"

namespace dorediz::surfaces {
namespace {

// No input region at all: every click falls through to the window below. A reparenting
// window manager puts the panel in a frame of its own, shaped like the panel but taking
// input wherever it is: the frame gets the empty input region too.
// True once the frame (if any) has it as well.
bool passClicksThrough(QWidget& panel) {
    xcb_connection_t* c = x11Connection();
    if (!c) {
        return true;
    }
    const auto window = xcb_window_t(panel.winId());
    xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED,
                         window, 0, 0, 0, nullptr);
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    const bool framed = tree && tree->parent != tree->root && tree->parent != XCB_WINDOW_NONE;
    if (framed) {
        xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED,
                             tree->parent, 0, 0, 0, nullptr);
    }
    std::free(tree);
    xcb_flush(c);
    return framed;
}

class SpotlightPanel;

// A busy window manager can frame the panel after its last paint; the frame it makes then
// takes clicks until it gets the empty input region as well.
class ReparentFilter final : public SharedNativeFilter<ReparentFilter, SpotlightPanel> {
  public:
    bool handle(void* message);

  private:
    friend class SharedNativeFilter<ReparentFilter, SpotlightPanel>;
    ReparentFilter() : SharedNativeFilter(XCB_REPARENT_NOTIFY) {}
};

// The panel: once it is on screen (and so in the manager's frame, if any) it passes clicks on.
// Without a manager the panel is never framed, and the first paint settles it as well.
class SpotlightPanel final : public WidgetPanel {
  public:
    SpotlightPanel() { ReparentFilter::shared().join(this); }
    ~SpotlightPanel() override { ReparentFilter::shared().leave(this); }
    void reparented() { framed_ = passClicksThrough(*this); }

  protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
            framed_ = false;
            painted_ = false;
        }
        if (event->type() == QEvent::Show || event->type() == QEvent::Move ||
            event->type() == QEvent::Resize) {
            framed_ = passClicksThrough(*this);
        }
        return WidgetPanel::event(event);
    }
    void paintEvent(QPaintEvent* event) override {
        // Every paint until the manager's frame has been given the empty input region too.
        if (!framed_ || !painted_) {
            framed_ = passClicksThrough(*this);
            painted_ = true;
        }
        WidgetPanel::paintEvent(event);
    }

  private:
    bool framed_ = false;
    bool painted_ = false;
};

bool ReparentFilter::handle(void* message) {
    const auto* event = static_cast<const xcb_reparent_notify_event_t*>(message);
    for (SpotlightPanel* panel : members()) {
        if (panel->testAttribute(Qt::WA_WState_Created) &&
            xcb_window_t(panel->winId()) == event->window) {
            panel->reparented();
        }
    }
    return false;  // Qt follows the reparenting too
}

}  // namespace

GuideSpotlight::GuideSpotlight() = default;

GuideSpotlight::~GuideSpotlight() {
    hide();
}

WidgetPanel* GuideSpotlight::panel() const {
    return panel_.get();
}

void GuideSpotlight::show(std::optional<QRectF> rect, std::optional<model::GuideRing> ring) {
    if (!rect || !ring) {
        hide();
        return;
    }
    if (shown_ && shown_->first == *rect && shown_->second == *ring) {
        return;  // the running pulse stays as it is
    }
    // Back to y-down root coordinates, grown by the ring's pad.
    const QRectF target = model::ListedWindow::appKit(*rect);
    const QRect frame =
        target.adjusted(-SpotlightRing::pad, -SpotlightRing::pad, SpotlightRing::pad,
                        SpotlightRing::pad)
            .toAlignedRect();
    const bool alpha = x11Compositing();
    if (!panel_) {
        panel_ = std::make_unique<SpotlightPanel>();
        panel_->setWindowFlag(Qt::WindowTransparentForInput, true);
        panel_->setAttribute(Qt::WA_TransparentForMouseEvents);
        panel_->setWindowTitle(QStringLiteral("Dorediz spotlight"));
        auto* layout = new QVBoxLayout(panel_.get());
        layout->setContentsMargins(0, 0, 0, 0);
    }
    // A new target or ring gets a new view, which starts its pulse afresh.
    delete ring_;
    ring_ = new SpotlightRing(*ring, !alpha, panel_.get());
    panel_->layout()->addWidget(ring_);
    ++builds_;
    panel_->setGeometry(frame);
    ring_->resize(frame.size());
    if (alpha) {
        panel_->clearMask();
    } else {
        panel_->setMask(ring_->paintedRegion());
    }
    ring_->show();
    panel_->show();
    passClicksThrough(*panel_);
    // Above the floating panel, which was raised before.
    panel_->raise();
    shown_ = std::make_pair(*rect, *ring);
}

void GuideSpotlight::keepInFront(const std::vector<model::ListedWindow>& windows, std::int32_t ownPID) {
    if (!panel_ || !panel_->isVisible()) {
        return;
    }
    const auto own = std::int64_t(panel_->winId());
    const auto at = std::find_if(windows.begin(), windows.end(),
                                 [&](const model::ListedWindow& w) { return w.number == own; });
    if (at == windows.end()) {
        return;  // not listed yet: it was raised when it was shown
    }
    const bool covered = std::any_of(windows.begin(), at, [&](const model::ListedWindow& w) {
        return w.pid != ownPID && w.frame.intersects(at->frame);
    });
    if (covered) {
        panel_->raise();
    }
}

void GuideSpotlight::hide() {
    if (panel_) {
        panel_->hide();
    }
    ring_ = nullptr;
    panel_.reset();
    shown_.reset();
}

}  // namespace dorediz::surfaces
