/*
 * Carries out a chosen menu item by calling the model, one of the host's callbacks or the focused
 * text editor. The path in is perform, which first drops everything once the app is quitting, then
 * switches on the item's action and, where needed, casts the item's integer argument back to the
 * enum it was built from. Editing commands look up the focused widget at the moment of the choice
 * and reach it by slot name. The settings, account and camera entries share openSettings.
 */
#include "dorediz/Shell/MenuActions.h"

#include <QApplication>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTextEdit>

#include <utility>

#include "dorediz/Shell/MenuFiller.h"

namespace dorediz::shell {

using model::AppPage;
using model::SettingsPane;

// With no focus widget each qobject_cast gets null and yields null, so the result is null.
// Subclasses of the three editor types match as well.
QWidget* focusedTextEditor() {
    QWidget* focus = QApplication::focusWidget();
    if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus)) {
        return focus;
    }
    return nullptr;
}

namespace {

// A read-only editor counts as having nothing to undo, so undo() passes on to the drawing or the
// agent instead of stopping at it.
bool canUndo(QWidget* editor) {
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        return !line->isReadOnly() && line->isUndoAvailable();
    }
    if (auto* text = qobject_cast<QTextEdit*>(editor)) {
        return !text->isReadOnly() && text->document()->isUndoAvailable();
    }
    if (auto* plain = qobject_cast<QPlainTextEdit*>(editor)) {
        return !plain->isReadOnly() && plain->document()->isUndoAvailable();
    }
    return false;
}

// The editors' cut, copy, paste, select all, undo and redo are slots of the same names.
void ask(QWidget* editor, const char* slot) {
    if (editor) {
        // The three editor classes share no base that declares these slots, hence the call by
        // name. A misspelt name still compiles and only fails when the item is chosen.
        QMetaObject::invokeMethod(editor, slot);
    }
}

}  // namespace

// The environment keeps a plain pointer to the model, so the model has to outlive every later call
// on this object.
MenuActions::MenuActions(Environment environment) : environment_(std::move(environment)) {}

void MenuActions::undo() {
    model::AppModel& model = *environment_.model;
    // Focus alone is not enough. With the cursor in an untouched line edit and a drawing active,
    // the last stroke is undone, not the empty text history.
    if (QWidget* editor = focusedTextEditor(); editor && canUndo(editor)) {
        ask(editor, "undo");
    } else if (model.drawing().isActive()) {
        model.drawing().undo();
    } else {
        model.agent().undoLast();
    }
}

// Without a focused editor this does nothing; neither the drawing nor the agent is tried.
void MenuActions::redo() {
    ask(focusedTextEditor(), "redo");
}

// Without a pane the model's current one is set again, so settings open where they were last left.
void MenuActions::openSettings(std::optional<SettingsPane> pane) {
    model::AppModel& model = *environment_.model;
    // The pane first: its change handling runs before the page shows.
    model.setSettingsPane(pane.value_or(model.settingsPane()));
    model.show(AppPage::settings);
    model.openMainWindow();
}

// An unset quitting callback counts as not quitting.
void MenuActions::perform(const MenuItem& item, bool checked) {
    if (environment_.quitting && environment_.quitting()) {
        return;
    }
    model::AppModel& model = *environment_.model;
    // There is no default case, so a compiler with switch warnings can report an action that was
    // added to the enum but not handled here.
    switch (item.action) {
        case MenuAction::none: return;
        case MenuAction::about:
            if (environment_.about) {
                // The host's callbacks are optional, and calling an empty std::function would
                // throw.
                environment_.about();
            }
            return;
        case MenuAction::checkForUpdates:
            if (environment_.checkForUpdates) {
                environment_.checkForUpdates();
            }
            return;
        case MenuAction::settings: openSettings(std::nullopt); return;
        case MenuAction::quit:
            if (environment_.quit) {
                environment_.quit();
            }
            return;
        case MenuAction::undo: undo(); return;
        case MenuAction::redo: redo(); return;
        case MenuAction::cut: ask(focusedTextEditor(), "cut"); return;
        case MenuAction::copy: ask(focusedTextEditor(), "copy"); return;
        case MenuAction::paste: ask(focusedTextEditor(), "paste"); return;
        case MenuAction::selectAll: ask(focusedTextEditor(), "selectAll"); return;
        case MenuAction::showPage: model.show(static_cast<AppPage>(item.argument)); return;
        case MenuAction::preview: model.setPreviewEnabled(checked); return;
        case MenuAction::showCues: model.setOverlayEnabled(checked); return;
        case MenuAction::cameraStrip:
            // The toggle stands for the strip layout: checked selects strip, unchecked selects
            // full.
            model.setCameraLayout(checked ? core::CameraLayout::strip : core::CameraLayout::full);
            return;
        case MenuAction::restartCues: model.restartCues(); return;
        case MenuAction::sendDiagnostics: model.requestDiagnostics("manual"); return;
        case MenuAction::widget:
            // The widget entry is a plain item without a checked state, so the direction is read
            // from the model when it is chosen.
            if (model.widgetShowing()) {
                model.hideWidget();
            } else {
                model.showWidget(/*folded=*/false, /*automatic=*/false, model::WidgetOpenSource::button);
            }
            return;
        case MenuAction::drawing: model.toggleDrawing(); return;
        case MenuAction::listening:
            model.toggleListening(model::ListenFrom::menu, /*byKeyPress=*/MenuFiller::choseByKey());
            return;
        case MenuAction::listenDuringCalls:
            model.chooseListening(checked, model::AppModel::ListeningChoicePlace::menu);
            return;
        case MenuAction::runSetupAgain:
            model.onboarding().reopen();
            model.openMainWindow();
            return;
        case MenuAction::replayTour: model.onboarding().replayTour("menu"); return;
        case MenuAction::jumpToStage: {
            const auto stage = static_cast<model::OnboardingStage>(item.argument);
            model.onboarding().jump(stage);
            // The submenu's "Home" entry carries done and only jumps; an entry such as "Practice
            // call" jumps and then opens the main window.
            if (stage != model::OnboardingStage::done) {
                model.openMainWindow();
            }
            return;
        }
        case MenuAction::showGettingStarted:
            model.onboarding().showGettingStarted();
            model.show(AppPage::home);
            model.openMainWindow();
            return;
        case MenuAction::accountSettings: openSettings(SettingsPane::account); return;
        case MenuAction::signOut: model.signOut(); return;
        case MenuAction::signIn: model.signIn(static_cast<account::AuthProvider>(item.argument)); return;
        case MenuAction::cameraSettings: openSettings(SettingsPane::camera); return;
        case MenuAction::addCamera:
            openSettings(SettingsPane::camera);
            model.onboarding().addCamera();
            return;
        case MenuAction::checkExtension:
            model.extensionManager().submitProbe(model::ExtensionManager::ProbeIntent::retry);
            return;
        case MenuAction::removeCamera: model.extensionManager().uninstall(); return;
        case MenuAction::openVudaThread: model.openVudaThread(); return;
        // Goes straight to the agent, whereas undo() prefers a focused editor or an active
        // drawing.
        case MenuAction::undoLastChange: model.agent().undoLast(); return;
        case MenuAction::openMainWindow: model.openMainWindow(); return;
    }
}

}  // namespace dorediz::shell
