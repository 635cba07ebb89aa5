#pragma once

#include <functional>

#include "dorediz/Shell/MenuCommands.h"

class QWidget;

namespace dorediz::shell {

// Carries out what the menu bar's and the tray's items ask of the model, its services and the
// app. Once the app began to quit every item is ignored. Main thread only.
class MenuActions {
  public:
    struct Environment {
        model::AppModel* model = nullptr;  // required
        std::function<void()> checkForUpdates;
        std::function<void()> about;
        std::function<void()> quit;        // the app's own quit (reason user)
        std::function<bool()> quitting;    // the app began to quit
    };

    explicit MenuActions(Environment environment);

    // `checked` is a toggle's new state.
    void perform(const MenuItem& item, bool checked);

    // Undo, first that applies: the focused text editor's own undo when it has something to
    // undo, the last stroke while drawing, the agent's last change.
    void undo();
    // Redo serves only the focused text editor.
    static void redo();

  private:
    void openSettings(std::optional<model::SettingsPane> pane);

    Environment environment_;
};

// The focused text editor (a line edit, text edit or plain text edit), or none.
QWidget* focusedTextEditor();

}  // namespace dorediz::shell
