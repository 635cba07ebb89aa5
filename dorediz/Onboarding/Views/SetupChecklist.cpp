/*
 * Shows the setup questions as a list of rows and decides when the user may go on. Data runs one
 * way: facts() copies the state of the models into a plain struct, view() turns that struct into
 * rows, button and footer without touching a widget, and refresh() brings the widgets in line with
 * the result. A click goes through perform() to a model, whose published change leads back to
 * refresh(). shown_ keeps the last view drawn, so that refresh() can tell whether the rows need
 * rebuilding.
 */
#include "dorediz/Onboarding/Views/SetupChecklist.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "dorediz/Upkeep/InstallSentences.h"
#include "dorediz/Views/BrandButton.h"
#include "dorediz/Views/PlainButton.h"
#include "dorediz/Views/Common/StepPanel.h"
#include "dorediz/Views/ControlSize.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::onboarding {

using views::Fonts;
using views::Theme;
using Access = OnboardingModel::ExtensionAccess;
using Probe = OnboardingModel::ProbeState;
using Authorisation = OnboardingModel::Authorisation;
using Health = model::ExtensionHealth;
using Kind = ChecklistPart::Kind;
using A = ChecklistAction;

namespace {

// These four helpers fill ChecklistPart by position: kind, text, buttons, step lines, picker
// entries, picker selection. A new field in the struct must keep that order or be added to each of
// these lists, and to the steps and picker parts built by hand below.
ChecklistPart text(std::string sentence) {
    return {Kind::text, std::move(sentence), {}, {}, {}, {}};
}
ChecklistPart spinner(std::string sentence) {
    return {Kind::spinner, std::move(sentence), {}, {}, {}, {}};
}
ChecklistPart note(std::string sentence) {
    return {Kind::note, std::move(sentence), {}, {}, {}, {}};
}
ChecklistPart buttons(std::vector<ChecklistButton> row) {
    return {Kind::buttons, {}, std::move(row), {}, {}, {}};
}

// The cases that end as done must stay the same as those cameraAnswered() accepts, since view()
// unlocks the button by that function and not by the row's state. Otherwise a lit row could still
// hold the user back, or an unlit one let them through.
ChecklistRowView cameraRow(const ChecklistFacts& f) {
    ChecklistRowView row{"Your camera", RowState::todo, {}};
    switch (f.cameraStatus) {
        case Authorisation::notDetermined:
            if (f.cameraPortal) {
                row.parts = {text("Your desktop asks once. Click Allow."),
                             buttons({{"Allow camera", A::allowCamera, true}})};
                return row;
            }
            // Nothing to ask for: the camera service shows its test pattern meanwhile.
            row.state = RowState::done;
            row.parts = {text("No camera found. The test pattern stands in until you connect one; dorediz picks "
                              "it up here.")};
            return row;
        case Authorisation::denied:
        case Authorisation::restricted:
            row.parts = {text("dorediz may not open your camera. Add your account to the video group, then log in again.")};
            return row;
        case Authorisation::authorised: break;
    }
    // Permission alone settles this row. With no camera chosen yet it is still done, and the
    // picker below is an offer that does not hold up the button.
    row.state = RowState::done;
    const bool noneSelected = f.selectedCamera.empty();
    row.parts.push_back(text(noneSelected && !f.cameras.empty()
                                 ? "Choose the camera dorediz should use."
                                 : "dorediz uses it only while its window is open or a call is on."));
    // The picker appears only when there is something to decide. No cameras: no picker. One
    // camera, already selected: no picker. One camera with nothing selected: a picker with two
    // entries, the placeholder and the camera. Two or more cameras: a picker in any case, with the
    // placeholder in front only while nothing is selected.
    if (f.cameras.size() >= 2 || (f.cameras.size() == 1 && noneSelected)) {
        ChecklistPart picker{Kind::picker, {}, {}, {}, {}, f.selectedCamera};
        if (noneSelected) {
            picker.entries.push_back({"", "Choose a camera"});
        }
        picker.entries.insert(picker.entries.end(), f.cameras.begin(), f.cameras.end());
        row.parts.push_back(std::move(picker));
    }
    return row;
}

std::vector<ChecklistPart> primingCard() {
    return {text("This adds Dorediz Camera to the camera list of your call apps."),
            buttons({{"Add Dorediz Camera", A::addCamera, true}})};
}

// While a recheck runs, the button changes its label and is disabled by the last flag. Both are
// part of the row's data, so refresh() sees a difference and rebuilds the rows when the recheck
// starts and when it ends.
std::vector<ChecklistPart> settingsCard(bool rechecking) {
    ChecklistPart steps{Kind::steps, {}, {}, {"Open a terminal.", "Run systemctl --user unmask dorediz-camera.",
                                              "Come back and check again."}, {}, {}};
    return {text("Dorediz Camera is blocked for your account:"), std::move(steps),
            text("This row turns green once the camera runs."),
            buttons({{rechecking ? "Checking…" : "Check again", A::recheckCamera, false, false, !rechecking}})};
}

// Used only once the camera's health is active, which is why nearly every sentence starts from
// "Installed". Idle and failed offer a button that asks for access; the three steps between show a
// spinner, and granted and denied leave nothing to press. withApp changes the granted sentence
// alone, because a camera hosted by the app can be picked only while the app is open.
std::vector<ChecklistPart> accessCard(const Access& access, bool withApp) {
    switch (access.kind) {
        case Access::Kind::idle:
            return {text("Installed. Dorediz Camera asks for the camera once more."),
                    buttons({{"Ask now", A::askAccess, true}})};
        case Access::Kind::contacting: return {spinner("Installed. Dorediz Camera is starting.")};
        case Access::Kind::waiting: return {spinner("Installed. It shows up in the camera list within a minute.")};
        case Access::Kind::asking:
            return {spinner("Installed. Dorediz Camera is opening your camera.")};
        case Access::Kind::granted:
            return {text(withApp ? "Dorediz Camera runs with dorediz on this machine. Every call app can pick it "
                                   "while dorediz is open."
                                 : "Installed. Every call app can pick it now.")};
        case Access::Kind::denied: return {text("Installed, but blocked: the camera service may not open your camera.")};
        case Access::Kind::failed:
            return {text("Installed. " + access.text), buttons({{"Check again", A::askAccess, false, false}})};
    }
    // Keeps a value outside the enum from running off the end of the function; the row then has no
    // parts.
    return {};
}

RowState extensionState(const ChecklistFacts& f) {
    switch (f.health) {
        case Health::active:
            switch (f.extensionAccess.kind) {
                case Access::Kind::granted: return RowState::done;
                case Access::Kind::contacting:
                case Access::Kind::waiting:
                case Access::Kind::asking: return RowState::busy;
                default: return RowState::todo;
            }
        case Health::installing: return RowState::busy;
        case Health::checking: return f.requestedThisLaunch ? RowState::busy : RowState::todo;
        default: return RowState::todo;
    }
}

ChecklistRowView extensionRow(const ChecklistFacts& f) {
    ChecklistRowView row{"Dorediz Camera", extensionState(f), {}};
    switch (f.health) {
        case Health::checking:
            row.parts = f.requestedThisLaunch ? std::vector{spinner("Checking…")} : primingCard();
            break;
        case Health::installing: row.parts = {spinner("Adding the camera…")}; break;
        case Health::active: row.parts = accessCard(f.extensionAccess, f.cameraWithApp); break;
        // The approval phase tells two users apart: one who is still primed gets the card that
        // offers to add the camera, and one past that point gets the steps for lifting the block.
        case Health::needsApproval:
            row.parts = f.approvalPhase == OnboardingModel::ApprovalPhase::primed ? primingCard()
                                                                                   : settingsCard(f.rechecking);
            break;
        case Health::needsReboot:
            row.parts = {text("Restart your computer to finish. This list picks up where it left off.")};
            break;
        case Health::failed:
            row.parts = {text("The camera couldn’t be added. " + f.status),
                         buttons({{"Try again", A::tryAgain, false, false}})};
            break;
        case Health::notInApplications:
            row.parts = {text(upkeep::InstallSentences::steps(f.location))};
            break;
    }
    return row;
}

// listeningChoice has three values, and the order of the checks follows them. Unset asks the
// question, false is an answer and so counts as done, and true moves on to the microphone, whose
// status then decides the row. The dereference further down is valid only because the unset case
// has already returned.
ChecklistRowView listeningRow(const ChecklistFacts& f) {
    ChecklistRowView row{"Listening on calls", RowState::todo, {}};
    const ChecklistButton notNow{"Not now", A::notNow, false};
    if (!f.listeningChoice) {
        // The sentence on where the audio goes follows the engine in the facts. It is what the
        // user agrees to by pressing the button, so a change in how either engine handles audio
        // must change this text too.
        row.parts = {text("dorediz can listen while a call app uses Dorediz Camera, so live cues follow the call "
                          "and the agent can offer cues. " +
                          std::string(f.engine == model::TranscriptionEngine::local
                                          ? "The audio never leaves this computer."
                                          : "The audio goes to Meta for transcription and isn’t kept.")),
                     buttons({{"Allow listening", A::allowListening, true}, notNow}),
                     note("Your cues work either way.")};
        return row;
    }
    if (!*f.listeningChoice) {
        row.state = RowState::done;
        row.parts = {text("Off. Your cues work the same; Settings › Calls turns it on."),
                     buttons({{"Turn on listening", A::allowListening, false}})};
        return row;
    }
    switch (f.microphoneStatus) {
        case Authorisation::authorised:
            row.state = RowState::done;
            row.parts = {text("On. Listen in the widget turns it off for one call.")};
            break;
        case Authorisation::notDetermined:
            // Nothing to allow until a microphone is connected: its row picks one up by itself.
            row.parts = {text("No microphone found. Connect one, or choose Not now."), buttons({notNow})};
            break;
        case Authorisation::denied:
        case Authorisation::restricted:
            row.parts = {text("dorediz may not use your microphone. Check your session’s sound settings."),
                         buttons({{"Not now", A::notNow, false, false}})};
            break;
    }
    return row;
}

// view() adds this row only after the user has allowed listening, so its texts can take that for
// granted.
ChecklistRowView callAudioRow(const ChecklistFacts& f) {
    ChecklistRowView row{"The other side of the call", RowState::todo, {}};
    switch (f.callAudio.kind) {
        case Probe::Kind::unknown:
            row.parts = {text("So the agent hears the other side too. dorediz plays a short sound to check."),
                         buttons({{"Check call audio", A::checkCallAudio, true},
                                  {"Skip for now", A::skipCallAudio, false}})};
            break;
        case Probe::Kind::probing:
            row.state = RowState::busy;
            row.parts = {spinner("Playing a short sound to check.")};
            break;
        case Probe::Kind::granted:
            row.state = RowState::done;
            row.parts = {text("The agent hears everyone on the call.")};
            break;
        // A skipped check leaves the row unlit, since nothing was confirmed, and offers the check
        // again.
        case Probe::Kind::skipped:
            row.parts = {text("Skipped. The agent hears only you."),
                         buttons({{"Check now", A::checkCallAudio, false, false}})};
            break;
        // Denied and unconfirmed differ only in the text the probe brought along; the ways on are
        // the same.
        case Probe::Kind::denied:
        case Probe::Kind::unconfirmed:
            row.parts = {text(f.callAudio.text),
                         buttons({{"Check again", A::checkCallAudio, false, false},
                                  {"Skip for now", A::skipCallAudio, false, false}}),
                         note("Skipping is fine: the agent hears only you.")};
            break;
    }
    return row;
}

}  // namespace

