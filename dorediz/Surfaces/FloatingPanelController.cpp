#include "dorediz/Surfaces/FloatingPanelController.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

#include "dorediz/Surfaces/PanelHost.h"
#include "dorediz/Surfaces/X11Connection.h"
#include "dorediz/Views/Theme.h"
#include "platform/runtime/MainThread.h"
#include "platform/system/Defaults.h"

namespace dorediz::surfaces {

namespace {

DeviceRect deviceRect(const QRect& r) {
    return {r.x(), r.y(), r.width(), r.height()};
}

}  // namespace

std::vector<FloatingPanelController::DeviceScreen> FloatingPanelController::applicationScreens() {
    std::vector<DeviceScreen> list;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary) {
        list.push_back({deviceRect(primary->geometry()), deviceRect(primary->availableGeometry())});
    }
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen != primary) {
            list.push_back({deviceRect(screen->geometry()), deviceRect(screen->availableGeometry())});
        }
    }
    return list;
}

FloatingPanelController::FloatingPanelController(std::string positionKey,
                                                 platform::Defaults& defaults, Screens screens)
    : positionKey_(std::move(positionKey)), defaults_(defaults), screens_(std::move(screens)) {}

FloatingPanelController::~FloatingPanelController() {
    if (panel_) {
        panel_->removeEventFilter(this);
        delete panel_.data();
    }
}

ScreenSpace FloatingPanelController::space() const {
    const std::vector<DeviceScreen> list = screens_ ? screens_() : std::vector<DeviceScreen>{};
    return ScreenSpace(list.empty() ? DeviceRect{} : list.front().geometry);
}

std::vector<PanelScreen> FloatingPanelController::screens() const {
    const std::vector<DeviceScreen> list = screens_ ? screens_() : std::vector<DeviceScreen>{};
    const ScreenSpace flip(list.empty() ? DeviceRect{} : list.front().geometry);
    std::vector<PanelScreen> out;
    for (const DeviceScreen& s : list) {
        out.push_back({flip.fromDevice(s.geometry), flip.fromDevice(s.available)});
    }
    return out;
}

PanelRect FloatingPanelController::toPanelRect(const DeviceRect& device) const {
    return space().fromDevice(device);
}

PanelPoint FloatingPanelController::toPanelPoint(QPoint device) const {
    return space().pointFromDevice(device.x(), device.y());
}

PanelRect FloatingPanelController::frameOf(const WidgetPanel& panel) const {
    return space().fromDevice(deviceRect(panel.geometry()));
}

std::optional<PanelRect> FloatingPanelController::frame() const {
    if (!panel_) {
        return std::nullopt;
    }
    return frameOf(*panel_);
}

void FloatingPanelController::setOrigin(WidgetPanel& panel, PanelPoint origin) {
    int x = 0;
    int y = 0;
    space().originToDevice(origin, frameOf(panel).size(), x, y);
    panel.move(x, y);
}

void FloatingPanelController::present(std::unique_ptr<QWidget> view) {
    if (panel_) {
        settle();
        panel_->raise();
        return;  // the panel keeps its content; `view` goes
    }
    QPointer<FloatingPanelController> self(this);
    auto* panel = new WidgetPanel();
    // Without a compositing manager X11 shows the clear pixels of a translucent window as
    // black: the panel is drawn on the widget's own background, cut to its content's shape.
    if (x11Connection() && !x11Compositing()) {
        panel->setOpaque(views::Theme::bar());
    }
    panel->resize(300, 200);
    auto* host = new PanelHost(
        view.release(),
        [self](PanelSize size) {
            platform::MainThread::post([self, size] {
                if (self) {
                    self->sizeReported(size);
                }
            });
        },
        panel);
    panel_ = panel;
    host_ = host;
    // The content's size is known already: the panel is shown at it, never at the stand-in
    // size first (the report that follows finds it in place).
    if (host->reported().width > 0 && host->reported().height > 0) {
        panel->resize(int(std::lround(host->reported().width)), int(std::lround(host->reported().height)));
        host->resize(panel->size());
    }
    topRight_ = storedTopRight();
    settle();
    panel->show();
    panel->raise();
    // Watched from here on: the show's own move and resize are not observations.
    panel->installEventFilter(this);
    observing_ = true;
}

void FloatingPanelController::dismiss() {
    if (panel_) {
        panel_->removeEventFilter(this);
    }
    observing_ = false;
    if (panel_) {
        if (panel_->isActiveWindow() && onKeyChange) {
            onKeyChange(false);
        }
        panel_->hide();
        if (host_) {
            host_->hide();
            host_->setParent(nullptr);
            host_->deleteLater();  // the content may be the one asking for the dismiss
        }
        panel_->deleteLater();
    }
    panel_ = nullptr;
    host_ = nullptr;
    sized_ = false;
    wantedSize_.reset();
    grabOffset.reset();
    if (onSizeChange) {
        onSizeChange(PanelSize{});
    }
}

