#pragma once

// A plain window of 400 × 300 at (100, 120) with a corner marker at (387, 24) whose every
// report is kept, for the marker's tests on any display.

#include <QGuiApplication>
#include <QPoint>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <vector>

#include "dorediz/Onboarding/Practice/Views/ScreenCornerView.h"

namespace dorediz::practice::testing {

struct CornerWindow {
    CornerWindow() : corner(new ScreenCornerView(&window)) {
        window.setGeometry(100, 120, 400, 300);
        corner->move(387, 24);
        corner->setOnChange([this](model::PanelCorner at) { reports.push_back(at); });
    }

    // The panel point of a marker at `cornerX` where the window is now: from the primary
    // screen's bottom left, y up.
    model::PanelCorner expected(int cornerX = 387) const {
        const QRect primary = QGuiApplication::primaryScreen()->geometry();
        const QPoint global = window.mapToGlobal(QPoint(cornerX + 1, 24));
        return model::PanelCorner{double(global.x() - primary.x()),
                                  double(primary.y() + primary.height() - global.y())};
    }

    QWidget window;
    ScreenCornerView* corner;  // owned by the window
    std::vector<model::PanelCorner> reports;
};

}  // namespace dorediz::practice::testing