std::string SetupChecklist::moveSentence(upkeep::InstallLocation location) {
    return upkeep::InstallSentences::moveStep(location);
}

// Takes one snapshot, so that the rows, the button and the footer of a view all rest on the same
// state. A value read here from a model also needs a subscription in the constructor, or a change
// of it stays unseen until something else causes a redraw. The location comes in as an argument
// and is read afresh by the callers each time.
ChecklistFacts SetupChecklist::facts(model::AppModel& model, OnboardingModel& onboarding,
                                     upkeep::SystemExtensionManager& extensionManager, upkeep::InstallLocation location) {
    ChecklistFacts f;
    f.cameraStatus = onboarding.cameraStatus();
    f.extensionAccess = onboarding.extensionAccess();
    f.listeningChoice = onboarding.listeningChoice();
    f.microphoneStatus = onboarding.microphoneStatus();
    f.callAudio = onboarding.callAudio();
    f.approvalPhase = onboarding.approvalPhase();
    f.reopenedFor = onboarding.reopenedFor();
    f.extensionReady = onboarding.extensionReady();
    f.listeningSettled = onboarding.listeningSettled();
    f.health = extensionManager.health();
    f.status = extensionManager.status();
    f.requestedThisLaunch = extensionManager.hasRequestedActivationThisLaunch();
    f.rechecking = extensionManager.isRechecking();
    f.cameras = CameraPicker::entries(model);
    f.selectedCamera = CameraPicker::selection(model);
    f.engine = model.transcriptionEngine();
    f.location = location;
    f.cameraPortal = onboarding.cameraPortal();
    f.cameraWithApp = extensionManager.cameraHost() == upkeep::CameraHost::app;
    return f;
}

