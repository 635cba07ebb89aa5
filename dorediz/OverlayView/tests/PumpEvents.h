#pragma once

#include <QCoreApplication>

#include "platform/system/tests/Eventually.h"

namespace dorediz::overlayview::testing {

// Runs the event loop until `condition` holds (for what the X server and other processes do).
template <typename Condition>
bool pumpUntil(Condition condition) {
    return platform::testing::eventually([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return condition();
    });
}

}  // namespace dorediz::overlayview::testing
