#pragma once

#include "dorediz/Surfaces/PanelGeometry.h"

namespace dorediz::surfaces {

// How floating content reports its full size (margin included) to its panel controller.
// Starts at the zero size; a later report replaces the current one only when both of its
// dimensions are positive, so a collapsing layout pass never shrinks the panel to nothing.
struct WidgetSizeKey {
    static constexpr PanelSize defaultValue{};
    static void reduce(PanelSize& value, PanelSize next) {
        if (next.width > 0 && next.height > 0) {
            value = next;
        }
    }
};

}  // namespace dorediz::surfaces
