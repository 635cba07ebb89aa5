#include "dorediz/Model/ListedWindow.h"

#include <algorithm>

#include "platform/desktop/WindowList.h"

namespace dorediz::model {
namespace {

platform::WindowList& desktop() {
    static platform::WindowList list;
    return list;
}

bool overlaps(const QRectF& a, const QRectF& b) {
    // Frames with no area (or negative sizes from a broken client) hide nothing.
    if (!(a.width() > 0 && a.height() > 0 && b.width() > 0 && b.height() > 0)) {
        return false;
    }
    return a.left() < b.right() && b.left() < a.right() && a.top() < b.bottom() &&
           b.top() < a.bottom();
}

}  // namespace

std::vector<ListedWindow> ListedWindow::onScreen() {
    std::vector<ListedWindow> windows;
    for (const platform::DesktopWindow& w : desktop().onScreen()) {
        windows.push_back({std::int64_t(w.id), w.pid.value_or(0), w.level,
                           QRectF(w.x, w.y, w.width, w.height)});
    }
    return windows;
}

QRectF ListedWindow::appKit(const QRectF& rect) {
    return appKit(rect, desktop().screenHeight().value_or(0));
}

QRectF ListedWindow::appKit(const QRectF& rect, double screenHeight) {
    return QRectF(rect.left(), screenHeight - (rect.top() + rect.height()), rect.width(),
                  rect.height());
}

std::optional<QRectF> ListedWindow::unhidden(const QRectF& target, const ListedWindow& window,
                                             const std::vector<ListedWindow>& windows,
                                             std::int32_t ownPID) {
    const auto at = std::find(windows.begin(), windows.end(), window);
    if (at == windows.end()) {
        return std::nullopt;
    }
    const bool hidden = std::any_of(windows.begin(), at, [&](const ListedWindow& front) {
        return front.pid != ownPID && front.layer < dockLevel && overlaps(front.frame, target);
    });
    if (hidden) {
        return std::nullopt;
    }
    return target;
}

std::optional<std::int32_t> ListedWindow::ownerPID(
    const std::vector<ListedWindow>& windows, const std::function<bool(std::int32_t)>& isCallApp) {
    for (const ListedWindow& w : windows) {
        if (w.pid > 0 && isCallApp(w.pid)) {
            return w.pid;
        }
    }
    return std::nullopt;
}

}  // namespace dorediz::model
