#pragma once

#include <QPointer>

#include "dorediz/Model/Services.h"
#include "dorediz/Shell/MainWindow.h"

namespace dorediz::shell {

// The model's view of the app's windows over the real main window: it is listed while it is
// shown, the app counts as a regular one while the window is mapped, and activating the app
// opens the window. Main thread only.
class ShellWindows final : public model::Windows {
  public:
    explicit ShellWindows(MainWindow& window) : window_(&window) {}

    std::vector<model::WindowInfo> windows() const override;
    bool isRegularApp() const override;
    void becomeRegularApp() override;
    void activateApp() override;
    void bringForward(const model::WindowInfo& window) override;
    void clearUndo() override;
    void setMainWindowFloating(bool floating) override;

  private:
    QPointer<MainWindow> window_;
};

}  // namespace dorediz::shell
