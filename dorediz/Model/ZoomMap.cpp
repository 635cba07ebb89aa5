#include "dorediz/Model/ZoomMap.h"

#include <algorithm>

namespace dorediz::model {
namespace {

// A rectangle at an offset from the window's top left corner, when nothing hides it there.
std::optional<QRectF> inWindow(const ListedWindow& window, QRectF offset,
                               const std::vector<ListedWindow>& windows, std::int32_t ownPID) {
    offset.translate(window.frame.topLeft());
    return ListedWindow::unhidden(offset, window, windows, ownPID);
}

}  // namespace

GuideScene ZoomMap::scene(const std::vector<ListedWindow>& windows, std::int32_t zoomPID,
                          std::int32_t ownPID, bool cameraOpened, bool live, bool pickedHere) {
    std::vector<ListedWindow> zoom;
    std::copy_if(windows.begin(), windows.end(), std::back_inserter(zoom),
                 [&](const ListedWindow& w) { return w.pid == zoomPID; });

    const auto settings = std::find_if(zoom.begin(), zoom.end(), [](const ListedWindow& w) {
        return w.layer == ListedWindow::floatingLevel && w.frame.width() >= 796 &&
               w.frame.width() <= 804 && w.frame.height() >= 640;
    });
    const ListedWindow* main = nullptr;
    for (const ListedWindow& w : zoom) {
        if (w.layer == 0 && w.frame.width() >= 560 && w.frame.height() >= 640 &&
            (!main || w.number < main->number)) {
            main = &w;
        }
    }
    const bool other = std::any_of(zoom.begin(), zoom.end(), [&](const ListedWindow& w) {
        return w.layer == 0 && (!main || !(w == *main)) && w.frame.width() >= 320 &&
               w.frame.height() >= 240;
    });

    GuideScene scene;
    // The ring goes with its target: a hidden target drops both.
    const auto ringed = [&](const ListedWindow& window, QRectF offset, GuideRing ring) {
        scene.target = inWindow(window, offset, windows, ownPID);
        if (scene.target) {
            scene.ring = ring;
        }
    };
    if (settings != zoom.end()) {
        scene.anchor = settings->frame;
        if (!live) {
            scene.step = cameraOpened ? 2 : 1;
            ringed(*settings,
                   cameraOpened ? QRectF(349, 458, 237, 34) : QRectF(10, 142, 210, 36),
                   GuideRing::step(*scene.step));
        } else if (pickedHere) {
            ringed(*settings, QRectF(467, 506, 182, 19), GuideRing::mirror());
        }
        return scene;
    }
    if (main) {
        scene.anchor = main->frame;
    }
    if (live) {
        return scene;
    }
    scene.step = 0;
    scene.inMeeting = other;
    if (main) {
        ringed(*main, QRectF(19, main->frame.height() - 79, 46, 48), GuideRing::step(0));
    }
    return scene;
}

}  // namespace dorediz::model