void FloatingPanelController::settle() {
    if (!panel_ || settling) {
        return;
    }
    settling = true;
    const PanelRect current = frameOf(*panel_);
    const PanelPoint target = panel_geometry::targetTopRight(topRight_, dockTopRight);
    const PanelPoint wanted{target.x - current.width, target.y - current.height};
    if (wanted != current.origin()) {
        setOrigin(*panel_, wanted);
    }
    clampOnScreen(*panel_);
    if (sized_ && onSizeChange) {
        const PanelRect now = frameOf(*panel_);
        onSizeChange({now.width - 2 * panel_geometry::margin, now.height - 2 * panel_geometry::margin});
    }
    settling = false;
}

void FloatingPanelController::pointerDragChanged(std::optional<PanelPoint> pointer) {
    if (!panel_) {
        return;
    }
    const PanelPoint at = pointer ? *pointer : toPanelPoint(QCursor::pos());
    const PanelRect current = frameOf(*panel_);
    if (!grabOffset) {
        grabOffset = PanelPoint{at.x - current.x, at.y - current.y};
    }
    setOrigin(*panel_, {at.x - grabOffset->x, at.y - grabOffset->y});
}

void FloatingPanelController::dragEnded() {
    grabOffset.reset();
    if (!panel_) {
        return;
    }
    settling = true;
    clampOnScreen(*panel_);
    settling = false;
    keep(*panel_);
}

void FloatingPanelController::keep(WidgetPanel& panel) {
    if (dockTopRight) {
        return;
    }
    topRight_ = panel_geometry::topRightOf(frameOf(panel));
    defaults_.set(positionKey_, panel_geometry::pointText(topRight_));
}

PanelPoint FloatingPanelController::storedTopRight() const {
    return panel_geometry::storedTopRight(defaults_.getString(positionKey_), screens());
}

void FloatingPanelController::clampOnScreen(WidgetPanel& panel) {
    const std::vector<PanelScreen> list = screens();
    if (list.empty()) {
        return;
    }
    const PanelRect current = frameOf(panel);
    const PanelPoint origin = panel_geometry::clampedOrigin(current, list);
    if (origin != current.origin()) {
        setOrigin(panel, origin);
    }
}

void FloatingPanelController::setKeyboardWanted(bool wanted) {
    if (panel_) {
        panel_->setAcceptsKeyboard(wanted);
    }
}

void FloatingPanelController::sizeReported(PanelSize size) {
    if (!panel_ || !(size.width > 0) || !(size.height > 0)) {
        return;
    }
    sized_ = true;
    if (wantedSize_ != size) {
        wantedSize_ = size;
        sizeRetries_ = 0;
    }
    const PanelRect current = frameOf(*panel_);
    if (current.size() == size) {
        settle();
        return;
    }
    // Same origin (bottom left), new size; the resize observation settles.
    const DeviceRect device = space().toDevice({current.x, current.y, size.width, size.height});
    panel_->setGeometry(device.x, device.y, device.width, device.height);
}

void FloatingPanelController::moved() {
    if (!panel_ || settling) {
        return;
    }
    // Only a move made with the left button down is the person's.
    if (!(QGuiApplication::mouseButtons() & Qt::LeftButton)) {
        return;
    }
    if (releasesDockWhenMoved && dockTopRight) {
        dockTopRight.reset();
        if (onPersonMove) {
            onPersonMove();
        }
    }
    keep(*panel_);
}

bool FloatingPanelController::eventFilter(QObject* watched, QEvent* event) {
    if (!observing_ || watched != panel_.data()) {
        return QObject::eventFilter(watched, event);
    }
    QPointer<FloatingPanelController> self(this);
    switch (event->type()) {
        case QEvent::Resize:
            if (host_) {
                host_->resize(panel_->size());
            }
            sized_ = true;
            settle();
            if (wantedSize_ && frameOf(*panel_).size() != *wantedSize_ && sizeRetries_ < 3) {
                ++sizeRetries_;
                const PanelSize wanted = *wantedSize_;
                platform::MainThread::post([self, wanted] {
                    if (self) {
                        self->sizeReported(wanted);
                    }
                });
            }
            break;
        case QEvent::Move: moved(); break;
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate: {
            const bool key = event->type() == QEvent::WindowActivate;
            platform::MainThread::post([self, key] {
                if (self && self->onKeyChange) {
                    self->onKeyChange(key);
                }
            });
            break;
        }
        default: break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace dorediz::surfaces