// Denied and restricted do not count as answered. Not determined counts only without a camera
// portal, because then there is no prompt the user could answer: with cameraPortal false the
// result is true, with cameraPortal true it is false until the prompt has been dealt with.
bool SetupChecklist::cameraAnswered(const ChecklistFacts& f) {
    return f.cameraStatus == Authorisation::authorised ||
           (f.cameraStatus == Authorisation::notDetermined && !f.cameraPortal);
}

ChecklistView SetupChecklist::view(const ChecklistFacts& f) {
    ChecklistView v;
    v.rows = {cameraRow(f), extensionRow(f), listeningRow(f)};
    // Compares an optional with true, so both an unset choice and a refusal leave the list at
    // three rows; allowing listening makes it four.
    if (f.listeningChoice == true) {
        v.rows.push_back(callAudioRow(f));
    }
    // All three conditions must hold. An authorised camera and a ready extension with listening
    // still open give settled = false, so the button is disabled and the footer asks for the
    // remaining answers.
    v.settled = cameraAnswered(f) && f.extensionReady && f.listeningSettled;
    const bool forChecklist = f.reopenedFor == OnboardingModel::Reopened::checklist;
    v.button = forChecklist ? "Done" : "Continue";
    // The request to answer every row comes first in either mode. Once all is settled, the tour
    // announces what is next, while a list reopened for its own sake has no footer at all and
    // refresh() hides the label.
    if (!v.settled) {
        v.footer = "Answer every row to continue.";
    } else if (!forChecklist) {
        v.footer = "Next: two cues and a practice call, about three minutes.";
    }
    return v;
}

