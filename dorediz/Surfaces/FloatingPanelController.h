#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dorediz/Surfaces/PanelGeometry.h"
#include "dorediz/Surfaces/WidgetPanel.h"

namespace dorediz::platform {
class Defaults;
}

namespace dorediz::surfaces {

class PanelHost;

// Owns one small borderless panel that floats above every application on every workspace and
// hosts one view (the call widget, the call reminder, the call-application guide). It puts
// the panel where the person last left it, keeps it on a screen, lets the content drag it,
// reports the content's size and key state, and lets the owner dock it for a while.
//
// Life cycle: dismissed (no panel) or presented (a panel watched for resizes, moves and focus).
// present() on a presented controller only re-settles. While docked, settling aims at the dock
// and nothing is remembered. The remembered corner is the frame's top-right corner (the content
// lies `margin` inside it), stored as "{x, y}" under the position key, in points with y growing
// upwards from the main screen's bottom left. Main thread only.
class FloatingPanelController : public QObject {
    Q_OBJECT
  public:
    // The screens of the moment, main screen first, in the window system's coordinates.
    struct DeviceScreen {
        DeviceRect geometry;
        DeviceRect available;  // without bars and docks
    };
    using Screens = std::function<std::vector<DeviceScreen>()>;
    // Every screen of the application, the primary one first.
    static std::vector<DeviceScreen> applicationScreens();

    FloatingPanelController(std::string positionKey, platform::Defaults& defaults,
                            Screens screens = applicationScreens);
    ~FloatingPanelController() override;

    // Shows `view` in the panel, making the panel on first use; when a panel exists the view
    // is not installed (it is deleted) and the panel only settles and comes to the front.
    void present(std::unique_ptr<QWidget> view);
    // Closes the panel and forgets it; reports the zero size.
    void dismiss();
    // Moves the panel to its wanted corner, keeps it on a screen and reports the content size.
    void settle();
    // Moves the panel with the pointer during a drag of the content. `pointer`: where the
    // pointer is, in panel points; none reads the pointer's current place.
    void pointerDragChanged(std::optional<PanelPoint> pointer = std::nullopt);
    // What the move gesture does when a drag ends: the grab ends, the panel is clamped onto a
    // screen and its corner remembered.
    void dragEnded();
    // Remembers the panel's current corner, unless docked.
    void keep(WidgetPanel& panel);
    // The remembered corner, or the default one.
    PanelPoint storedTopRight() const;
    // Shifts the panel so that its content lies inside one screen's visible area.
    void clampOnScreen(WidgetPanel& panel);
    // Lets the panel take the keyboard (the content asks for typing), or gives it back.
    void setKeyboardWanted(bool wanted);

    // Owner slots: set at any time (a new dock takes effect at the next settle()).
    std::function<void(bool)> onKeyChange;              // focused, or no longer
    std::function<void(PanelSize)> onSizeChange;        // content size after each settle
    std::optional<PanelPoint> dockTopRight;             // wanted content corner
    bool releasesDockWhenMoved = false;                 // a move by the person clears the dock
    std::function<void()> onPersonMove;                 // the person's move cleared the dock

    // The drag in progress: pointer minus panel origin, fixed at the drag's first change.
    std::optional<PanelPoint> grabOffset;
    // True while the controller itself moves the panel: moves seen meanwhile are not the person's.
    bool settling = false;

    WidgetPanel* panel() const { return panel_.data(); }
    PanelPoint topRight() const { return topRight_; }
    bool sized() const { return sized_; }
    const std::string& positionKey() const { return positionKey_; }
    // The panel's frame in panel points (none without a panel).
    std::optional<PanelRect> frame() const;
    // A place in the window system's coordinates, in panel points.
    PanelPoint toPanelPoint(QPoint device) const;
    // The screens in panel points, main screen first; a rectangle of the window system's
    // coordinates in panel points.
    std::vector<PanelScreen> panelScreens() const { return screens(); }
    PanelRect toPanelRect(const DeviceRect& device) const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::vector<PanelScreen> screens() const;
    ScreenSpace space() const;
    PanelRect frameOf(const WidgetPanel& panel) const;
    void setOrigin(WidgetPanel& panel, PanelPoint origin);
    void sizeReported(PanelSize size);
    void moved();

    std::string positionKey_;
    platform::Defaults& defaults_;
    Screens screens_;
    QPointer<WidgetPanel> panel_;
    QPointer<PanelHost> host_;
    bool observing_ = false;
    PanelPoint topRight_;
    bool sized_ = false;
    // The size the content asked for last; a stale configure from the window system that
    // undoes it is answered with the request again, a few times at most.
    std::optional<PanelSize> wantedSize_;
    int sizeRetries_ = 0;
};

}  // namespace dorediz::surfaces
