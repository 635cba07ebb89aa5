#include "dorediz/Model/HeadlessWidgetPanel.h"

#include <fmt/format.h>

namespace dorediz::model {

void HeadlessWidgetPanel::present() {
    calls.push_back(presented_ ? "present (settle)" : "present");
    presented_ = true;
}

void HeadlessWidgetPanel::dismiss() {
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

void HeadlessWidgetPanel::setDock(std::optional<PanelCorner> corner) {
    calls.push_back(corner ? fmt::format("dock {},{}", corner->x, corner->y) : "undock");
    dock_ = corner;
}

void HeadlessWidgetPanel::takeKeyboard() {
    calls.push_back("take keyboard");
    if (presented_) {
        reportKey(true);
    }
}

void HeadlessWidgetPanel::giveKeyboardBack() {
    calls.push_back("give keyboard back");
    if (key_) {
        reportKey(false);
    }
}

void HeadlessWidgetPanel::reportSize(PanelExtent size) {
    if (!presented_ || size.width <= 0 || size.height <= 0) {
        return;
    }
    size_ = size;
    if (onSizeChange_) {
        onSizeChange_(size);
    }
}

void HeadlessWidgetPanel::reportKey(bool key) {
    key_ = key;
    if (onKeyChange_) {
        onKeyChange_(key);
    }
}

}  // namespace dorediz::model