// --- The widgets.

SetupChecklist::SetupChecklist(model::AppModel& model, OnboardingModel& onboarding,
                               upkeep::SystemExtensionManager& extensionManager,
                               std::function<upkeep::InstallLocation()> location, QWidget* parent)
    : QWidget(parent), model_(model), onboarding_(onboarding), extensionManager_(extensionManager),
      location_(location ? std::move(location) : std::function<upkeep::InstallLocation()>(
                                                     [] { return upkeep::InstallPlace::current(); })) {
    // The rows scroll; the foot with its button stays in sight below them, however they grow.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    auto* title = new QLabel(QStringLiteral("Set up dorediz"), content);
    title->setObjectName("title");
    title->setFont(Fonts::system(20, QFont::DemiBold));
    QPalette palette = title->palette();
    palette.setColor(QPalette::WindowText, Theme::ink());
    title->setPalette(palette);
    column->addWidget(title);
    auto* subtitle = new GreyText(
        QStringLiteral("A few questions, each asked once. A row lights up when it’s done."), ChecklistGrey::soft, 13,
        content);
    subtitle->setObjectName("subtitle");
    column->addWidget(subtitle);
    // The rows have a layout of their own inside the column, so refresh() can empty it completely
    // without touching the title, the subtitle or the stretch that keeps everything at the top.
    rowsColumn_ = new QVBoxLayout;
    rowsColumn_->setContentsMargins(0, 0, 0, 0);
    rowsColumn_->setSpacing(16);
    column->addLayout(rowsColumn_);
    column->addStretch(1);

    auto* foot = new QWidget;
    foot->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* footColumn = new QVBoxLayout(foot);
    footColumn->setContentsMargins(0, 0, 0, 0);
    footColumn->setSpacing(8);
    completion_ = new views::BrandButton(QStringLiteral("Continue"), foot);
    completion_->setObjectName("completion");
    views::setControlSize(completion_, views::ControlSize::large);
    completion_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(completion_, &QAbstractButton::clicked, this, [this] { complete(); });
    footColumn->addWidget(completion_);
    footer_ = new GreyText(QString(), ChecklistGrey::dim, 12, foot);
    footer_->setObjectName("footer");
    footColumn->addWidget(footer_);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    panel_ = new views::StepPanel(content, {foot}, this);
    // Clears the alignment of the foot in the panel's footer layout. A layout holds an aligned
    // widget to its size hint, so the wide button would not stretch across the panel.
    panel_->footer()->layout()->setAlignment(foot, Qt::Alignment());
    page->addWidget(panel_);

    // Takes the published value of any type and ignores it: refresh() reads the whole state again,
    // so one handler serves all the subscriptions below.
    auto redraw = [this](const auto&) { refresh(); };
    watching_.push_back(onboarding_.cameraStatus.subscribe(redraw));
    watching_.push_back(onboarding_.extensionAccess.subscribe(redraw));
    watching_.push_back(onboarding_.listening.subscribe(redraw));
    watching_.push_back(onboarding_.microphoneStatus.subscribe(redraw));
    watching_.push_back(onboarding_.callAudio.subscribe(redraw));
    watching_.push_back(onboarding_.approvalPhase.subscribe(redraw));
    watching_.push_back(onboarding_.reopenedFor.subscribe(redraw));
    watching_.push_back(extensionManager_.health.subscribe(redraw));
    watching_.push_back(extensionManager_.isRechecking.subscribe(redraw));
    watching_.push_back(extensionManager_.statusLine.subscribe(redraw));
    watching_.push_back(extensionManager_.activationRequested.subscribe(redraw));
    watching_.push_back(extensionManager_.cameraHost.subscribe(redraw));
    watching_.push_back(onboarding_.cameraPortal.subscribe(redraw));
    watching_.push_back(model_.cameras.subscribe(redraw));
    watching_.push_back(model_.config.subscribe(redraw));
    watching_.push_back(model_.changed.subscribe(redraw));
    // Until this is set refresh() returns at once, so a callback that arrives during the
    // subscriptions above draws nothing. The one call that follows then draws the first rows from
    // the full state.
    built_ = true;
    refresh();
}

