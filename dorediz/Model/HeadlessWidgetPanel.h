#pragma once

#include <string>
#include <vector>

#include "dorediz/Model/WidgetPanelControl.h"

namespace dorediz::model {

// The widget panel without a window: keeps what a panel would (presented, dock, key state)
// and lists every request, for headless runs and tests.
class HeadlessWidgetPanel final : public WidgetPanelControl {
  public:
    void present() override;
    void dismiss() override;
    void settle() override { calls.push_back("settle"); }
    bool hasPanel() const override { return presented_; }
    std::optional<PanelExtent> contentSize() const override { return size_; }
    std::optional<PanelCorner> dock() const override { return dock_; }
    void setDock(std::optional<PanelCorner> corner) override;
    void setOnKeyChange(std::function<void(bool)> handler) override { onKeyChange_ = std::move(handler); }
    void setOnSizeChange(std::function<void(PanelExtent)> handler) override {
        onSizeChange_ = std::move(handler);
    }
    void takeKeyboard() override;
    void giveKeyboardBack() override;

    // What a real panel would report: the content's size, the key window changing.
    void reportSize(PanelExtent size);
    void reportKey(bool key);
    bool hasSizeHandler() const { return static_cast<bool>(onSizeChange_); }

    std::vector<std::string> calls;  // "present", "dismiss", "dock x,y", "keyboard" …

  private:
    bool presented_ = false;
    bool key_ = false;
    std::optional<PanelExtent> size_;
    std::optional<PanelCorner> dock_;
    std::function<void(bool)> onKeyChange_;
    std::function<void(PanelExtent)> onSizeChange_;
};

}  // namespace dorediz::model
