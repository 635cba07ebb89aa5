#pragma once

#include <QMainWindow>
#include <QUndoGroup>

#include <functional>

namespace dorediz::shell {

// The app's one main window, identifier "main" (its object name), title "dorediz". It keeps
// the desktop's own frame; its content (the root view) is never smaller than 1180 × 640 and
// has no maximum. Centred on its first show. Closing it only hides it: the app keeps running,
// and opening it again shows this same window. Main thread only.
class MainWindow final : public QMainWindow {
  public:
    static constexpr const char* identifier = "main";
    static constexpr int minimumWidth = 1180;
    static constexpr int minimumHeight = 640;

    // `root` becomes the content; none gives an empty root in the window colour.
    explicit MainWindow(QWidget* root = nullptr);

    // Called as the window closes, before it is hidden.
    std::function<void()> onWillClose;

    // Maps the window (centred the first time), raises it and asks for the focus.
    void open();
    // Asks the window manager to make the mapped window the active one.
    void bringForward();
    // Keeps the window above all others, or lets it go back among them.
    void setFloating(bool floating);
    bool floating() const;
    // Empties the undo history of every editor in the window: the stacks of its undo group and
    // the text fields' own.
    void clearUndo();
    // Editors register their undo stacks here.
    QUndoGroup& undoGroup() { return undoGroup_; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QUndoGroup undoGroup_;
    bool placed_ = false;
};

}  // namespace dorediz::shell
