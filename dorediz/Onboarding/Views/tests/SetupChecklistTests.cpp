// The setup checklist: its rows as a function of the models' values, and as real widgets over
// a real onboarding model and camera service manager on the manual clock, drawn offscreen.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DoredizCore/Control/ActivityReader.h"
#include "DoredizCore/tests/CameraPortalTesting.h"
#include "dorediz/Onboarding/Views/SetupChecklist.h"
#include "dorediz/Onboarding/tests/OnboardingTesting.h"
#include "dorediz/Upkeep/SystemctlRequests.h"
#include "dorediz/Upkeep/tests/CameraServiceTesting.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/BrandButton.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::onboarding {
namespace {

using views::Theme;
using Access = OnboardingModel::ExtensionAccess;
using Probe = OnboardingModel::ProbeState;
using Authorisation = OnboardingModel::Authorisation;
using Phase = OnboardingModel::ApprovalPhase;
using Health = model::ExtensionHealth;
using Kind = ChecklistPart::Kind;
using upkeep::InstallLocation;
namespace fs = std::filesystem;

// --- The rows as a function of the facts.

// Everything settled, listening off.
ChecklistFacts settledFacts() {
    // The view tests start from a copy of these facts and change one or a few fields, so a failing
    // case points at those fields. Fields not set here keep the defaults of ChecklistFacts.
    ChecklistFacts f;
    f.cameraStatus = Authorisation::authorised;
    f.health = Health::active;
    f.extensionAccess = {Access::Kind::granted, {}};
    f.extensionReady = true;
    // The choice has three values: nullopt is unanswered, false is declined, true is allowed. Only
    // true brings the call-audio row, so these facts give three rows.
    f.listeningChoice = false;
    // Whether listening is settled is a fact of its own, as extensionReady is: the view takes it
    // as given. A test that changes listeningChoice alone therefore still has listeningSettled
    // true.
    f.listeningSettled = true;
    f.cameras = {{"cam-1", "Desk camera"}};
    // This has to match the id of the one listed camera. With an empty selection the camera row
    // would offer a picker and ask for a choice.
    f.selectedCamera = "cam-1";
    return f;
}

// The result is a reference into view.rows, so the view has to outlive it. Passing a temporary
// view works only within one expression, or when the caller copies the row into a value, as the
// table tests below do. A caller that keeps a reference needs a named view, as `after` is in the
// README test.
const ChecklistRowView& row(const ChecklistView& view, const std::string& title) {
    const auto found = std::find_if(view.rows.begin(), view.rows.end(), [&](const auto& r) { return r.title == title; });
    EXPECT_NE(found, view.rows.end()) << title;
    return *found;
}

// Parts without text drop out, so a comparison sees the sentences alone, in row order. The blocked
// camera service row, for example, has four parts but gives two texts: its steps are in `lines`
// and its button in `buttons`.
std::vector<std::string> texts(const ChecklistRowView& r) {
    std::vector<std::string> out;
    for (const ChecklistPart& part : r.parts) {
        if (!part.text.empty()) {
            out.push_back(part.text);
        }
    }
    return out;
}

// Gathers the buttons of all parts into one list and marks a disabled one, so a single comparison
// covers label, order and enabled state. A button "Checking…" that can't be pressed comes out as
// "Checking… (off)".
std::vector<std::string> labels(const ChecklistRowView& r) {
    std::vector<std::string> out;
    for (const ChecklistPart& part : r.parts) {
        for (const ChecklistButton& b : part.buttons) {
            out.push_back(b.label + (b.enabled ? "" : " (off)"));
        }
    }
    return out;
}

bool hasSpinner(const ChecklistRowView& r) {
    return std::any_of(r.parts.begin(), r.parts.end(), [](const auto& p) { return p.kind == Kind::spinner; });
}

// The README's tour line, step 3 of the first day.
std::string readmeTourLine() {
    // A README that can't be opened makes the first getline fail, so the function returns the same
    // empty string as for a README without the line. The caller's ASSERT reports both alike.
    std::ifstream in(fs::path(DOREDIZ_SOURCE_DIR) / "README.md");
    std::string line;
    while (std::getline(in, line)) {
        // With position 0, rfind can match only at the very start, which makes this a starts-with
        // test. An indented line, or a step with another number, is not found.
        if (line.rfind("3. The tour:", 0) == 0) {
            return line;
        }
    }
    return {};
}

// The label has to stand in straight double quotes with nothing else between them. "Off." in
// quotes would not count as naming Off, nor would the bare word in the prose.
bool names(const std::string& line, const std::string& label) {
    return line.find("\"" + label + "\"") != std::string::npos;
}

// The README walks a new user through the checklist: each button it says to click is on the
// screen at that point, with a microphone and without one, and what it says the screen then
// shows is what the rows show.
TEST(SetupChecklistView, TheReadmesTourLineNamesTheButtonsTheChecklistShows) {
    const std::string line = readmeTourLine();
    // Every later check reads this line, so the test stops here instead of reporting each label as
    // missing.
    ASSERT_FALSE(line.empty()) << "no tour line in README.md";

    ChecklistFacts asked = settledFacts();
    asked.listeningChoice = std::nullopt;
    EXPECT_EQ(labels(row(SetupChecklist::view(asked), "Listening on calls")),
              (std::vector<std::string>{"Allow listening", "Not now"}));
    EXPECT_TRUE(names(line, "Allow listening"));

    // With a microphone, listening allowed: the call-audio check follows.
    ChecklistFacts allowed = settledFacts();
    allowed.listeningChoice = true;
    allowed.microphoneStatus = Authorisation::authorised;
    EXPECT_EQ(labels(row(SetupChecklist::view(allowed), "The other side of the call")),
              (std::vector<std::string>{"Check call audio", "Skip for now"}));
    EXPECT_TRUE(names(line, "Check call audio"));

    // Without one, listening allowed offers only "Not now"; once clicked, the row is off and
    // no call-audio check follows.
    ChecklistFacts noMicrophone = allowed;
    noMicrophone.microphoneStatus = Authorisation::notDetermined;
    EXPECT_EQ(labels(row(SetupChecklist::view(noMicrophone), "Listening on calls")),
              std::vector<std::string>{"Not now"});
    EXPECT_TRUE(names(line, "Not now"));
    ChecklistFacts declined = settledFacts();
    const ChecklistView after = SetupChecklist::view(declined);
    // The three are the camera, the camera service and listening. A declined choice takes the
    // fourth row away altogether instead of showing it as done.
    EXPECT_EQ(after.rows.size(), 3u) << "no call-audio row";
    const ChecklistRowView& off = row(after, "Listening on calls");
    EXPECT_EQ(labels(off), std::vector<std::string>{"Turn on listening"});
    ASSERT_FALSE(texts(off).empty());
    // Only the start is compared here; the table test of the listening rows holds the full
    // sentence.
    EXPECT_EQ(texts(off).front().rfind("Off.", 0), 0u);
    EXPECT_TRUE(names(line, "Off")) << line;
    EXPECT_TRUE(names(line, "Turn on listening")) << line;
    // This is a phrase of the README's prose, not a label, so it is searched without quotes.
    // Rewording that part of the line breaks the test even if the meaning stays.
    EXPECT_NE(line.find("no call-audio check follows"), std::string::npos) << line;
    EXPECT_EQ(after.button, "Continue");
    EXPECT_TRUE(names(line, "Continue"));
}

TEST(SetupChecklistView, TheCameraServiceRowFollowsHealthRequestPhaseAndAccess) {
    // The first five fields after the name go into the facts; the last four are what the row must
    // then show.
    struct Case {
        const char* name;
        Health health;
        bool requested;
        Phase phase;
        Access access;
        bool rechecking;
        RowState state;
        std::vector<std::string> texts;
        std::vector<std::string> buttons;
        bool spinner;
    };
    const std::string priming = "This adds Dorediz Camera to the camera list of your call apps.";
    // Health alone doesn't decide the row. While checking, or when approval is needed, a launch
    // without a request shows the priming text and "Add Dorediz Camera"; after a request the same
    // health shows a spinner or the unblocking steps. Once health is active the access takes over:
    // contacting, waiting and asking are busy, granted is done, and idle, denied and failed are
    // open.
    const std::vector<Case> cases = {
        {"fresh launch", Health::checking, false, Phase::primed, {}, false, RowState::todo, {priming},
         {"Add Dorediz Camera"}, false},
        {"after a request", Health::checking, true, Phase::requested, {}, false, RowState::busy, {"Checking…"}, {},
         true},
        {"installing", Health::installing, true, Phase::requested, {}, false, RowState::busy,
         {"Adding the camera…"}, {}, true},
        {"blocked, not asked yet", Health::needsApproval, false, Phase::primed, {}, false, RowState::todo,
         {priming}, {"Add Dorediz Camera"}, false},
        {"blocked after a request", Health::needsApproval, true, Phase::requested, {}, false, RowState::todo,
         {"Dorediz Camera is blocked for your account:", "This row turns green once the camera runs."},
         {"Check again"}, false},
        {"blocked, rechecking", Health::needsApproval, true, Phase::settingsOpened, {}, true, RowState::todo,
         {"Dorediz Camera is blocked for your account:", "This row turns green once the camera runs."},
         {"Checking… (off)"}, false},
        {"restart", Health::needsReboot, true, Phase::requested, {}, false, RowState::todo,
         {"Restart your computer to finish. This list picks up where it left off."}, {}, false},
        {"failed", Health::failed, true, Phase::requested, {}, false, RowState::todo,
         {"The camera couldn’t be added. systemctl said no."}, {"Try again"}, false},
        {"access idle", Health::active, true, Phase::requested, {Access::Kind::idle, {}}, false, RowState::todo,
         {"Installed. Dorediz Camera asks for the camera once more."}, {"Ask now"}, false},
        {"access contacting", Health::active, true, Phase::requested, {Access::Kind::contacting, {}}, false,
         RowState::busy, {"Installed. Dorediz Camera is starting."}, {}, true},
        {"access waiting", Health::active, true, Phase::requested, {Access::Kind::waiting, {}}, false,
         RowState::busy, {"Installed. It shows up in the camera list within a minute."}, {}, true},
        {"access asking", Health::active, true, Phase::requested, {Access::Kind::asking, {}}, false, RowState::busy,
         {"Installed. Dorediz Camera is opening your camera."}, {}, true},
        {"access granted", Health::active, true, Phase::requested, {Access::Kind::granted, {}}, false,
         RowState::done, {"Installed. Every call app can pick it now."}, {}, false},
        {"access denied", Health::active, true, Phase::requested, {Access::Kind::denied, {}}, false,
         RowState::todo, {"Installed, but blocked: the camera service may not open your camera."}, {}, false},
        {"access failed", Health::active, true, Phase::requested, {Access::Kind::failed, "No frame came."}, false,
         RowState::todo, {"Installed. No frame came."}, {"Check again"}, false},
    };
    for (const Case& c : cases) {
        // The trace puts the case's name into a failure message. The checks are EXPECTs, so one
        // failing case doesn't hide the ones after it.
        SCOPED_TRACE(c.name);
        ChecklistFacts f = settledFacts();
        f.health = c.health;
        f.requestedThisLaunch = c.requested;
        f.approvalPhase = c.phase;
        f.extensionAccess = c.access;
        f.rechecking = c.rechecking;
        // Set for all cases, yet only the failed one may show it: its text is "The camera couldn’t
        // be added. " followed by this status. In the other cases the exact comparison of texts
        // would catch the status leaking in.
        f.status = "systemctl said no.";
        // Held by value, because the view it comes from is a temporary that ends with this
        // statement.
        const ChecklistRowView r = row(SetupChecklist::view(f), "Dorediz Camera");
        EXPECT_EQ(r.state, c.state);
        EXPECT_EQ(texts(r), c.texts);
        EXPECT_EQ(labels(r), c.buttons);
        EXPECT_EQ(hasSpinner(r), c.spinner);
    }
}

TEST(SetupChecklistView, ACameraTheAppRunsItselfSaysSoOnceItIsAnswered) {
    ChecklistFacts f = settledFacts();
    // Everything else stays as settled, so the changed sentence comes from this flag alone.
    // Without it the same facts read "Installed. Every call app can pick it now.", which leaves
    // out that the camera goes away with the app.
    f.cameraWithApp = true;
    const ChecklistRowView done = row(SetupChecklist::view(f), "Dorediz Camera");
    EXPECT_EQ(done.state, RowState::done);
    EXPECT_EQ(texts(done), std::vector<std::string>{"Dorediz Camera runs with dorediz on this machine. Every call "
                                                    "app can pick it while dorediz is open."});
    EXPECT_TRUE(SetupChecklist::view(f).settled);
}

TEST(SetupChecklistView, TheSettingsCardNumbersItsThreeSteps) {
    ChecklistFacts f = settledFacts();
    f.health = Health::needsApproval;
    f.approvalPhase = Phase::requested;
    const ChecklistRowView r = row(SetupChecklist::view(f), "Dorediz Camera");
    // Fatal on purpose: the lines below index parts 1 and 3. The steps stand second, between the
    // two sentences, and the button comes last.
    ASSERT_EQ(r.parts.size(), 4u);
    EXPECT_EQ(r.parts[1].kind, Kind::steps);
    // The lines are the bare step texts, with no numerals in them.
    EXPECT_EQ(r.parts[1].lines, (std::vector<std::string>{"Open a terminal.",
                                                          "Run systemctl --user unmask dorediz-camera.",
                                                          "Come back and check again."}));
    // The label of this button changes between "Check again" and "Checking…", so the action is
    // what ties it to the recheck. Using at(0) turns a missing button into an exception instead of
    // a stray read.
    EXPECT_EQ(r.parts[3].buttons.at(0).action, ChecklistAction::recheckCamera);
}

TEST(SetupChecklistView, TheMoveStepsStartWithASentenceByWhereTheAppRuns) {
    // Begins with a space because it is glued to the first sentence, and the row must hold the two
    // as one text part.
    const std::string rest = " Quit dorediz. Open the installed dorediz — everything you’ve set up is saved.";
    // Only the read-only copy, Downloads and an external disk have a sentence that names the
    // place. The last two locations share the general one, so nothing is claimed about where the
    // app lies.
    const std::vector<std::pair<InstallLocation, std::string>> cases = {
        {InstallLocation::dmg, "Copy dorediz off the read-only copy and install it, for example under ~/.local."},
        {InstallLocation::downloads,
         "Move dorediz out of Downloads and install it, for example under ~/.local."},
        {InstallLocation::externalVolume,
         "Copy dorediz off the external disk and install it, for example under ~/.local."},
        {InstallLocation::other, "Install it, for example under ~/.local."},
        {InstallLocation::translocated, "Install it, for example under ~/.local."},
    };
    for (const auto& [location, first] : cases) {
        // The location's raw value makes the trace readable, as the cases have no name of their
        // own.
        SCOPED_TRACE(std::string(upkeep::rawValue(location)));
        ChecklistFacts f = settledFacts();
        f.health = Health::notInApplications;
        f.location = location;
        const ChecklistRowView r = row(SetupChecklist::view(f), "Dorediz Camera");
        EXPECT_EQ(texts(r), std::vector<std::string>{first + rest});
        // No button is offered: the way on is to quit and open the installed app, which the text
        // asks for. The row stays open until then.
        EXPECT_TRUE(labels(r).empty());
        EXPECT_EQ(r.state, RowState::todo);
    }
}

TEST(SetupChecklistView, TheCameraRowAsksForAccessThenOffersThePickerOnlyWhenAChoiceIsOpen) {
    const CameraPicker::Entry desk{"cam-1", "Desk camera"}, phone{"cam-2", "Phone camera"};
    // The placeholder has the empty id, the same value an unset selection has. With nothing chosen
    // the picker's selection therefore matches this entry, without a special case.
    const CameraPicker::Entry none{"", "Choose a camera"};
    const std::string choose = "Choose the camera dorediz should use.";
    const std::string inUse = "dorediz uses it only while its window is open or a call is on.";
    struct Case {
        const char* name;
        Authorisation status;
        bool portal;
        std::vector<CameraPicker::Entry> cameras;
        std::string selected;
        RowState state;
        std::vector<std::string> texts;
        std::vector<std::string> buttons;
        // An empty optional means that the row must have no picker part at all, which is not the
        // same as a picker without entries.
        std::optional<std::vector<CameraPicker::Entry>> picker;
    };
    // A picker needs granted access, at least one camera, and something to decide: several
    // cameras, or none chosen yet. One camera that is chosen gives no picker; one that isn't gives
    // {none, phone}; two with cam-2 chosen give {desk, phone}, without the placeholder. An open
    // choice doesn't hold the row back: it is done in those cases too.
    const std::vector<Case> cases = {
        // Nothing to ask: the test pattern stands in, and the row is answered.
        {"no camera at all", Authorisation::notDetermined, false, {}, "", RowState::done,
         {"No camera found. The test pattern stands in until you connect one; dorediz picks it up here."}, {},
         std::nullopt},
        {"a portal to ask", Authorisation::notDetermined, true, {}, "", RowState::todo,
         {"Your desktop asks once. Click Allow."}, {"Allow camera"}, std::nullopt},
        {"refused", Authorisation::denied, false, {desk}, "", RowState::todo,
         {"dorediz may not open your camera. Add your account to the video group, then log in again."}, {},
         std::nullopt},
        {"one camera chosen by itself", Authorisation::authorised, false, {desk}, "cam-1", RowState::done, {inUse},
         {}, std::nullopt},
        {"one camera none chosen", Authorisation::authorised, false, {phone}, "", RowState::done, {choose}, {},
         std::vector{none, phone}},
        {"two cameras", Authorisation::authorised, false, {desk, phone}, "cam-2", RowState::done, {inUse}, {},
         std::vector{desk, phone}},
        {"two cameras none chosen", Authorisation::authorised, false, {desk, phone}, "", RowState::done, {choose},
         {}, std::vector{none, desk, phone}},
        {"authorised without cameras", Authorisation::authorised, true, {}, "", RowState::done, {inUse}, {},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChecklistFacts f = settledFacts();
        f.cameraStatus = c.status;
        // The portal matters only while the status is undetermined. There it turns a row that
        // needs no answer into one with "Allow camera"; in the authorised case below it changes
        // nothing.
        f.cameraPortal = c.portal;
        f.cameras = c.cameras;
        f.selectedCamera = c.selected;
        const ChecklistRowView r = row(SetupChecklist::view(f), "Your camera");
        EXPECT_EQ(r.state, c.state);
        EXPECT_EQ(texts(r), c.texts);
        EXPECT_EQ(labels(r), c.buttons);
        const auto picker =
            std::find_if(r.parts.begin(), r.parts.end(), [](const auto& p) { return p.kind == Kind::picker; });
        // Compares presence with presence, and stops on a mismatch. Inside the `if` below the
        // iterator is then known to point at a part.
        ASSERT_EQ(picker != r.parts.end(), c.picker.has_value());
        if (c.picker) {
            EXPECT_EQ(picker->entries, *c.picker);
            // Holds for the unchosen cases too: both sides are then the empty id of the
            // placeholder.
            EXPECT_EQ(picker->selection, c.selected);
        }
    }
}

TEST(SetupChecklistView, TheListeningRowsFollowTheChoiceMicrophoneAndCheck) {
    // Ends with a space, since the sentence about where the audio goes is added to it. That second
    // sentence is the only thing the engine changes in these rows.
    const std::string ask =
        "dorediz can listen while a call app uses Dorediz Camera, so live cues follow the call and the agent can "
        "offer cues. ";
    struct Case {
        const char* name;
        std::optional<bool> choice;
        Authorisation microphone;
        model::TranscriptionEngine engine;
        // An empty initialiser in the table gives the default probe state, meaning that no check
        // has run. With listening on, that is the state which offers "Check call audio".
        Probe audio;
        std::vector<std::string> listening;
        std::vector<std::string> listeningButtons;
        RowState listeningState;
        // None: no call-audio row.
        std::optional<std::vector<std::string>> audioTexts;
        // Compared only when audioTexts has a value. In the rows without a call-audio row, this
        // field and the next are mere fillers.
        std::vector<std::string> audioButtons;
        RowState audioState;
    };
    const auto cloud = model::TranscriptionEngine::cloud;
    // The call-audio row depends on the choice alone: it is there even when the microphone is
    // missing or refused, as the two rows can be answered separately. A refused or unconfirmed
    // check shows the probe's own message and may be repeated or skipped. A skipped one stays
    // open, with "Check now", because nothing was heard.
    const std::vector<Case> cases = {
        {"unanswered, cloud", std::nullopt, Authorisation::authorised, cloud, {},
         {ask + "The audio goes to Meta for transcription and isn’t kept.", "Your cues work either way."},
         {"Allow listening", "Not now"}, RowState::todo, std::nullopt, {}, RowState::todo},
        {"unanswered, on this computer", std::nullopt, Authorisation::authorised, model::TranscriptionEngine::local,
         {}, {ask + "The audio never leaves this computer.", "Your cues work either way."},
         {"Allow listening", "Not now"}, RowState::todo, std::nullopt, {}, RowState::todo},
        {"off", false, Authorisation::authorised, cloud, {},
         {"Off. Your cues work the same; Settings › Calls turns it on."}, {"Turn on listening"}, RowState::done,
         std::nullopt, {}, RowState::todo},
        {"on without a microphone", true, Authorisation::notDetermined, cloud, {},
         {"No microphone found. Connect one, or choose Not now."}, {"Not now"},
         RowState::todo,
         std::vector<std::string>{"So the agent hears the other side too. dorediz plays a short sound to check."},
         {"Check call audio", "Skip for now"}, RowState::todo},
        {"on, microphone refused", true, Authorisation::denied, cloud, {},
         {"dorediz may not use your microphone. Check your session’s sound settings."}, {"Not now"},
         RowState::todo,
         std::vector<std::string>{"So the agent hears the other side too. dorediz plays a short sound to check."},
         {"Check call audio", "Skip for now"}, RowState::todo},
        {"on, checking", true, Authorisation::authorised, cloud, {Probe::Kind::probing, {}},
         {"On. Listen in the widget turns it off for one call."}, {}, RowState::done,
         std::vector<std::string>{"Playing a short sound to check."}, {}, RowState::busy},
        {"on, heard", true, Authorisation::authorised, cloud, {Probe::Kind::granted, {}},
         {"On. Listen in the widget turns it off for one call."}, {}, RowState::done,
         std::vector<std::string>{"The agent hears everyone on the call."}, {}, RowState::done},
        {"on, skipped", true, Authorisation::authorised, cloud, {Probe::Kind::skipped, {}},
         {"On. Listen in the widget turns it off for one call."}, {}, RowState::done,
         std::vector<std::string>{"Skipped. The agent hears only you."}, {"Check now"}, RowState::todo},
        {"on, refused", true, Authorisation::authorised, cloud, {Probe::Kind::denied, "PipeWire won’t (-13)."},
         {"On. Listen in the widget turns it off for one call."}, {}, RowState::done,
         std::vector<std::string>{"PipeWire won’t (-13).", "Skipping is fine: the agent hears only you."},
         {"Check again", "Skip for now"}, RowState::todo},
        {"on, unconfirmed", true, Authorisation::authorised, cloud, {Probe::Kind::unconfirmed, "Nothing heard."},
         {"On. Listen in the widget turns it off for one call."}, {}, RowState::done,
         std::vector<std::string>{"Nothing heard.", "Skipping is fine: the agent hears only you."},
         {"Check again", "Skip for now"}, RowState::todo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChecklistFacts f = settledFacts();
        f.listeningChoice = c.choice;
        f.microphoneStatus = c.microphone;
        f.engine = c.engine;
        f.callAudio = c.audio;
        const ChecklistView v = SetupChecklist::view(f);
        const ChecklistRowView& listening = row(v, "Listening on calls");
        EXPECT_EQ(texts(listening), c.listening);
        EXPECT_EQ(labels(listening), c.listeningButtons);
        EXPECT_EQ(listening.state, c.listeningState);
        // Searches by hand instead of through row(), which records a failure for a missing title.
        // Here a missing row is the right result for some cases.
        const auto audio = std::find_if(v.rows.begin(), v.rows.end(),
                                        [](const auto& r) { return r.title == "The other side of the call"; });
        // Stops on a mismatch, so the iterator may be dereferenced below whenever texts are
        // expected.
        ASSERT_EQ(audio != v.rows.end(), c.audioTexts.has_value());
        if (c.audioTexts) {
            EXPECT_EQ(texts(*audio), *c.audioTexts);
            EXPECT_EQ(labels(*audio), c.audioButtons);
            EXPECT_EQ(audio->state, c.audioState);
        }
    }
}

TEST(SetupChecklistView, TheFootFollowsTheSettledRuleAndWhyTheChecklistShows) {
    // The three flags are joined by "and" to give `settled`. The button's word depends only on why
    // the checklist is open: "Done" when it was reopened for itself, "Continue" on a first run or
    // for the tour. The footer asks for answers while anything is open, and announces what comes
    // next once settled, except for the reopened checklist, where nothing follows.
    struct Case {
        const char* name;
        bool camera, extension, listening;
        std::optional<OnboardingModel::Reopened> reopened;
        bool settled;
        std::string button;
        std::optional<std::string> footer;
    };
    const std::string answer = "Answer every row to continue.";
    const std::string next = "Next: two cues and a practice call, about three minutes.";
    const std::vector<Case> cases = {
        {"first run, settled", true, true, true, std::nullopt, true, "Continue", next},
        {"camera refused", false, true, true, std::nullopt, false, "Continue", answer},
        {"camera service not ready", true, false, true, std::nullopt, false, "Continue", answer},
        {"listening open", true, true, false, std::nullopt, false, "Continue", answer},
        {"tour again, settled", true, true, true, OnboardingModel::Reopened::tour, true, "Continue", next},
        {"checklist again, settled", true, true, true, OnboardingModel::Reopened::checklist, true, "Done",
         std::nullopt},
        {"checklist again, open", true, false, true, OnboardingModel::Reopened::checklist, false, "Done", answer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChecklistFacts f = settledFacts();
        // The unanswered camera has to be "denied". An undetermined status would count as answered
        // here, since these facts have no portal to ask, as the loop at the end of this test
        // shows.
        f.cameraStatus = c.camera ? Authorisation::authorised : Authorisation::denied;
        f.extensionReady = c.extension;
        f.listeningSettled = c.listening;
        f.reopenedFor = c.reopened;
        const ChecklistView v = SetupChecklist::view(f);
        EXPECT_EQ(v.settled, c.settled);
        EXPECT_EQ(v.button, c.button);
        EXPECT_EQ(v.footer, c.footer);
    }
    // No camera: answered unless a portal can still be asked.
    for (const bool portal : {false, true}) {
        SCOPED_TRACE(portal ? "no camera, a portal" : "no camera, no portal");
        ChecklistFacts f = settledFacts();
        f.cameraStatus = Authorisation::notDetermined;
        f.cameraPortal = portal;
        EXPECT_EQ(SetupChecklist::view(f).settled, !portal);
    }
}

// --- The widgets over the real models.

struct HeldRequests final : upkeep::ServiceRequests {
    // Requests are kept and never answered, so the manager stays in the state that a request put
    // it in until a test calls didFinishWithResult or didFailWithError itself. Holding the shared
    // pointers keeps the requests alive for those calls.
    std::vector<std::shared_ptr<upkeep::ServiceRequest>> submitted;
    void submit(std::shared_ptr<upkeep::ServiceRequest> request) override { submitted.push_back(std::move(request)); }
};

// An opening of the camera whose first picture arrives at once.
struct FramingOpening final : OnboardingModel::CameraOpening {
    bool start(std::function<void()> onFrame) override {
        // The callback runs inside start, before it returns true, so the caller hears of the
        // picture before it learns that the opening worked. No event loop or clock is needed for
        // it.
        onFrame();
        return true;
    }
    void stop() override {}
};

class SetupChecklistTest : public testing::OnboardingTest {
  protected:
    void SetUp() override {
        OnboardingTest::SetUp();
        // The accessibility settings are one object shared by the whole process, so TearDown has
        // to put them back or later tests would run with reduced motion.
        views::Accessibility::shared().setReduceMotion(true);
        upkeep::testing::makeTree(root / "tree", "42", "/bin/true");
        adjustEnvironment = [this](model::AppModel::Environment& env) {
            auto part = std::make_unique<upkeep::SystemExtensionManager>(
                upkeep::testing::managerEnvironment(root, *defaults, clock, requests, [this] { return location; }));
            // Taken before the move, after which `part` is empty. The environment owns the manager
            // from then on, and this pointer is only a way for tests to reach it.
            manager = part.get();
            env.services.extensionManager = std::move(part);
        };
        // This and the next part let the access check end well on its own: the camera counts as
        // listed, and opening it gives a picture straight away.
        setupParts.cameraListed = [] { return testing::answered(true); };
        setupParts.openCamera = [] { return std::make_unique<FramingOpening>(); };
        // The chime is heard after a second on the test's clock, unless cancelled.
        setupParts.callAudioProbe = [this](platform::CancelToken token) { return chime(token); };
    }
    void TearDown() override {
        // The view was built on the model, the tour and the manager, so it has to be gone before
        // the base class takes its parts down.
        view.reset();
        views::Accessibility::shared().setIncreaseContrast(false);
        views::Accessibility::shared().setReduceMotion(false);
        OnboardingTest::TearDown();
    }

    platform::Task<core::CallAudioOutcome> chime(platform::CancelToken token) {
        // Counted before the wait, so a check that is still running is already included. The
        // double-press test relies on that.
        ++probes;
        // The sleep is on the manual clock, so the check stays busy for as long as a test likes
        // and ends only when pass() moves the clock. The tests use 1100 ms, just over the second
        // it needs.
        auto nap = platform::sleepFor(std::chrono::seconds(1), token, clock);
        co_await std::move(nap);
        co_return core::CallAudioOutcome{core::CallAudioOutcome::Kind::heard, 0, {}};
    }

    SetupChecklist& show() {
        // Tests that prepare the tour or the model by hand call launch() first and then show();
        // the others leave it to this line. Launching again would replace the state they prepared.
        if (!tour) {
            launch();
        }
        // The assignment destroys an earlier view only after the new one is built. A test that
        // shows twice resets `view` first, so that two checklists don't follow the same models at
        // once.
        view = std::make_unique<SetupChecklist>(*model, *tour, *manager, [this] { return location; });
        view->resize(460, 900);
        // The lookups below filter by isVisible(), which is true in Qt only once the window itself
        // is shown. Without this line they would find nothing.
        view->show();
        platform::testing::settle();
        return *view;
    }
    // Moves the test's clock on in small steps, running the event loop between them.
    void pass(std::chrono::milliseconds total) {
        // Work started by one timer may set the next, which a single big jump would leave waiting
        // for a later time. Small steps let such chains play out. 1100 ms takes 22 steps; a total
        // that isn't a multiple of 50 is rounded up, so 120 becomes 150.
        for (auto done = std::chrono::milliseconds(0); done < total; done += std::chrono::milliseconds(50)) {
            clock.advance(std::chrono::milliseconds(50));
            platform::testing::settle();
        }
    }
    // The camera service added and its camera access granted, as the real parts end it.
    void addedAndGranted() {
        // Access is set before health turns active, so the tour never sees an active service with
        // its access still open. The event loop runs only after both.
        tour->extensionAccess.set({Access::Kind::granted, {}});
        manager->health.set(Health::active);
        platform::testing::settle();
    }
    ChecklistRow* rowTitled(const std::string& title) const {
        // A missing title gives nullptr, which tests also use to show that a row is gone. Look the
        // row up again after each change instead of keeping the pointer, since rows come and go
        // with the answers.
        for (ChecklistRow* r : view->rows()) {
            if (r->title().toStdString() == title) {
                return r;
            }
        }
        return nullptr;
    }
    QAbstractButton* button(const std::string& label) const {
        // Searches the whole view, so the completion button under the rows is found by its label
        // as well. If two visible buttons had the same words, the first would win.
        for (QAbstractButton* b : view->findChildren<QAbstractButton*>()) {
            if (b->isVisible() && b->text().toStdString() == label) {
                return b;
            }
        }
        return nullptr;
    }
    void click(const std::string& label) {
        QAbstractButton* b = button(label);
        // A fatal failure in a helper leaves only the helper: the test itself goes on after a
        // button wasn't found.
        ASSERT_NE(b, nullptr) << label;
        QTest::mouseClick(b, Qt::LeftButton);
        // The press is delivered at once, but what it sets off may be queued. Running the loop
        // here lets tests check the redrawn rows on their next line.
        platform::testing::settle();
    }
    // The texts of the row's visible widgets of type T.
    template <typename T>
    std::vector<std::string> shownIn(const std::string& title) const {
        // Works for widget types whose text() gives a QString. A missing row and a row without
        // such widgets both give an empty list, so an empty result doesn't prove that the row is
        // there.
        std::vector<std::string> out;
        if (ChecklistRow* r = rowTitled(title)) {
            for (T* widget : r->findChildren<T*>()) {
                if (widget->isVisible()) {
                    out.push_back(widget->text().toStdString());
                }
            }
        }
        return out;
    }
    std::vector<std::string> rowButtons(const std::string& title) const { return shownIn<QAbstractButton>(title); }
    std::vector<std::string> rowTexts(const std::string& title) const { return shownIn<RowText>(title); }
    QImage save(const std::string& name) {
        // Pending redraws are finished first, so the picture matches the state the test has just
        // checked.
        platform::testing::settle();
        const QImage image = views::Screenshot::render(*view, 2, Theme::window());
        // The saved path comes back empty when the file couldn't be written, and that fails the
        // test. The names have to differ between tests, as they all write to the same folder.
        EXPECT_FALSE(views::Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, QString::fromStdString(name)).isEmpty());
        return image;
    }
    std::vector<std::string> setupSteps() const {
        std::vector<std::string> out;
        for (const std::string& line : telemetry->tour()) {
            // The space at the end keeps out events whose names merely begin with the same word.
            if (line.starts_with("onboarding_step ")) {
                out.push_back(line);
            }
        }
        return out;
    }

    // Shared between the manager's environment and the test, which reads the submitted requests
    // and answers them.
    std::shared_ptr<HeldRequests> requests = std::make_shared<HeldRequests>();
    InstallLocation location = InstallLocation::applications;
    // Not owned, and null until launch() has built the environment.
    upkeep::SystemExtensionManager* manager = nullptr;
    int probes = 0;
    std::unique_ptr<SetupChecklist> view;
};

TEST_F(SetupChecklistTest, AFreshRunSettlesEveryRowAndContinueMovesTheTourToItsCues) {
    core::portaltesting::PrivateBus bus;
    // The portal tests need a real message bus of their own. Where no daemon can be started the
    // address is empty, and the test is skipped instead of failing.
    if (bus.address().empty()) {
        GTEST_SKIP() << "no dbus-daemon";
    }
    core::portaltesting::FakePortal portal(bus.address());
    portal.start();
    // With the private bus set here and cameraPortal left empty, the question travels over D-Bus
    // to the fake portal, which counts it. Both have to be in place before show() launches the
    // tour.
    setupParts.portalBus = bus.address();
    setupParts.cameraPortal = {};
    // The camera is this app's once the session's portal said yes.
    setupParts.cameraAuthorisation = [&portal] {
        // Reads the count each time it is called, so the status turns authorised once the portal
        // has been asked, without the test setting anything.
        return portal.questions() > 0 ? Authorisation::authorised : Authorisation::notDetermined;
    };
    cameraSource.list = {model::testing::camera("cam-1", "Desk camera")};
    show();
    clock.advance(std::chrono::seconds(3));
    // The call-audio row is still missing, as listening hasn't been answered.
    EXPECT_EQ(view->rows().size(), 3u);
    EXPECT_EQ(rowTitled("Your camera")->state(), RowState::todo);
    EXPECT_FALSE(view->completion()->isEnabled());
    EXPECT_EQ(view->completion()->text().toStdString(), "Continue");
    save("setup-checklist-fresh");

    click("Allow camera");
    // The reply comes over a real bus in real time, so moving the test's clock wouldn't bring it.
    // The test spins the event loop until the status changes.
    ASSERT_TRUE(platform::testing::spinUntil([&] { return tour->cameraStatus() == Authorisation::authorised; }));
    platform::testing::settle();
    EXPECT_EQ(portal.questions(), 1);
    EXPECT_EQ(rowTitled("Your camera")->state(), RowState::done);

    // The rows answer in any order: listening first.
    click("Allow listening");
    EXPECT_EQ(tour->listeningChoice(), true);
    EXPECT_EQ(rowTitled("Listening on calls")->state(), RowState::done);
    ASSERT_NE(rowTitled("The other side of the call"), nullptr);
    click("Check call audio");
    // The chime is waiting on the manual clock, so the busy state holds here for certain and can't
    // pass by before the check.
    EXPECT_EQ(rowTitled("The other side of the call")->state(), RowState::busy);
    pass(std::chrono::milliseconds(1100));
    EXPECT_EQ(tour->callAudio().kind, Probe::Kind::granted);
    EXPECT_EQ(rowTitled("The other side of the call")->state(), RowState::done);
    save("setup-checklist-half-done");

    click("Add Dorediz Camera");
    // Stays at installing because the request is held. Nothing goes on until the test answers it
    // below.
    EXPECT_EQ(manager->health(), Health::installing);
    EXPECT_EQ(rowTexts("Dorediz Camera"), std::vector<std::string>{"Adding the camera…"});
    // Looked up by kind, not taken from the end of the list, because the manager may have
    // submitted other requests too.
    const auto activation = std::find_if(requests->submitted.begin(), requests->submitted.end(), [](const auto& r) {
        return r->kind() == upkeep::ServiceRequest::Kind::activation;
    });
    ASSERT_NE(activation, requests->submitted.end());
    // Plays the service's part by ending the held request with a result, upon which the manager's
    // health turns active.
    manager->didFinishWithResult(**activation, 0);
    platform::testing::settle();
    EXPECT_EQ(manager->health(), Health::active);
    // No answer in the activity document: the check opens the listed camera and sees a picture.
    pass(std::chrono::milliseconds(6000));
    EXPECT_EQ(tour->extensionAccess().kind, Access::Kind::granted);
    EXPECT_EQ(rowTitled("Dorediz Camera")->state(), RowState::done);
    // The last open row has just been answered, so the button comes on without anything else being
    // pressed.
    EXPECT_TRUE(view->completion()->isEnabled());
    EXPECT_EQ(view->findChild<QLabel*>("footer")->text().toStdString(),
              "Next: two cues and a practice call, about three minutes.");
    save("setup-checklist-done");

    click("Continue");
    EXPECT_EQ(tour->stage(), OnboardingStage::cues);
    // The stage is stored as well as held in memory: a later launch reads it to go on from the
    // same place, which the reopening test uses through storeStage.
    EXPECT_EQ(defaults->getString("onboarding.stage"), "cues");
    const std::vector<std::string> steps = setupSteps();
    ASSERT_FALSE(steps.empty());
    // Searches for each field by itself, so the order of the fields in the line doesn't matter.
    EXPECT_NE(steps.back().find(R"("outcome":"done")"), std::string::npos) << steps.back();
    EXPECT_NE(steps.back().find(R"("step":"setup")"), std::string::npos) << steps.back();
}

TEST_F(SetupChecklistTest, ASkippedCheckAllowsCompletionWhileItsRowStaysOpen) {
    launch();
    addedAndGranted();
    tour->chooseListening(true);
    platform::testing::settle();
    // The result is set directly, without playing the chime, and only after the choice has been
    // worked through. From here the call-audio row is the one thing still open.
    tour->callAudio.set({Probe::Kind::unconfirmed, "Nothing heard."});
    show();
    EXPECT_EQ(rowButtons("The other side of the call"), (std::vector<std::string>{"Check again", "Skip for now"}));
    EXPECT_FALSE(view->completion()->isEnabled());
    click("Skip for now");
    EXPECT_EQ(rowTexts("The other side of the call"), std::vector<std::string>{"Skipped. The agent hears only you."});
    // The row's mark and the settled rule part ways here. Skipping is an answer, so completion is
    // allowed, but the other side was never heard, so the row isn't marked done and can still be
    // checked.
    EXPECT_EQ(rowTitled("The other side of the call")->state(), RowState::todo);
    EXPECT_TRUE(view->completion()->isEnabled());
}

TEST_F(SetupChecklistTest, NotNowAfterARefusedMicrophoneTurnsListeningOffAndRemovesTheCallAudioRow) {
    // Has to be in place before launch(), since the tour is built from these parts. The refusal
    // then comes back when "Allow listening" asks for the microphone.
    setupParts.microphoneWord = [] { return testing::answered(std::optional<std::string>("denied")); };
    launch();
    addedAndGranted();
    show();
    click("Allow listening");
    EXPECT_EQ(tour->microphoneStatus(), Authorisation::denied);
    EXPECT_EQ(rowTexts("Listening on calls"),
              std::vector<std::string>{"dorediz may not use your microphone. Check your session’s sound settings."});
    // The choice itself is still "yes" although the microphone was refused, and the choice is what
    // brings this row.
    EXPECT_NE(rowTitled("The other side of the call"), nullptr);
    EXPECT_FALSE(view->completion()->isEnabled());
    click("Not now");
    EXPECT_EQ(tour->listeningChoice(), false);
    EXPECT_EQ(rowTitled("Listening on calls")->state(), RowState::done);
    // The row is gone from the view's list, not just hidden. With it goes its open question, so
    // completion is allowed although no check ever ran.
    EXPECT_EQ(rowTitled("The other side of the call"), nullptr);
    EXPECT_TRUE(view->completion()->isEnabled());
}

// The rows' plain buttons keep their words off their borders, a long label as a short one.
TEST_F(SetupChecklistTest, ThePlainButtonsLeaveRoomBetweenTheirWordsAndTheirBorders) {
    // No word comes back about the microphone, so it doesn't count as authorised. That keeps "Not
    // now" on offer after "Allow listening"; with an authorised microphone the second click below
    // would find no such button.
    setupParts.microphoneWord = [] { return testing::answered(std::optional<std::string>()); };
    launch();
    addedAndGranted();
    show();
    click("Allow listening");
    click("Not now");
    QAbstractButton* turnOn = button("Turn on listening");
    ASSERT_NE(turnOn, nullptr);
    const int words = QFontMetrics(turnOn->font()).horizontalAdvance(turnOn->text());
    // Asks for at least 12 pixels on each side. Measured with the button's own font, words 120
    // pixels wide need a button of 144 or more.
    EXPECT_GE(turnOn->width() - words, 2 * 12);
    save("setup-checklist-listening-off");
}

TEST_F(SetupChecklistTest, PressingCheckCallAudioTwiceStartsOneCheckAndARunningCheckOffersNoButtons) {
    launch();
    show();
    click("Allow listening");
    QAbstractButton* check = button("Check call audio");
    ASSERT_NE(check, nullptr);
    // Pressed directly and not through click(), which would run the event loop and redraw the rows
    // between the two presses. As nothing runs in between, `check` still points at the same button
    // for the second one.
    QTest::mouseClick(check, Qt::LeftButton);
    // The second press lands before the rows are drawn again.
    QTest::mouseClick(check, Qt::LeftButton);
    platform::testing::settle();
    EXPECT_EQ(probes, 1);
    EXPECT_TRUE(rowButtons("The other side of the call").empty());
    EXPECT_EQ(rowTexts("The other side of the call"), std::vector<std::string>{"Playing a short sound to check."});
    pass(std::chrono::milliseconds(1100));
    // Counted again after the first check has ended, so a second press that had merely been queued
    // would show up here.
    EXPECT_EQ(probes, 1);
}

TEST_F(SetupChecklistTest, TheButtonDoesNothingUntilEveryRowIsSettled) {
    launch();
    // Listening is answered but the camera service was never added, so one open row is enough to
    // hold completion back.
    tour->chooseListening(false);
    show();
    EXPECT_FALSE(view->completion()->isEnabled());
    // Calls the method behind the disabled button. The rule has to hold in complete() itself, not
    // just in the button's look: the tour stays in setup and no step is reported.
    view->complete();
    platform::testing::settle();
    EXPECT_EQ(tour->stage(), OnboardingStage::setup);
    EXPECT_TRUE(setupSteps().empty());
}

TEST_F(SetupChecklistTest, ReopenedForTheChecklistItSaysDoneHasNoFooterAndReturnsToTheApp) {
    // Stored before launch(), which reads it, so the tour starts out finished.
    storeStage("done");
    launch();
    ASSERT_EQ(tour->stage(), OnboardingStage::done);
    addedAndGranted();
    tour->chooseListening(false);
    // Moves away from the home page, so the check at the end shows that finishing led there and
    // the page wasn't simply left over.
    model->page.set(model::AppPage::settings);
    // Without an argument this reopens for the checklist and not for the tour, which is why the
    // button below reads "Done".
    tour->reopen();
    platform::testing::settle();
    ASSERT_EQ(tour->stage(), OnboardingStage::setup);
    show();
    EXPECT_EQ(view->completion()->text().toStdString(), "Done");
    EXPECT_TRUE(view->completion()->isEnabled());
    // The footer label is still there, only hidden, so it can be looked up by name without a null
    // check.
    EXPECT_FALSE(view->findChild<QLabel*>("footer")->isVisible());
    click("Done");
    EXPECT_EQ(tour->stage(), OnboardingStage::done);
    EXPECT_FALSE(tour->reopenedFor().has_value());
    EXPECT_EQ(model->page(), model::AppPage::home);
}

TEST_F(SetupChecklistTest, CheckAgainIsOffWhileTheManagerRechecks) {
    launch();
    show();
    click("Add Dorediz Camera");
    // Set by hand while the request for adding is still held. Since that request was made in this
    // launch, the row shows the steps with "Check again" and not the first "Add Dorediz Camera".
    manager->health.set(Health::needsApproval);
    platform::testing::settle();
    EXPECT_EQ(tour->approvalPhase(), Phase::requested);
    QAbstractButton* again = button("Check again");
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->isEnabled());
    click("Check again");
    // The recheck's own request is held too, so this state lasts until it is answered at the end
    // of the test.
    EXPECT_TRUE(manager->isRechecking());
    QAbstractButton* checking = button("Checking…");
    ASSERT_NE(checking, nullptr);
    EXPECT_FALSE(checking->isEnabled());
    // The latest request is the recheck's. Failing it ends the recheck, so the test doesn't finish
    // with one still running.
    manager->didFailWithError(*requests->submitted.back(), upkeep::RequestError{});
    platform::testing::settle();
}

// The portal asked once and refusing: nothing is left to ask, so the row is answered and
// "Allow camera" is gone rather than doing nothing at every press.
TEST_F(SetupChecklistTest, ARefusingPortalIsAskedOnceAndTheRowIsAnsweredAfter) {
    core::portaltesting::PrivateBus bus;
    if (bus.address().empty()) {
        GTEST_SKIP() << "no dbus-daemon";
    }
    core::portaltesting::FakePortal portal(bus.address());
    // In the portal protocol 0 is a yes and 1 means that the user cancelled.
    portal.response = 1;
    portal.start();
    setupParts.portalBus = bus.address();
    setupParts.cameraPortal = {};
    // The status never changes, not even after the refusal. The row can become answered only
    // because the tour remembers that the portal was asked and no longer offers it.
    setupParts.cameraAuthorisation = [] { return Authorisation::notDetermined; };
    show();
    // Whether there is a portal is learned over the real bus, so the button may appear a little
    // after the view does.
    ASSERT_TRUE(platform::testing::spinUntil([&] { return button("Allow camera") != nullptr; }));
    EXPECT_EQ(rowTitled("Your camera")->state(), RowState::todo);
    click("Allow camera");
    ASSERT_TRUE(platform::testing::spinUntil([&] {
        // The loop has to run for the rows to be redrawn, and the row is looked up afresh each
        // time because a redraw can replace it.
        platform::testing::settle();
        return rowTitled("Your camera")->state() == RowState::done;
    }));
    EXPECT_EQ(portal.questions(), 1);
    EXPECT_EQ(button("Allow camera"), nullptr);
    // Coming back to the app reads the permissions again; the portal is not offered again.
    tour->refreshPermissions();
    // Gives a renewed search for the portal time to finish; checking straight away could pass
    // before the button had a chance to return.
    pass(std::chrono::milliseconds(500));
    EXPECT_EQ(button("Allow camera"), nullptr);
}

// A machine with no camera and no user service manager, as a new user meets it: the camera
// service is the app's own child (fake-extension), added by the row's button.
TEST_F(SetupChecklistTest, WithoutACameraOrAServiceManagerEveryRowCanBeAnswered) {
    const fs::path systemctl = root / "systemctl";
    // Every call fails the way systemctl does without a user bus, whatever its arguments. The
    // temporary stream closes at the end of this statement, so the script is complete before
    // anything runs it.
    std::ofstream(systemctl) << "#!/bin/sh\necho 'Failed to connect to bus: No medium found' >&2\nexit 1\n";
    // A newly written file has no execute permission, and without it the script couldn't be
    // started at all.
    fs::permissions(systemctl, fs::perms::owner_all);
    // Replaces the tree from SetUp, whose command was /bin/true. The child is told to write into
    // the control folder, the same one that the options below and the ActivityReader use; the
    // three have to agree or its report is never found.
    upkeep::testing::makeTree(root / "tree", "42",
                              std::string(FAKE_EXTENSION) + " --version 42 --folder " + (root / "control").string());
    upkeep::SystemctlRequests::Options options;
    options.systemctl = systemctl;
    options.unitFolder = root / "units";
    options.controlFolder = root / "control";
    options.clock = &clock;
    // Kept by the test as well as the manager, so the child process can be asked for its pid
    // later.
    auto real = std::make_shared<upkeep::SystemctlRequests>(std::move(options));
    // Takes the place of the whole function from SetUp, so it must set `manager` again as well;
    // otherwise the member would stay null.
    adjustEnvironment = [this, real](model::AppModel::Environment& env) {
        auto part = std::make_unique<upkeep::SystemExtensionManager>(
            upkeep::testing::managerEnvironment(root, *defaults, clock, real, [this] { return location; }));
        manager = part.get();
        env.services.extensionManager = std::move(part);
    };
    setupParts.cameraAuthorisation = [] { return Authorisation::notDetermined; };
    show();
    EXPECT_EQ(rowTitled("Your camera")->state(), RowState::done);
    EXPECT_EQ(rowTexts("Your camera"),
              std::vector<std::string>{
                  "No camera found. The test pattern stands in until you connect one; dorediz picks it up here."});
    EXPECT_EQ(button("Allow camera"), nullptr);

    click("Add Dorediz Camera");
    // The child reports in on real time; the activation's wait for it is on the test's clock.
    ASSERT_TRUE(platform::testing::spinUntil([&] {
        // The clock isn't moved during this wait. The activation's time limit therefore can't run
        // out while the real process is still starting, however slow the machine.
        const std::optional<pid_t> pid = real->child()->pid();
        const auto presence = core::ActivityReader(root / "control" / "activity.json").read(clock.now()).presence;
        // The pid in the document must be that of the child just started, so a report from some
        // other process doesn't count.
        return pid && presence && presence->pid == *pid;
    }));
    ASSERT_TRUE(platform::testing::spinUntil([&] {
        // Now that the report is there, the clock may move. Each turn adds 100 ms until the
        // activation looks again and finds it.
        clock.advance(std::chrono::milliseconds(100));
        return manager->health() == Health::active;
    })) << manager->status();
    // This is the fact behind the different sentence checked below: the camera lives only as long
    // as the app that started it.
    EXPECT_EQ(manager->cameraHost(), upkeep::CameraHost::app);
    ASSERT_TRUE(real->child()->pid());
    pass(std::chrono::milliseconds(6000));
    EXPECT_EQ(rowTitled("Dorediz Camera")->state(), RowState::done);
    EXPECT_EQ(rowTexts("Dorediz Camera"),
              std::vector<std::string>{"Dorediz Camera runs with dorediz on this machine. Every call app can pick it "
                                       "while dorediz is open."});
    click("Not now");
    // Each row was answered without hardware or a service manager: the camera by the test pattern,
    // the service by the child process, and listening by declining it.
    EXPECT_TRUE(view->completion()->isEnabled());
    save("setup-checklist-no-camera-no-manager");
    click("Continue");
    EXPECT_EQ(tour->stage(), OnboardingStage::cues);
}

TEST_F(SetupChecklistTest, AFailedAdditionShowsTheStatusAndTryAgainAsksOnceMore) {
    launch();
    show();
    // The status is set before the health and the loop runs after both, so the row is drawn with
    // the right sentence.
    manager->statusLine.set("The service manager is not running.");
    manager->health.set(Health::failed);
    platform::testing::settle();
    EXPECT_EQ(rowTexts("Dorediz Camera"),
              std::vector<std::string>{"The camera couldn’t be added. The service manager is not running."});
    save("setup-checklist-failed");
    // Only the status changes here; the health stays failed. The row has to follow the status line
    // by itself, or it would go on showing the first reason.
    manager->statusLine.set("Unit dorediz-camera.service failed.");
    platform::testing::settle();
    EXPECT_EQ(rowTexts("Dorediz Camera"),
              std::vector<std::string>{"The camera couldn’t be added. Unit dorediz-camera.service failed."});
    // Compared with the count so far, as earlier steps may have submitted requests of their own.
    // Exactly one more is expected.
    const std::size_t before = requests->submitted.size();
    click("Try again");
    EXPECT_EQ(tour->approvalPhase(), Phase::requested);
    EXPECT_EQ(manager->health(), Health::installing);
    EXPECT_EQ(requests->submitted.size(), before + 1);
}

TEST_F(SetupChecklistTest, ThePrivacySentenceFollowsTheEngineWhenTheRowsAreDrawn) {
    launch();
    show();
    EXPECT_NE(rowTexts("Listening on calls").at(0).find("goes to Meta"), std::string::npos);
    model->setTranscriptionEngine(model::TranscriptionEngine::local);
    // The sentence is chosen when the rows are drawn, so the view is built anew. It is reset first
    // so that the old one is gone before show() makes the next.
    view.reset();
    show();
    EXPECT_NE(rowTexts("Listening on calls").at(0).find("The audio never leaves this computer."), std::string::npos);
}

TEST_F(SetupChecklistTest, ThePickerChoosesTheCameraAndOneChosenCameraShowsNone) {
    cameraSource.list = {model::testing::camera("cam-1", "Desk camera"), model::testing::camera("cam-2", "USB camera")};
    launch();
    model->refreshCameras();
    show();
    auto* picker = view->findChild<QComboBox*>("cameraPicker");
    ASSERT_NE(picker, nullptr);
    // An upper bound on the width, so a camera with a long name can't stretch the picker beyond
    // 260 pixels.
    EXPECT_LE(picker->maximumWidth(), 260);
    // Looked up by its text, since the entries' order isn't what is tested. findText gives -1 when
    // there is no match, hence the check for 0 or more.
    const int usb = picker->findText("USB camera");
    ASSERT_GE(usb, 0);
    picker->setCurrentIndex(usb);
    // Qt sends `activated` only when a user picks an entry, not when code sets the index, so the
    // test has to send it itself.
    Q_EMIT picker->activated(usb);
    platform::testing::settle();
    EXPECT_EQ(CameraPicker::selection(*model), "cam-2");

    cameraSource.list = {model::testing::camera("cam-1", "Desk camera")};
    model->refreshCameras();
    // The earlier choice, cam-2, is no longer listed. Choosing cam-1 outright leaves one camera
    // that is chosen, the case in which no picker is due.
    model->selectCamera(std::string("cam-1"));
    platform::testing::settle();
    // One camera, chosen: nothing is left to pick.
    const auto pickers = view->findChildren<QComboBox*>("cameraPicker");
    // True both when no picker is left and when one is still there but hidden; either way the user
    // sees none.
    EXPECT_TRUE(std::none_of(pickers.begin(), pickers.end(), [](QComboBox* p) { return p->isVisible(); }));
}

// --- The row frame.

QColor pixel(const QImage& image, QPointF at) {
    // Takes points in the widget's own coordinates. Callers pass values from markRect() and
    // height() as they are, although the images are rendered with a factor of 2.
    return views::Screenshot::at(image, at.x(), at.y());
}

bool near(const QColor& a, const QColor& b, int tolerance = 6) {
    // Each channel is compared by itself, and alpha is left out. With the default tolerance 100
    // matches 106 but not 107. Thin, smoothed lines need the wider 40 that the ring checks pass.
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

TEST(ChecklistRowDrawing, DoneTodoAndBusyRowsDrawTheirMarkTitleAndCard) {
    // A plain test without the fixture, so it has to undo this shared setting itself at its end.
    views::Accessibility::shared().setReduceMotion(true);
    struct Case {
        RowState state;
        QColor card;
        QColor title;
        bool spinner;
    };
    const std::vector<Case> cases = {
        {RowState::done, Theme::bar(), checklistGrey(ChecklistGrey::soft, false), false},
        {RowState::todo, Theme::raised(), Theme::ink(), false},
        {RowState::busy, Theme::raised(), Theme::ink(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        ChecklistRow row(c.state, "Your camera");
        // Adding the text to the row's layout makes it a child of the row, which deletes it; the
        // row itself lives on the stack.
        row.content()->addWidget(new RowText("A long sentence that wraps over several lines without being cut, "
                                             "since the row gives it the height it needs at this width."));
        // Gives the row the height its content needs at 300 pixels. This has to come before
        // markRect() and the rendering, which depend on the layout.
        views::Screenshot::fit(row, 300);
        const QImage image = views::Screenshot::render(row, 2, Theme::window());
        const QRect mark = row.markRect();
        EXPECT_EQ(mark.size(), QSize(18, 18));
        // Close to the left edge at half height, clear of the title and the text, so only the
        // card's own colour is there.
        EXPECT_TRUE(near(pixel(image, {4, row.height() / 2.0}), c.card));
        // The ring's left edge: lime when done, dim grey otherwise.
        const QColor ring = pixel(image, {mark.left() + 1.0, mark.center().y() + 0.5});
        EXPECT_TRUE(near(ring, c.state == RowState::done ? Theme::brand() : checklistGrey(ChecklistGrey::dim, false),
                         40))
            << ring.name().toStdString();
        // The mark's middle is 9 pixels from its top and left. The point at 4 and 4 is about 7.1
        // away from it, so it lies inside the ring yet well off the checkmark. It shows the brand
        // colour when the disc is filled, and otherwise the card through the empty ring.
        const QColor inside = pixel(image, {mark.left() + 4.0, mark.top() + 4.0});
        EXPECT_TRUE(near(inside, c.state == RowState::done ? Theme::brand() : c.card)) << inside.name().toStdString();
        // The checkmark is black on the disc's middle.
        if (c.state == RowState::done) {
            // Lightness runs from 0 to 255. A limit of 80 still accepts a black stroke that
            // smoothing has blended a little with the disc.
            EXPECT_LT(pixel(image, QPointF(mark.center()) + QPointF(0.5, 0.5)).lightness(), 80);
        }
        auto* title = row.findChild<QLabel*>("rowTitle");
        EXPECT_EQ(title->palette().color(QPalette::WindowText), c.title);
        EXPECT_EQ(title->font().pixelSize(), 15);
        EXPECT_EQ(row.findChild<ChecklistSpinner*>()->isVisible(), c.spinner);
        auto* text = row.findChild<RowText*>();
        // More than two line heights means at least three lines, so a label that stayed on one
        // line or was cut after two fails here.
        EXPECT_GT(text->height(), 2 * text->fontMetrics().height()) << "the sentence wraps";
        EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "every line shows";
        // Maps the text's lower edge into the row's coordinates and adds the padding. If the text
        // ends at 100 with a padding of 10, the row has to be at least 110 high.
        EXPECT_LE(text->mapTo(&row, QPoint(0, text->height())).y() + ChecklistRow::padding, row.height())
            << "the card holds the whole sentence";
        // Indexed by the state's numeric value, so the order here has to follow that of RowState;
        // a new or moved state would give the pictures wrong names.
        const char* names[] = {"todo", "busy", "done"};
        views::Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR,
                                QString("setup-checklist-row-") + names[static_cast<int>(c.state)]);
    }
    views::Accessibility::shared().setReduceMotion(false);
}

TEST(ChecklistRowDrawing, IncreaseContrastTurnsEveryGreyIntoInk) {
    for (ChecklistGrey grey : {ChecklistGrey::soft, ChecklistGrey::dim, ChecklistGrey::hint}) {
        // The greys must differ from ink to begin with, or the next line would hold without the
        // setting doing anything.
        EXPECT_NE(checklistGrey(grey, false), Theme::ink());
        EXPECT_EQ(checklistGrey(grey, true), Theme::ink());
    }
    ChecklistRow todo(RowState::todo, "Listening on calls");
    ChecklistRow done(RowState::done, "Your camera");
    auto* text = new RowText("Off. Your cues work the same; Settings › Calls turns it on.");
    todo.content()->addWidget(text);
    auto* note = new GreyText("Your cues work either way.", ChecklistGrey::dim, 12);
    todo.content()->addWidget(note);
    // Turned on after the widgets exist, so they have to follow the change while alive. Reading
    // the setting only when built would leave them grey.
    views::Accessibility::shared().setIncreaseContrast(true);
    EXPECT_EQ(text->palette().color(QPalette::WindowText), Theme::ink());
    EXPECT_EQ(note->palette().color(QPalette::WindowText), Theme::ink());
    EXPECT_EQ(done.findChild<QLabel*>("rowTitle")->palette().color(QPalette::WindowText), Theme::ink());
    views::Screenshot::fit(todo, 300);
    const QImage image = views::Screenshot::render(todo, 2, Theme::window());
    const QRect mark = todo.markRect();
    // The ring is painted and has no palette to ask, so its colour is read from the picture, with
    // the wide tolerance for its smoothed edge.
    EXPECT_TRUE(near(pixel(image, {mark.left() + 1.0, mark.center().y() + 0.5}), Theme::ink(), 40));
    // Puts the shared setting back for later tests and serves as the second half of this one: the
    // text must return to its own grey and not stay ink.
    views::Accessibility::shared().setIncreaseContrast(false);
    EXPECT_EQ(text->palette().color(QPalette::WindowText), checklistGrey(ChecklistGrey::soft, false));
}

}  // namespace
}  // namespace dorediz::onboarding