SetupChecklist::~SetupChecklist() = default;

// Reads the rows from the layout, top to bottom, in the same order as the rows of the view. Rows
// that refresh() has replaced are not in the result even if they still await deletion, because
// they have already been taken out of the layout.
std::vector<ChecklistRow*> SetupChecklist::rows() const {
    std::vector<ChecklistRow*> out;
    for (int i = 0; i < rowsColumn_->count(); ++i) {
        if (auto* row = qobject_cast<ChecklistRow*>(rowsColumn_->itemAt(i)->widget())) {
            out.push_back(row);
        }
    }
    return out;
}

// Changes no widget itself. The models publish what came of the action, and the subscriptions
// redraw the list from that.
void SetupChecklist::perform(ChecklistAction action) {
    switch (action) {
        case A::allowCamera: onboarding_.requestCamera(); break;
        case A::addCamera: onboarding_.addCamera(); break;
        case A::tryAgain:
            // The phase is set before the install starts. If the camera then turns out to need
            // approval, extensionRow() already finds a phase other than primed and shows the steps
            // for lifting the block, not the first card again.
            onboarding_.approvalPhase.set(OnboardingModel::ApprovalPhase::requested);
            extensionManager_.install();
            break;
        case A::recheckCamera:
            // The button is disabled only with the next redraw, so a second click may still get
            // here while a recheck runs; it must not start another probe.
            if (!extensionManager_.isRechecking()) {
                extensionManager_.submitProbe(model::ExtensionManager::ProbeIntent::retry);
            }
            break;
        case A::askAccess: onboarding_.checkExtensionAccess(); break;
        case A::allowListening: onboarding_.chooseListening(true); break;
        case A::notNow: onboarding_.chooseListening(false); break;
        case A::allowMicrophone: onboarding_.requestMicrophone(); break;
        case A::checkCallAudio: onboarding_.probeCallAudio(); break;
        case A::skipCallAudio: onboarding_.skipCallAudio(); break;
    }
}

