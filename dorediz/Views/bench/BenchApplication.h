#pragma once

#include <QAbstractScrollArea>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include "dorediz/Views/Fonts.h"

namespace dorediz::views {

// The offscreen application a widget benchmark draws in, made on first use with the app's
// fonts and kept for the run.
inline QApplication& benchApplication() {
    static int argc = 1;
    static char name[] = "dorediz-bench";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        auto* a = new QApplication(argc, argv);
        Fonts::registerAppFonts();
        return a;
    }();
    return *instance;
}

// One frame of `area` while the wheel scrolls it: a wheel step, turning at either end, then the
// viewport drawn into `frame`.
inline void wheelFrame(QAbstractScrollArea& area, QImage& frame, int& direction) {
    QWidget* viewport = area.viewport();
    const QPointF at(100, 100);
    QWheelEvent wheel(at, viewport->mapToGlobal(at), {}, QPoint(0, direction), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    QScrollBar* bar = area.verticalScrollBar();
    if (bar->value() == bar->maximum() || bar->value() == bar->minimum()) {
        direction = -direction;
    }
    QPainter painter(&frame);
    viewport->render(&painter);
}

}  // namespace dorediz::views
