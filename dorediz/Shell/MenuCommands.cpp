/*
 * Builds the menus' contents as plain data from a snapshot of the model. MenuState::of reads the
 * model once, and menuCommands turns that snapshot into one flat list in which each item names the
 * menu it belongs to. Items of different menus are interleaved, so only the relative order within
 * one menu matters. Nothing is carried out here: an item holds an action and sometimes an integer
 * argument, which MenuActions::perform interprets later. A change in the model shows up only after
 * a new snapshot and a new list.
 */
#include "dorediz/Shell/MenuCommands.h"

#include <utility>

#include "dorediz/Settings/AccountPane.h"

namespace dorediz::shell {

using model::AccountState;
using model::AppPage;
using model::OnboardingStage;

namespace {

// The base of the other builders. Fields not set here, such as the argument and the enabled flag,
// keep MenuItem's defaults until a caller changes them.
MenuItem item(MenuName menu, QString title, MenuAction action, QString shortcut = {}) {
    MenuItem out;
    out.menu = menu;
    out.title = std::move(title);
    out.action = action;
    out.shortcut = std::move(shortcut);
    return out;
}

// The checked flag is the state at the time of the snapshot; perform later receives the new state,
// not this one.
MenuItem toggle(MenuName menu, QString title, bool on, MenuAction action, QString shortcut = {}) {
    MenuItem out = item(menu, std::move(title), action, std::move(shortcut));
    out.kind = MenuItem::Kind::toggle;
    out.checked = on;
    return out;
}

// A divider carries its menu too, so it separates only that menu's items, whatever else stands
// next to it in the list.
MenuItem divider(MenuName menu) {
    MenuItem out;
    out.menu = menu;
    out.kind = MenuItem::Kind::divider;
    return out;
}

// Overwrites the flag instead of combining it, so several conditions must be joined in one call;
// with nested calls only the outermost would count.
MenuItem disabledUnless(bool enabled, MenuItem out) {
    out.enabled = enabled;
    return out;
}

}  // namespace

// Whether updates can be checked comes from the caller; everything else is read from the model, in
// one go.
MenuState MenuState::of(model::AppModel& model, bool canCheckForUpdates) {
    MenuState state;
    state.canCheckForUpdates = canCheckForUpdates;
    state.stage = model.onboarding().stage();
    state.previewEnabled = model.previewEnabled();
    state.overlayEnabled = model.config().overlayEnabled;
    state.cameraLayout = model.config().cameraLayout;
    state.diagnostics = model.diagnosticsState();
    state.account = model.account();
    state.listenDuringCalls = model.listenDuringCalls();
    state.internal = model.telemetry().sentInternal();
    return state;
}

QString menuTitle(MenuName menu) {
    switch (menu) {
        case MenuName::app: return QStringLiteral("dorediz");
        case MenuName::edit: return QStringLiteral("Edit");
        case MenuName::view: return QStringLiteral("View");
        case MenuName::account: return QStringLiteral("Account");
        case MenuName::camera: return QStringLiteral("Camera");
    }
    return {};
}

// Makes free text fit for a menu entry: its first line only, shortened when longer than the limit.
// Lengths are in UTF-16 units, not visible characters.
QString menuLine(const QString& text, qsizetype limit) {
    qsizetype end = 0;
    // The scan may go one unit past the limit, which is how a text that is too long is told from
    // one that just fits. With a limit of 5, "abcde" stops at 5 and stays whole, while "abcdefgh"
    // stops at 6 and is cut to "abcd" plus the ellipsis.
    while (end < text.size() && end <= limit && text[end] != u'\n' && text[end] != u'\r' &&
           text[end] != QChar::LineSeparator && text[end] != QChar::ParagraphSeparator) {
        ++end;
    }
    QString line = text.left(end);
    if (line.size() > limit) {
        line.truncate(limit - 1);
        // The cut may fall inside a surrogate pair. With a limit of 5, three letters, an emoji of
        // two units and more text are cut to four units, which ends in half the emoji; that half
        // is dropped before the ellipsis is added.
        if (!line.isEmpty() && line.back().isHighSurrogate()) {
            line.chop(1);
        }
        line += QChar(0x2026);
    } else if (end < text.size()) {
        // The text fitted but went on after a line break, so "ab", a break and "cd" become "ab"
        // plus the ellipsis.
        line += QChar(0x2026);
    }
    // Qt reads a single ampersand in a menu title as a shortcut marker, so "A&B" has to be passed
    // as "A&&B". Doing this last keeps the cut from splitting a doubled pair and keeps the added
    // characters out of the length.
    line.replace(u'&', QStringLiteral("&&"));
    return line;
}

std::vector<MenuItem> menuCommands(const MenuState& state) {
    const bool tourDone = state.stage == OnboardingStage::done;
    // The user is part of the condition because the account section below reads the email through
    // it.
    const bool signedIn = state.account.kind == AccountState::Kind::signedIn && state.account.user;
    std::vector<MenuItem> out;
    // Only a size hint; the list may grow past it.
    out.reserve(48);

    // The application menu's information item, then the update check.
    out.push_back(item(MenuName::app, QStringLiteral("About dorediz"), MenuAction::about));
    out.push_back(disabledUnless(state.canCheckForUpdates,
                                 item(MenuName::app, QStringLiteral("Check for Updates…"), MenuAction::checkForUpdates)));

    // Edit: undo and redo, then the standard text items.
    out.push_back(item(MenuName::edit, QStringLiteral("Undo"), MenuAction::undo, QStringLiteral("Ctrl+Z")));
    out.push_back(item(MenuName::edit, QStringLiteral("Redo"), MenuAction::redo, QStringLiteral("Ctrl+Shift+Z")));
    out.push_back(divider(MenuName::edit));
    out.push_back(item(MenuName::edit, QStringLiteral("Cut"), MenuAction::cut, QStringLiteral("Ctrl+X")));
    out.push_back(item(MenuName::edit, QStringLiteral("Copy"), MenuAction::copy, QStringLiteral("Ctrl+C")));
    out.push_back(item(MenuName::edit, QStringLiteral("Paste"), MenuAction::paste, QStringLiteral("Ctrl+V")));
    out.push_back(item(MenuName::edit, QStringLiteral("Select All"), MenuAction::selectAll, QStringLiteral("Ctrl+A")));

    // The application menu: settings, then quitting.
    out.push_back(item(MenuName::app, QStringLiteral("Settings…"), MenuAction::settings, QStringLiteral("Ctrl+,")));
    // Follows the settings item in the application menu, although the edit items were added in
    // between.
    out.push_back(divider(MenuName::app));
    out.push_back(item(MenuName::app, QStringLiteral("Quit dorediz"), MenuAction::quit, QStringLiteral("Ctrl+Q")));

    // View: the pages (settings has its own items).
    const std::pair<AppPage, const char*> pages[] = {
        {AppPage::home, "Home"}, {AppPage::studio, "Studio"}, {AppPage::connect, "Connect"}};
    // The pages stay disabled until the tour is done. The page travels as an integer, and perform
    // casts it back to AppPage, so both ends must keep using the same enum.
    for (const auto& [page, title] : pages) {
        MenuItem shown = disabledUnless(tourDone, item(MenuName::view, QString::fromUtf8(title), MenuAction::showPage));
        shown.argument = static_cast<int>(page);
        out.push_back(std::move(shown));
    }
    out.push_back(divider(MenuName::view));

    // View: the camera picture's switches and the call's controls.
    out.push_back(toggle(MenuName::view, QStringLiteral("Preview"), state.previewEnabled, MenuAction::preview));
    out.push_back(toggle(MenuName::view, QStringLiteral("Show Cues to Participants"), state.overlayEnabled,
                         MenuAction::showCues, QStringLiteral("Ctrl+Shift+K")));
    // Checked only for the strip layout; any other layout shows as unchecked.
    out.push_back(toggle(MenuName::view, QStringLiteral("Camera Strip"), state.cameraLayout == core::CameraLayout::strip,
                         MenuAction::cameraStrip));
    out.push_back(item(MenuName::view, QStringLiteral("Restart Cues"), MenuAction::restartCues));
    // Disabled while a report is being sent, so this item cannot start a second one on top of it.
    out.push_back(disabledUnless(signedIn && state.diagnostics.kind != model::DiagnosticsState::Kind::sending,
                                 item(MenuName::view, QStringLiteral("Send Diagnostics"), MenuAction::sendDiagnostics)));
    out.push_back(divider(MenuName::view));
    // A plain item whose title names both directions, since the snapshot does not record whether
    // the widget is showing.
    out.push_back(item(MenuName::view, QStringLiteral("Show or Hide Widget"), MenuAction::widget));
    out.push_back(item(MenuName::view, QStringLiteral("Draw on Camera"), MenuAction::drawing));
    out.push_back(item(MenuName::view, QStringLiteral("Start or Stop Listening"), MenuAction::listening,
                       QStringLiteral("Ctrl+L")));
    out.push_back(toggle(MenuName::view, QStringLiteral("Listen During Calls"), state.listenDuringCalls,
                         MenuAction::listenDuringCalls));
    out.push_back(divider(MenuName::view));
    // Both replays need a signed-in user and a finished tour, so neither is offered while the tour
    // is still running.
    out.push_back(disabledUnless(signedIn && tourDone,
                                 item(MenuName::view, QStringLiteral("Run Setup Again…"), MenuAction::runSetupAgain)));
    out.push_back(disabledUnless(signedIn && tourDone, item(MenuName::view, QStringLiteral("Take the Practice Call Again…"),
                                                            MenuAction::replayTour)));
    // The parent has no action of its own; only its submenu entries do something.
    MenuItem jump = disabledUnless(signedIn, item(MenuName::view, QStringLiteral("Jump to Tour Step (Internal)"), MenuAction::none));
    jump.kind = MenuItem::Kind::submenu;
    // The entry is always added and merely marked hidden, so the positions of the items after it
    // do not depend on the internal flag. Hidden and disabled are independent: an internal user
    // who is signed out has it unhidden but disabled.
    jump.hidden = !state.internal;
    const std::pair<OnboardingStage, const char*> stages[] = {{OnboardingStage::setup, "Set up"},
                                                              {OnboardingStage::cues, "Two cues"},
                                                              {OnboardingStage::practice, "Practice call"},
                                                              {OnboardingStage::callApp, "Your call app"},
                                                              {OnboardingStage::nextCall, "Your next call"}};
    for (const auto& [stage, title] : stages) {
        // The steps set no condition of their own; the sign-in requirement sits on the parent
        // alone.
        MenuItem step = item(MenuName::view, QString::fromUtf8(title), MenuAction::jumpToStage);
        step.argument = static_cast<int>(stage);
        jump.submenu.push_back(std::move(step));
    }
    jump.submenu.push_back(divider(MenuName::view));
    MenuItem home = item(MenuName::view, QStringLiteral("Home"), MenuAction::jumpToStage);
    // Leaves the tour through the same action as the steps, with done as the stage; perform does
    // not open the main window for it.
    home.argument = static_cast<int>(OnboardingStage::done);
    jump.submenu.push_back(std::move(home));
    out.push_back(std::move(jump));
    out.push_back(item(MenuName::view, QStringLiteral("Show Getting Started on Home"), MenuAction::showGettingStarted));

    // Account.
    out.push_back(item(MenuName::account, QStringLiteral("Account Settings…"), MenuAction::accountSettings));
    out.push_back(divider(MenuName::account));
    // The account menu has two forms: an information line with Sign Out, or one sign-in item for
    // each offered provider.
    if (signedIn) {
        // The email may be absent or empty, and the line then reads "Signed in". Otherwise it goes
        // through menuLine, which shortens it and escapes ampersands.
        const std::optional<std::string>& email = state.account.user->email;
        MenuItem line = item(MenuName::account,
                             email && !email->empty() ? menuLine(QString::fromStdString(*email)) : QStringLiteral("Signed in"),
                             MenuAction::none);
        // Information only: text kind, disabled and without an action.
        line.kind = MenuItem::Kind::text;
        line.enabled = false;
        out.push_back(std::move(line));
        out.push_back(item(MenuName::account, QStringLiteral("Sign Out"), MenuAction::signOut));
    } else {
        for (account::AuthProvider provider : account::offeredProviders) {
            // While an earlier session is being restored the sign-in items are listed but
            // disabled; they are enabled in the other states that reach this branch.
            MenuItem signIn = disabledUnless(
                state.account.kind != AccountState::Kind::restoring,
                item(MenuName::account, QStringLiteral("Sign In with ") + settings::providerName(provider) + QStringLiteral("…"),
                     MenuAction::signIn));
            // The provider is handed over as an integer, and perform casts it back for signIn.
            signIn.argument = static_cast<int>(provider);
            out.push_back(std::move(signIn));
        }
    }

    // Camera. Linux has no pane where camera services are approved.
    out.push_back(item(MenuName::camera, QStringLiteral("Camera Settings…"), MenuAction::cameraSettings));
    out.push_back(divider(MenuName::camera));
    // The camera items do not depend on the snapshot, so they are offered whatever the sign-in or
    // tour state.
    out.push_back(item(MenuName::camera, QStringLiteral("Add Dorediz Camera…"), MenuAction::addCamera));
    out.push_back(item(MenuName::camera, QStringLiteral("Check Camera Service"), MenuAction::checkExtension));
    out.push_back(item(MenuName::camera, QStringLiteral("Remove Dorediz Camera"), MenuAction::removeCamera));
    return out;
}

}  // namespace dorediz::shell
