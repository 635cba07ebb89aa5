#include "dorediz/Shell/ShellWindows.h"

namespace dorediz::shell {

std::vector<model::WindowInfo> ShellWindows::windows() const {
    if (!window_ || !window_->isVisible()) {
        return {};
    }
    return {model::WindowInfo{MainWindow::identifier}};
}

bool ShellWindows::isRegularApp() const {
    return window_ && window_->isVisible();
}

void ShellWindows::becomeRegularApp() {
    if (window_ && !window_->isVisible()) {
        window_->open();
    }
}

void ShellWindows::activateApp() {
    if (window_) {
        window_->open();
    }
}

void ShellWindows::bringForward(const model::WindowInfo& window) {
    if (window_ && window.identifier == MainWindow::identifier) {
        window_->bringForward();
    }
}

void ShellWindows::clearUndo() {
    if (window_) {
        window_->clearUndo();
    }
}

void ShellWindows::setMainWindowFloating(bool floating) {
    if (window_) {
        window_->setFloating(floating);
    }
}

}  // namespace dorediz::shell