void SetupChecklist::complete() {
    // The button may be pressed a moment before a row changes: the rule is read again.
    if (!view(facts(model_, onboarding_, extensionManager_, location_())).settled) {
        return;
    }
    onboarding_.finishSetup();
}

// Updates the button and footer each time, then takes one of two ways with the rows: if their
// titles and parts are unchanged it only sets their states, otherwise it replaces all of them.
void SetupChecklist::refresh() {
    if (!built_) {
        return;
    }
    ChecklistView next = view(facts(model_, onboarding_, extensionManager_, location_()));
    completion_->setText(QString::fromStdString(next.button));
    completion_->setEnabled(next.settled);
    footer_->setVisible(next.footer.has_value());
    footer_->setText(QString::fromStdString(next.footer.value_or("")));
    const std::vector<ChecklistRow*> current = rows();
    // Keeping the widgets lets an open picker or the keyboard focus survive a redraw that changes
    // no content. The counts are compared first, which also keeps the indexes in the loop within
    // range: when listening is allowed, three rows meet four and everything is rebuilt; on the
    // first run, none meet at least three. States are left out of the comparison because they can
    // be set in place.
    bool sameRows = current.size() == next.rows.size() && current.size() == shown_.rows.size();
    for (std::size_t i = 0; sameRows && i < current.size(); ++i) {
        sameRows = shown_.rows[i].title == next.rows[i].title && shown_.rows[i].parts == next.rows[i].parts;
    }
    if (sameRows) {
        for (std::size_t i = 0; i < current.size(); ++i) {
            current[i]->setState(next.rows[i].state);
        }
        shown_ = std::move(next);
        return;
    }
    // A control may be running its own click: the old rows go at the next turn.
    while (QLayoutItem* item = rowsColumn_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Until the event loop deletes it, the old row is still a child of the content widget
            // and would go on painting under or over the new rows, so it is hidden at once.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt() hands the layout item to the caller. Deleting the item does not delete the
        // widget it stood for, which has its own deleteLater() above.
        delete item;
    }
    for (const ChecklistRowView& rowView : next.rows) {
        // The parent given here is only temporary: addWidget() below moves the row to the scrolled
        // content widget that rowsColumn_ belongs to.
        auto* row = new ChecklistRow(rowView.state, QString::fromStdString(rowView.title), this);
        for (const ChecklistPart& part : rowView.parts) {
            row->content()->addWidget(buildPart(part, row));
        }
        rowsColumn_->addWidget(row);
    }
    // Must come after the loop, which still reads the rows from next. From here on shown_
    // describes exactly the widgets on screen, which the next comparison relies on.
    shown_ = std::move(next);
}

