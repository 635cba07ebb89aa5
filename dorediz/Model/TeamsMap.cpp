#include "dorediz/Model/TeamsMap.h"

#include <algorithm>

namespace dorediz::model {

std::optional<QRectF> TeamsMap::cameraMenu(const QSizeF& size) {
    const double w = size.width();
    const double h = size.height();
    if (w < 860 || h < 760) {
        return std::nullopt;
    }
    double c = w - 40;
    double d = 0;
    if (c >= 974) {
        c = 974;
        d = 285.75;
    } else {
        d = (c - 9) * 0.5 * 9 * 0.0625;
    }
    const double x = (w - c) * 0.5 + 52 - 40;
    const double y = h * 0.5 + 214 - (286 - d) * 0.5 + 9 - 26;
    return QRectF(x, y, 108, 52);
}

GuideScene TeamsMap::scene(const std::vector<ListedWindow>& windows, std::int32_t teamsPID,
                           std::int32_t ownPID, bool live) {
    std::vector<ListedWindow> teams;
    std::copy_if(windows.begin(), windows.end(), std::back_inserter(teams),
                 [&](const ListedWindow& w) {
                     return w.pid == teamsPID && w.layer == 0 && w.frame.width() >= 320 &&
                            w.frame.height() >= 240;
                 });
    const ListedWindow* main = nullptr;
    for (const ListedWindow& w : teams) {
        if (!main || w.number < main->number) {
            main = &w;
        }
    }
    const ListedWindow* meeting = nullptr;
    for (const ListedWindow& w : teams) {
        if (w.number != main->number && (!meeting || w.number > meeting->number)) {
            meeting = &w;
        }
    }

    GuideScene scene;
    if (meeting) {
        scene.anchor = meeting->frame;
        if (live) {
            return scene;
        }
        scene.step = 1;
        scene.inMeeting = true;
        if (auto menu = cameraMenu(meeting->frame.size())) {
            menu->translate(meeting->frame.topLeft());
            scene.target = ListedWindow::unhidden(*menu, *meeting, windows, ownPID);
            if (scene.target) {
                scene.ring = GuideRing::step(1);
            }
        }
        return scene;
    }
    if (main) {
        scene.anchor = main->frame;
    }
    if (!live) {
        scene.step = 0;
    }
    return scene;
}

}  // namespace dorediz::model
