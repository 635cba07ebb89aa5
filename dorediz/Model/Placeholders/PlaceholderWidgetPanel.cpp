#include "dorediz/Model/Placeholders/PlaceholderWidgetPanel.h"

#include <fmt/format.h>

namespace dorediz::model {

void PlaceholderWidgetPanel::present() {
    calls.push_back(presented_ ? "present (settle)" : "present");
    presented_ = true;
}

void PlaceholderWidgetPanel::dismiss() {
    calls.push_back("dismiss");
    if (presented_ && key_) {
        reportKey(false);
    }
    presented_ = false;
    size_.reset();
    if (onSizeChange_) {
        onSizeChange_(PanelExtent{});
    }
}

void PlaceholderWidgetPanel::setDock(std::optional<PanelCorner> corner) {
    calls.push_back(corner ? fmt::format("dock {},{}", corner->x, corner->y) : "undock");
    dock_ = corner;
}

void PlaceholderWidgetPanel::takeKeyboard() {
    calls.push_back("take keyboard");
    if (presented_) {
        reportKey(true);
    }
}

void PlaceholderWidgetPanel::giveKeyboardBack() {
    calls.push_back("give keyboard back");
    if (key_) {
        reportKey(false);
    }
}

void PlaceholderWidgetPanel::reportSize(PanelExtent size) {
    if (!presented_ || size.width <= 0 || size.height <= 0) {
        return;
    }
    size_ = size;
    if (onSizeChange_) {
        onSizeChange_(size);
    }
}

void PlaceholderWidgetPanel::reportKey(bool key) {
    key_ = key;
    if (onKeyChange_) {
        onKeyChange_(key);
    }
}

}  // namespace dorediz::model