// Builds the widget for one part as a child of its row, so it goes when the row is deleted. The
// signal handlers use the checklist as their context and are dropped with it.
QWidget* SetupChecklist::buildPart(const ChecklistPart& part, QWidget* parent) {
    switch (part.kind) {
        case Kind::text: return new RowText(QString::fromStdString(part.text), parent);
        case Kind::note: {
            auto* label = new GreyText(QString::fromStdString(part.text), ChecklistGrey::dim, 12, parent);
            label->setObjectName("note");
            return label;
        }
        case Kind::spinner: {
            auto* line = new QWidget(parent);
            line->setObjectName("spinnerLine");
            auto* layout = new QHBoxLayout(line);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(8);
            layout->addWidget(new ChecklistSpinner(views::ControlSize::small, line), 0, Qt::AlignVCenter);
            layout->addWidget(new RowText(QString::fromStdString(part.text), line), 1, Qt::AlignVCenter);
            return line;
        }
        case Kind::buttons: {
            auto* line = new QWidget(parent);
            auto* layout = new QHBoxLayout(line);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(12);
            for (const ChecklistButton& button : part.buttons) {
                QAbstractButton* control = nullptr;
                const QString label = QString::fromStdString(button.label);
                if (button.brand) {
                    auto* brand = new views::BrandButton(label, line);
                    views::setControlSize(brand, button.small ? views::ControlSize::small : views::ControlSize::regular);
                    control = brand;
                } else {
                    auto* plain = new views::PlainButton(label, line);
                    plain->setFont(Fonts::system(button.small ? 12 : 13));
                    control = plain;
                }
                control->setEnabled(button.enabled);
                connect(control, &QAbstractButton::clicked, this,
                        [this, action = button.action] { perform(action); });
                layout->addWidget(control, 0, Qt::AlignVCenter);
            }
            // Takes up the spare width, so the buttons keep their own size at the left.
            layout->addStretch(1);
            return line;
        }
        case Kind::steps: {
            auto* list = new QWidget(parent);
            auto* layout = new QVBoxLayout(list);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(4);
            // The numbers come from the position in the list, so the texts carry none of their
            // own: the three steps of the blocked-camera card are shown as 1, 2 and 3.
            int number = 1;
            for (const std::string& step : part.lines) {
                auto* line = new QHBoxLayout;
                line->setSpacing(8);
                auto* digit = new QLabel(QString::number(number++), list);
                digit->setFont(Fonts::monospaced(12, QFont::DemiBold));
                QPalette brand = digit->palette();
                brand.setColor(QPalette::WindowText, Theme::brand());
                digit->setPalette(brand);
                auto* words = new QLabel(QString::fromStdString(step), list);
                words->setFont(Fonts::system(13));
                words->setWordWrap(true);
                QPalette ink = words->palette();
                ink.setColor(QPalette::WindowText, Theme::ink());
                words->setPalette(ink);
                line->addWidget(digit, 0, Qt::AlignTop);
                line->addWidget(words, 1);
                layout->addLayout(line);
            }
            return list;
        }
        case Kind::picker: {
            auto* picker = new QComboBox(parent);
            picker->setObjectName("cameraPicker");
            picker->setAccessibleName(QStringLiteral("Camera"));
            picker->setFont(Fonts::system(13));
            picker->setMaximumWidth(260);
            for (const CameraPicker::Entry& entry : part.entries) {
                picker->addItem(QString::fromStdString(entry.name), QString::fromStdString(entry.id));
                if (entry.id == part.selection) {
                    // The entry has just been added, so its index is the new count less one: the
                    // third entry makes the count 3 and gets index 2.
                    picker->setCurrentIndex(picker->count() - 1);
                }
            }
            // activated is sent when the user picks an entry, not when setCurrentIndex() is
            // called, so building a picker writes nothing back to the model. The choice is passed
            // on by the ID stored with the entry, as two cameras may bear the same name.
            connect(picker, &QComboBox::activated, this, [this, picker](int index) {
                CameraPicker::choose(model_, picker->itemData(index).toString().toStdString());
            });
            // The layout moves the picker into this holder, where the stretch keeps it at the
            // left.
            auto* holder = new QWidget(parent);
            auto* layout = new QHBoxLayout(holder);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(picker);
            layout->addStretch(1);
            return holder;
        }
    }
    // For a kind outside the enum the caller still gets a widget it can add to the row, not a null
    // pointer.
    return new QWidget(parent);
}

}  // namespace dorediz::onboarding
