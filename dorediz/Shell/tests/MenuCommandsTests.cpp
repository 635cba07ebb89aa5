// The menu bar's command table and the tray menu's rows as pure functions of the state: which
// items exist, in which order, and when they are disabled or hidden.
#include <gtest/gtest.h>

#include <QStringList>

#include <limits>

#include "dorediz/Shell/MenuCommands.h"
#include "dorediz/Shell/TrayMenu.h"

namespace dorediz::shell {
namespace {

using model::AccountState;
using model::DiagnosticsState;
using model::OnboardingStage;
using Status = model::ListeningSession::Status;
using Health = core::LiveCaptureHealth::Status;

// The address stays optional so that a test can tell a missing one (nullopt) from an empty one
// (""); both reach the menu code as given. The other user fields are fixed, so the address is the
// one thing that varies between signed-in states.
AccountState signedIn(std::optional<std::string> email) {
    AccountState state;
    state.kind = AccountState::Kind::signedIn;
    state.user = account::DoredizUser{"uid-1", std::move(email), std::nullopt, std::nullopt, account::AuthProvider::google};
    return state;
}

// Sets the kind and leaves the user at its default, which suits the states without a signed-in
// user, such as restoring and signedOut.
AccountState kind(AccountState::Kind k) {
    AccountState state;
    state.kind = k;
    return state;
}

// The baseline for the menu bar tests: tour finished, user signed in, every other field at
// MenuState's own default. Tests copy it and change what they examine, so a changed default in
// MenuState shows up here as failing expectations.
MenuState tourDone() {
    MenuState state;
    state.stage = OnboardingStage::done;
    state.account = signedIn("ada@example.com");
    return state;
}

// Returns the first item with exactly this title, whichever menu it belongs to, and doesn't look
// into submenus. Hidden items are found too, so null means the item isn't in the table at all. The
// pointer refers into the caller's vector: keep that vector in a named variable, and look the item
// up again after assigning to it.
const MenuItem* find(const std::vector<MenuItem>& items, const QString& title) {
    for (const MenuItem& item : items) {
        if (item.title == title) {
            return &item;
        }
    }
    return nullptr;
}

// Titles of one menu, dividers as "-", hidden items left out.
QStringList titles(const std::vector<MenuItem>& items, std::optional<MenuName> menu = std::nullopt) {
    QStringList out;
    for (const MenuItem& item : items) {
        // Without a menu, items of all menus pass; the tray rows and the tour submenu are listed
        // that way. Skipping hidden items keeps the internal tour entry out of the lists expected
        // for an ordinary install.
        if ((!menu || item.menu == *menu) && !item.hidden) {
            out << (item.kind == MenuItem::Kind::divider ? QStringLiteral("-") : item.title);
        }
    }
    return out;
}

// Whole lists are compared, so an item that is added, dropped, renamed or moved fails the test, as
// does a misplaced divider.
TEST(MenuCommands, EachMenuHoldsItsItemsInOrderWithTheirKeys) {
    const std::vector<MenuItem> items = menuCommands(tourDone());
    EXPECT_EQ(titles(items, MenuName::app),
              QStringList({"About dorediz", "Check for Updates…", "Settings…", "-", "Quit dorediz"}));
    EXPECT_EQ(titles(items, MenuName::edit), QStringList({"Undo", "Redo", "-", "Cut", "Copy", "Paste", "Select All"}));
    EXPECT_EQ(titles(items, MenuName::view),
              QStringList({"Home", "Studio", "Connect", "-", "Preview", "Show Cues to Participants", "Camera Strip",
                           "Restart Cues", "Send Diagnostics", "-", "Show or Hide Widget", "Draw on Camera",
                           "Start or Stop Listening", "Listen During Calls", "-", "Run Setup Again…",
                           "Take the Practice Call Again…", "Show Getting Started on Home"}));
    EXPECT_EQ(titles(items, MenuName::account), QStringList({"Account Settings…", "-", "ada@example.com", "Sign Out"}));
    EXPECT_EQ(titles(items, MenuName::camera), QStringList({"Camera Settings…", "-", "Add Dorediz Camera…",
                                                            "Check Camera Service", "Remove Dorediz Camera"}));

    // An empty key states that the item must have no shortcut, so giving Preview one would fail
    // here.
    const std::pair<const char*, const char*> keys[] = {{"Undo", "Ctrl+Z"},
                                                        {"Redo", "Ctrl+Shift+Z"},
                                                        {"Settings…", "Ctrl+,"},
                                                        {"Show Cues to Participants", "Ctrl+Shift+K"},
                                                        {"Start or Stop Listening", "Ctrl+L"},
                                                        {"Preview", ""},
                                                        {"Show or Hide Widget", ""},
                                                        {"Draw on Camera", ""}};
    for (const auto& [title, key] : keys) {
        SCOPED_TRACE(title);
        const MenuItem* item = find(items, QString::fromUtf8(title));
        // ASSERT rather than EXPECT, because it leaves the test on a null pointer before the next
        // line dereferences it.
        ASSERT_TRUE(item);
        EXPECT_EQ(item->shortcut, QString::fromUtf8(key));
    }
}

TEST(MenuCommands, ItemsAreEnabledAsTheStateAllows) {
    struct Case {
        const char* name;
        MenuState state;
        // Holds just the titles that matter to the case; the state of other items goes unchecked.
        std::vector<std::pair<const char*, bool>> enabled;
    };
    MenuState restoring = tourDone();
    // While the account is being restored, the sign-in items are already in the table but can't be
    // used, whereas Account Settings stays enabled. Once the state is signedOut the same two items
    // become enabled.
    restoring.account = kind(AccountState::Kind::restoring);
    MenuState signedOut = tourDone();
    signedOut.account = kind(AccountState::Kind::signedOut);
    MenuState sending = tourDone();
    sending.diagnostics.kind = DiagnosticsState::Kind::sending;
    MenuState sent = tourDone();
    sent.diagnostics.kind = DiagnosticsState::Kind::sent;
    MenuState failed = tourDone();
    // A failure carries its text along, yet Send Diagnostics is enabled again, as it is after a
    // successful send. Of the diagnostics states tried here, sending alone disables it for a
    // signed-in user.
    failed.diagnostics = {DiagnosticsState::Kind::failed, "status 500"};
    MenuState inTour = tourDone();
    // Any stage other than done would serve as "in the tour"; practice stands for them. Navigation
    // and the two items that repeat parts of the setup are disabled, while the camera items stay
    // usable.
    inTour.stage = OnboardingStage::practice;
    MenuState updates = tourDone();
    updates.canCheckForUpdates = true;
    const std::vector<Case> cases = {
        {"restoring: the sign-in items, all disabled", restoring,
         {{"Sign In with Google…", false}, {"Sign In with Microsoft…", false}, {"Send Diagnostics", false},
          {"Run Setup Again…", false}, {"Account Settings…", true}}},
        {"signed out: the sign-in items enabled", signedOut,
         {{"Sign In with Google…", true}, {"Sign In with Microsoft…", true}, {"Send Diagnostics", false}}},
        {"sending diagnostics", sending, {{"Send Diagnostics", false}}},
        {"diagnostics sent", sent, {{"Send Diagnostics", true}}},
        {"diagnostics failed", failed, {{"Send Diagnostics", true}}},
        {"before the tour is done", inTour,
         {{"Home", false}, {"Studio", false}, {"Connect", false}, {"Run Setup Again…", false},
          {"Take the Practice Call Again…", false}, {"Show Getting Started on Home", true},
          {"Camera Settings…", true}, {"Add Dorediz Camera…", true}, {"Check Camera Service", true},
          {"Remove Dorediz Camera", true}}},
        {"tour done", tourDone(),
         {{"Home", true}, {"Studio", true}, {"Connect", true}, {"Run Setup Again…", true},
          {"Take the Practice Call Again…", true}, {"Check for Updates…", false}}},
        {"an update check may run", updates, {{"Check for Updates…", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<MenuItem> items = menuCommands(c.state);
        for (const auto& [title, enabled] : c.enabled) {
            SCOPED_TRACE(title);
            const MenuItem* item = find(items, QString::fromUtf8(title));
            ASSERT_TRUE(item);
            EXPECT_EQ(item->enabled, enabled);
        }
    }
    // The account line and Sign Out must be absent during a restore, not merely hidden or
    // disabled: find would still return a hidden item.
    const std::vector<MenuItem> restoringItems = menuCommands(restoring);
    EXPECT_FALSE(find(restoringItems, "Sign Out"));
    EXPECT_FALSE(find(restoringItems, "Signed in"));
}

TEST(MenuCommands, TheAccountLineIsTheAddressOnOneLineOrSignedIn) {
    struct Case {
        const char* name;
        std::optional<std::string> email;
        QString line;
    };
    // Far longer than a menu line may be. The expected result is 79 letters plus the ellipsis, 80
    // UTF-16 units in all.
    const std::string long10k(10000, 'a');
    const std::vector<Case> cases = {
        {"no address", std::nullopt, "Signed in"},
        {"an empty address", std::string(), "Signed in"},
        {"an address", std::string("ada@example.com"), "ada@example.com"},
        {"lines", std::string("ada@example.com\nSign Out\r\nx"), "ada@example.com…"},
        {"10,000 characters", long10k, QString(79, 'a') + QChar(0x2026)},
        {"an ampersand", std::string("a&b@example.com"), "a&&b@example.com"},
    };
    // The line with breaks is cut at the first one and gets an ellipsis, so the "Sign Out" in the
    // address's second line never shows. The ampersand is doubled because Qt menus take a single
    // one as the mark of a mnemonic key.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuState state = tourDone();
        state.account = signedIn(c.email);
        const QStringList account = titles(menuCommands(state), MenuName::account);
        // The account menu is settings, divider, address line, Sign Out. The size is asserted
        // first because indexes 2 and 3 are read next.
        ASSERT_EQ(account.size(), 4);
        EXPECT_EQ(account[2], c.line);
        EXPECT_EQ(account[3], "Sign Out");
    }
    // A cut never splits a character made of two UTF-16 units.
    const QString cut = menuLine(QString(78, 'a') + QString::fromUtf8("😀😀"));
    // The input has 78 + 2 × 2 = 82 units, so it must be cut. Keeping 79 units would take half of
    // the first emoji, so the cut falls back to 78 and the result is 79 units long with the
    // ellipsis.
    EXPECT_EQ(cut, QString(78, 'a') + QChar(0x2026));
}

TEST(MenuCommands, TheTourSubmenuIsThereOnlyForInternalInstalls) {
    MenuState state = tourDone();
    const std::vector<MenuItem> external = menuCommands(state);
    const MenuItem* hidden = find(external, "Jump to Tour Step (Internal)");
    ASSERT_TRUE(hidden);
    // For an external install the entry remains in the table with its hidden flag set, so find
    // returns it although titles would leave it out.
    EXPECT_TRUE(hidden->hidden);

    state.internal = true;
    std::vector<MenuItem> items = menuCommands(state);
    const MenuItem* jump = find(items, "Jump to Tour Step (Internal)");
    ASSERT_TRUE(jump);
    EXPECT_FALSE(jump->hidden);
    EXPECT_TRUE(jump->enabled);
    EXPECT_EQ(titles(jump->submenu),
              QStringList({"Set up", "Two cues", "Practice call", "Your call app", "Your next call", "-", "Home"}));
    // Each step's argument is the OnboardingStage as an int. "Home" stands for done, the stage
    // after the tour, and "Two cues" at index 1 for cues.
    EXPECT_EQ(jump->submenu.back().argument, static_cast<int>(OnboardingStage::done));
    EXPECT_EQ(jump->submenu[1].argument, static_cast<int>(OnboardingStage::cues));

    state.account = kind(AccountState::Kind::signedOut);
    // Assigning to items leaves jump pointing at replaced elements, hence the fresh lookup below.
    items = menuCommands(state);
    EXPECT_FALSE(find(items, "Jump to Tour Step (Internal)")->enabled);
}

TEST(MenuCommands, TogglesShowTheState) {
    MenuState state = tourDone();
    state.previewEnabled = false;
    state.overlayEnabled = false;
    // Camera Strip takes its check mark from the layout value, unlike the other toggles here,
    // which follow a bool.
    state.cameraLayout = core::CameraLayout::strip;
    state.listenDuringCalls = false;
    std::vector<MenuItem> items = menuCommands(state);
    EXPECT_FALSE(find(items, "Preview")->checked);
    EXPECT_FALSE(find(items, "Show Cues to Participants")->checked);
    EXPECT_TRUE(find(items, "Camera Strip")->checked);
    EXPECT_FALSE(find(items, "Listen During Calls")->checked);
    EXPECT_EQ(find(items, "Camera Strip")->kind, MenuItem::Kind::toggle);
    // The untouched baseline checks the defaults: preview and cues on, strip layout off.
    items = menuCommands(tourDone());
    EXPECT_TRUE(find(items, "Preview")->checked);
    EXPECT_TRUE(find(items, "Show Cues to Participants")->checked);
    EXPECT_FALSE(find(items, "Camera Strip")->checked);
}

// A tray state with no call, no listening and no unread messages. The elapsed text is set although
// "Ready" doesn't show it; it appears once the camera is active.
TrayState idle() {
    TrayState state;
    state.elapsed = "0:00";
    return state;
}

// Unread messages put one row and a divider in front of the twelve common rows. Zero or a negative
// count adds nothing, for admins as well. The admin row states the count, while the other one
// doesn't.
TEST(TrayMenu, RowsFollowTheUnreadMessagesAndTheAccount) {
    const QStringList common = {"Ready", "Not listening", "-", "Show Widget (Ctrl+Alt+O)", "Draw on Camera (Ctrl+Alt+D)",
                                "Start Listening", "Show Cues to Participants", "Camera Strip",
                                "Undo Last Change (Ctrl+Alt+Z)", "-", "Open dorediz", "Quit dorediz"};
    struct Case {
        const char* name;
        std::int64_t unread;
        bool admin;
        QStringList first;
    };
    // The large counts guard against narrowing: 5,000,000,000 cut to 32 bits would read 705032704.
    const std::vector<Case> cases = {
        {"no unread", 0, false, {}},
        {"no unread, admin", 0, true, {}},
        {"one unread", 1, false, {"New Message from Vuda", "-"}},
        {"admin", 3, true, {"Feedback Inbox · 3 Unread", "-"}},
        {"beyond 32 bits", 5'000'000'000LL, true, {"Feedback Inbox · 5000000000 Unread", "-"}},
        {"the most there is", std::numeric_limits<std::int64_t>::max(), true,
         {"Feedback Inbox · 9223372036854775807 Unread", "-"}},
        {"negative", -4, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrayState state = idle();
        state.unread = c.unread;
        state.admin = c.admin;
        EXPECT_EQ(titles(trayMenu(state)), c.first + common);
    }
}

TEST(TrayMenu, TheCallLineNamesTheAppsOnlyWhenItCan) {
    TrayState state = idle();
    EXPECT_EQ(trayMenu(state)[0].title, "Ready");
    state.cameraActive = true;
    state.elapsed = "0:05";
    EXPECT_EQ(trayMenu(state)[0].title, "On a call · 0:05");
    // The app text is added after a second separator; while it is empty, the line ends with the
    // elapsed time and has no dangling separator.
    state.usedBy = "In use by Zoom";
    EXPECT_EQ(trayMenu(state)[0].title, "On a call · 0:05 · In use by Zoom");
    // The call line is information, not a command, so it stays disabled even during a call.
    EXPECT_FALSE(trayMenu(state)[0].enabled);
}

TEST(TrayMenu, ListeningShowsItsStatusAndTheMatchingButton) {
    struct Case {
        Status status;
        const char* text;
        const char* button;
    };
    // Health changes the status text but not the button: every listening state offers Stop.
    // Starting offers it too, so a start under way can be called off from the same row, while
    // failed and idle offer Start.
    const std::vector<Case> cases = {
        {Status::listening(Health::healthy), "Listening", "Stop Listening"},
        {Status::listening(Health::reconnecting), "Reconnecting…", "Stop Listening"},
        {Status::listening(Health::degraded), "Mic only", "Stop Listening"},
        {Status::failed("no microphone"), "Listening failed", "Start Listening"},
        {Status::idle(), "Not listening", "Start Listening"},
        {Status::starting(), "Starting…", "Stop Listening"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TrayState state = idle();
        state.listening = c.status;
        const std::vector<MenuItem> rows = trayMenu(state);
        // Fixed row numbers work because idle() has no unread messages; an inbox row and its
        // divider would shift everything by two.
        EXPECT_EQ(rows[1].title, c.text);
        EXPECT_EQ(rows[5].title, c.button);
        EXPECT_EQ(rows[5].shortcut, "");
    }
}

TEST(TrayMenu, ButtonsAndTogglesFollowTheCallControls) {
    TrayState state = idle();
    state.widgetShowing = true;
    state.drawing = true;
    state.overlayEnabled = false;
    state.strip = true;
    state.canUndoLast = true;
    // Rows 3 to 8 are widget, drawing, listening, cues, strip and undo, in the order of the common
    // list above.
    std::vector<MenuItem> rows = trayMenu(state);
    EXPECT_EQ(rows[3].title, "Hide Widget (Ctrl+Alt+O)");
    EXPECT_EQ(rows[4].title, "Stop Drawing (Ctrl+Alt+D)");
    EXPECT_FALSE(rows[6].checked);
    EXPECT_TRUE(rows[7].checked);
    EXPECT_TRUE(rows[8].enabled);
    EXPECT_EQ(rows.back().action, MenuAction::quit);
    state.canUndoLast = false;
    rows = trayMenu(state);
    EXPECT_FALSE(rows[8].enabled);
    // Tray rows spell their keys in the title, as in "Hide Widget (Ctrl+Alt+O)", and leave the
    // shortcut field empty, unlike the menu bar items.
    for (const MenuItem& row : rows) {
        EXPECT_TRUE(row.shortcut.isEmpty()) << row.title.toStdString();
    }
}

}  // namespace
}  // namespace dorediz::shell
