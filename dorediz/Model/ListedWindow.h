#pragma once

#include <QRectF>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dorediz::model {

// One on-screen window as the call-application maps see it. `number` is the X11 window id:
// one client's ids grow with creation order, which is all the maps compare.
struct ListedWindow {
    static constexpr int floatingLevel = 3;
    static constexpr int dockLevel = 20;

    std::int64_t number = 0;
    std::int32_t pid = 0;  // 0 when the window names no process
    int layer = 0;
    QRectF frame;  // root coordinates, origin top left, y down
    bool operator==(const ListedWindow& other) const {
        return number == other.number && pid == other.pid && layer == other.layer &&
               frame == other.frame;
    }

    // The desktop's windows, front to back.
    static std::vector<ListedWindow> onScreen();
    // The rectangle y-up against the primary screen's height, as the floating panel stores
    // its corners.
    static QRectF appKit(const QRectF& rect);
    static QRectF appKit(const QRectF& rect, double screenHeight);

    // `target`, lying in `window`, when that window is still listed and nothing in front of it
    // hides the target: a window of another process than `ownPID`, below the Dock level,
    // whose frame intersects the target.
    static std::optional<QRectF> unhidden(const QRectF& target, const ListedWindow& window,
                                          const std::vector<ListedWindow>& windows,
                                          std::int32_t ownPID);

    // The pid of the first listed window whose process `isCallApp` accepts (the running
    // applications' identity mapped through the consumer table), none when no window is.
    static std::optional<std::int32_t> ownerPID(const std::vector<ListedWindow>& windows,
                                                const std::function<bool(std::int32_t)>& isCallApp);
};

}  // namespace dorediz::model
