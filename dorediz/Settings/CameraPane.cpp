/*
 * Shows the camera, background, startup and setup sections, and redraws a section from the live
 * services whenever a value it depends on changes. The constructor makes the fixed section frames
 * once and subscribes; after that, the camera, startup and setup refresh methods empty their own
 * holder and fill it again, while the background picker is left in place. Buttons call the
 * manager, the login switch's service or the onboarding, and the result comes back as a changed
 * value. The button pointers therefore belong to the latest refresh and must not be kept across
 * one.
 */
#include "dorediz/Settings/CameraPane.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "dorediz/Model/AppModel.h"
#include "dorediz/Model/OnboardingFacts.h"
#include "dorediz/Settings/BackgroundPicker.h"
#include "dorediz/Settings/SettingsButton.h"
#include "dorediz/Settings/SettingsColors.h"
#include "dorediz/Settings/SettingsNote.h"
#include "dorediz/Settings/SettingsRow.h"
#include "dorediz/Settings/SettingsSection.h"
#include "dorediz/Settings/SettingsSpinner.h"
#include "dorediz/Settings/SettingsSwitch.h"
#include "dorediz/Settings/SettingsText.h"
#include "dorediz/Upkeep/InstallSentences.h"
#include "dorediz/Upkeep/SystemExtensionManager.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/StatusDot.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::settings {
namespace {

using model::ExtensionHealth;
using upkeep::InstallLocation;

QString locationHeadline(InstallLocation location) {
    return QString::fromStdString(upkeep::InstallSentences::headline(location));
}

// Drops what a section's content showed; the views go once their events are done.
void clear(QWidget* holder) {
    // Only direct children are taken, since deleting each takes its descendants along. The
    // holder's layout is no widget and stays for the next fill. A child still waiting for deletion
    // from an earlier refresh may be found again, which does no harm.
    for (QWidget* child : holder->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Hidden widgets take no room in a layout, so the old rows leave no gap beside the new
        // ones until they are deleted.
        child->hide();
        // A refresh can start inside a click on one of these buttons, so the delete has to wait
        // until that signal has returned.
        child->deleteLater();
    }
}

// The refresh methods reach this layout again through holder->layout(), so each holder must pass
// through here before its first refresh.
QWidget* column(QWidget* holder) {
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(SettingsSection::cardSpacing);
    return holder;
}

}  // namespace

CameraPane::CameraPane(model::AppModel& model, model::ExtensionManager& extensionManager,
                       model::OpenAtLogin& openAtLogin, Environment environment, QWidget* parent)
    : QWidget(parent),
      model_(model),
      manager_(extensionManager),
      openAtLogin_(openAtLogin),
      environment_(std::move(environment)),
      increaseContrast_(SettingsColors::increaseContrast()) {
    setObjectName("cameraPane");
    // headline() and detail() call this function without a check, and calling an empty
    // std::function throws.
    if (!environment_.location) {
        environment_.location = [] { return upkeep::InstallPlace::current(); };
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* camera = new SettingsSection(
        "Dorediz Camera", QString("The camera your call app picks. Cues go onto your camera\u2019s picture on this computer."));
    cameraContent_ = column(new QWidget);
    camera->add(cameraContent_);
    auto* background = new SettingsSection(
        "Background", QString("Behind you, never over your cues. Turn off your call app\u2019s own blur: it blurs cues too."));
    picker_ = new BackgroundPicker(model_, environment_.files);
    background->add(picker_);
    auto* startup = new SettingsSection("Startup");
    startupContent_ = column(new QWidget);
    startup->add(startupContent_);
    auto* setup = new SettingsSection("Setup");
    setupContent_ = column(new QWidget);
    setup->add(setupContent_);
    // This order is both the order on screen, top to bottom, and the order sections() hands out.
    for (SettingsSection* section : {camera, background, startup, setup}) {
        layout->addWidget(section);
        sections_.push_back(section);
    }

    subscriptions_.push_back(manager_.health.subscribe([this](const auto&) { refreshCamera(); }));
    // The pane works with the plain manager interface; the status line is an extra of this one
    // type. With another manager the camera section is redrawn on a health change alone.
    if (auto* system = dynamic_cast<upkeep::SystemExtensionManager*>(&manager_)) {
        subscriptions_.push_back(system->statusLine.subscribe([this](const auto&) { refreshCamera(); }));
    }
    // These facts are optional too. Without them the switch is still drawn and usable, but a
    // change made elsewhere does not redraw it.
    if (auto* login = dynamic_cast<model::OpenAtLoginFacts*>(&openAtLogin_)) {
        subscriptions_.push_back(login->enabled.subscribe([this](const auto&) { refreshStartup(); }));
        subscriptions_.push_back(login->needsApproval.subscribe([this](const auto&) { refreshStartup(); }));
        subscriptions_.push_back(login->programRefused.subscribe([this](const auto&) { refreshStartup(); }));
    }
    subscriptions_.push_back(model_.account.subscribe([this](const auto&) { refreshSetup(); }));
    if (auto* tour = dynamic_cast<model::TourFacts*>(&model_.onboarding())) {
        subscriptions_.push_back(tour->currentStage.subscribe([this](const auto&) { refreshSetup(); }));
        subscriptions_.push_back(tour->gettingStartedHidden.subscribe([this](const auto&) { refreshSetup(); }));
    }
    // The first fill is done here, so the sections have their rows even if no observed value ever
    // changes. The holders and their layouts must exist by now.
    refreshCamera();
    refreshStartup();
    refreshSetup();
}

CameraPane::CameraPane(model::AppModel& model, model::ExtensionManager& extensionManager,
                       model::OpenAtLogin& openAtLogin)
    : CameraPane(model, extensionManager, openAtLogin, Environment{}) {}

CameraPane::~CameraPane() = default;

// Brand colour when the camera is active, a mid grey while a check or an install runs, and a
// lighter grey for the rest. With increased contrast both greys become ink, and then the headline
// alone tells those states apart.
QColor CameraPane::dotColor() const {
    switch (manager_.health()) {
        case ExtensionHealth::active: return views::Theme::brand();
        case ExtensionHealth::checking:
        case ExtensionHealth::installing:
            return increaseContrast_ ? views::Theme::ink() : QColor::fromRgbF(0.61f, 0.61f, 0.65f);
        default: return increaseContrast_ ? views::Theme::ink() : QColor::fromRgbF(0.76f, 0.76f, 0.80f);
    }
}

QString CameraPane::headline() const {
    // There is no default case, so a compiler that warns about unhandled enum values can point at
    // a new health without a headline. Such a value would give the empty string below.
    switch (manager_.health()) {
        case ExtensionHealth::checking: return "Checking\u2026";
        case ExtensionHealth::active: return "Installed";
        case ExtensionHealth::installing: return "Adding the camera\u2026";
        case ExtensionHealth::needsApproval: return "Blocked for your account";
        case ExtensionHealth::needsReboot: return "Restart your computer to finish";
        case ExtensionHealth::failed: return "The camera couldn\u2019t be added";
        case ExtensionHealth::notInApplications: return locationHeadline(environment_.location());
    }
    return {};
}

QString CameraPane::detail() const {
    switch (manager_.health()) {
        // The wording for these three comes from the manager and may be empty, in which case
        // refreshCamera() adds no note.
        case ExtensionHealth::checking:
        case ExtensionHealth::installing:
        case ExtensionHealth::failed:
            return QString::fromStdString(manager_.status());
        case ExtensionHealth::active: return "Pick \u201cDorediz Camera\u201d in your call app\u2019s camera list.";
        // Linux asks nobody to allow the camera service; a masked unit is unmasked by hand.
        case ExtensionHealth::needsApproval:
            return "Run systemctl --user unmask dorediz-camera in a terminal, then Check Again.";
        case ExtensionHealth::needsReboot: return "Added. Other apps see it after a restart.";
        case ExtensionHealth::notInApplications:
            // The location is asked for again and not kept from headline(), so each rebuild
            // describes the place as it is then.
            return QString::fromStdString(upkeep::InstallSentences::steps(environment_.location()));
    }
    return {};
}

void CameraPane::refreshCamera() {
    clear(cameraContent_);
    auto* layout = cameraContent_->layout();
    // The old buttons are now waiting to be deleted, so their pointers must leave the list before
    // the new ones go in.
    cameraButtons_.clear();
    const ExtensionHealth health = manager_.health();
    const QColor muted = SettingsColors::muted(increaseContrast_);

    auto* status = new QWidget(cameraContent_);
    auto* line = new QHBoxLayout(status);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    line->addWidget(new views::StatusDot(dotColor()), 0, Qt::AlignVCenter);
    auto* heading = settingsLabel(headline(), views::Fonts::system(13), views::Theme::ink());
    heading->setObjectName("cameraHeadline");
    line->addWidget(heading, 0, Qt::AlignVCenter);
    // The stretch takes the spare width, which keeps the dot and headline at the left and sends
    // the spinner to the right edge.
    line->addStretch(1);
    // The same two states get a disabled Check Again below; a change to one list should be matched
    // in the other.
    spinning_ = health == ExtensionHealth::checking || health == ExtensionHealth::installing;
    if (spinning_) {
        line->addWidget(new SettingsSpinner(muted), 0, Qt::AlignVCenter);
    }
    layout->addWidget(status);
    if (const QString text = detail(); !text.isEmpty()) {
        layout->addWidget(new SettingsNote(text, muted, cameraContent_));
    }

    auto* buttons = new QWidget(cameraContent_);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // The lambda captures locals by reference, so it may be used only within this call. The
    // actions outlive the call, so they capture this alone.
    auto add = [&](const QString& title, std::function<void()> act, bool enabled = true,
                   ButtonRole role = ButtonRole::normal) {
        QPushButton* button = settingsButton(title, role);
        button->setEnabled(enabled);
        connect(button, &QPushButton::clicked, this, std::move(act));
        row->addWidget(button);
        cameraButtons_.push_back(button);
    };
    auto checkAgain = [this] { manager_.submitProbe(model::ExtensionManager::ProbeIntent::retry); };
    switch (health) {
        case ExtensionHealth::checking:
        case ExtensionHealth::installing:
            // The button keeps its place but is disabled, so no second probe can be started from
            // here while one is running.
            add("Check Again", checkAgain, false);
            break;
        case ExtensionHealth::active:
            add("Check Again", checkAgain);
            // Removal is offered in this state alone, the one where the camera is known to be in.
            add("Remove Dorediz Camera\u2026", [this] { manager_.uninstall(); }, true, ButtonRole::destructive);
            break;
        case ExtensionHealth::needsApproval:
        case ExtensionHealth::needsReboot:
        case ExtensionHealth::failed:
            // No rehearsal sheet on Linux: the tour's step asks for the camera at once.
            add("Add Dorediz Camera", [this] { model_.onboarding().addCamera(); });
            add("Check Again", checkAgain);
            break;
        case ExtensionHealth::notInApplications:
            // Adding is not offered here: the headline and steps for this state are about where
            // the app is installed, and a new probe can follow once that has changed.
            add("Check Again", checkAgain);
            break;
    }
    row->addStretch(1);
    layout->addWidget(buttons);
}

void CameraPane::refreshStartup() {
    clear(startupContent_);
    auto* layout = startupContent_->layout();
    loginSwitch_ = new SettingsSwitch("Open at login");
    // Set before the signal is connected, so showing the present value cannot be taken for a flip
    // by the user and written back.
    loginSwitch_->setOn(openAtLogin_.isOn());
    connect(loginSwitch_, &SettingsSwitch::flipped, this, [this](bool wanted) {
        openAtLogin_.set(wanted);
        if (loginSwitch_) {
            // The switch shows what the service reports after the call, not what was wanted: if
            // turning on is refused, isOn() stays false and the switch goes back to off. set() may
            // also have run refreshStartup() through a subscription, so the member is read again
            // here to reach the switch now on screen.
            loginSwitch_->setOn(openAtLogin_.isOn());
        }
    });
    layout->addWidget(new SettingsRow("Open at login",
                                      QString("Dorediz Camera draws cues only while dorediz is open. Off, calls after "
                                              "a restart get your plain camera."),
                                      loginSwitch_, startupContent_));
    auto* login = dynamic_cast<model::OpenAtLoginFacts*>(&openAtLogin_);
    // The two notes are tested separately, so both can show at once. Without the facts interface
    // neither does.
    if (login && login->needsApproval()) {
        layout->addWidget(new SettingsNote("Turned off in your desktop\u2019s startup applications.",
                                           SettingsColors::muted(increaseContrast_), startupContent_));
    }
    if (login && login->programRefused()) {
        layout->addWidget(new SettingsNote("dorediz can\u2019t open at login from where it is installed: the path to "
                                           "it holds a \u201c%\u201d or a line break. Move it to another folder.",
                                           SettingsColors::muted(increaseContrast_), startupContent_));
    }
}

void CameraPane::refreshSetup() {
    clear(setupContent_);
    auto* layout = setupContent_->layout();
    model::Onboarding& tour = model_.onboarding();
    // Both buttons need a signed-in account and a finished tour. Signed in but halfway through the
    // tour leaves them disabled, so the steps are not restarted while they are still going on.
    const bool ready =
        model_.account().kind == model::AccountState::Kind::signedIn && tour.stage() == model::OnboardingStage::done;
    setupAgain_ = settingsButton("Run Setup Again\u2026");
    setupAgain_->setEnabled(ready);
    connect(setupAgain_, &QPushButton::clicked, this, [this] { model_.onboarding().reopen(); });
    layout->addWidget(new SettingsRow("Run the permission checklist again",
                                      QString("For when the desktop forgets a permission."), setupAgain_,
                                      setupContent_));
    practice_ = settingsButton("Start\u2026");
    practice_->setEnabled(ready);
    connect(practice_, &QPushButton::clicked, this, [this] { model_.onboarding().replayTour("settings"); });
    layout->addWidget(new SettingsRow("Take the practice call again", QString("Two cues and 90 seconds with Vuda."),
                                      practice_, setupContent_));
    // clear() has already scheduled the previous button for deletion. Without this reset
    // showOnHomeButton() would return a pointer to a deleted widget whenever the row below is not
    // built.
    showOnHome_ = nullptr;
    auto* ownTour = dynamic_cast<model::TourFacts*>(&tour);
    if (ownTour && ownTour->gettingStartedHidden()) {
        showOnHome_ = settingsButton("Show on Home");
        connect(showOnHome_, &QPushButton::clicked, this, [this] {
            // This can change gettingStartedHidden and so rebuild the section, this button
            // included, before the call returns. The next line still works because the lambda uses
            // only the pane.
            model_.onboarding().showGettingStarted();
            model_.show(model::AppPage::home);
        });
        layout->addWidget(new SettingsRow("Show the getting-started list",
                                          QString("Back on Home, done steps still ticked."), showOnHome_,
                                          setupContent_));
    }
}

}  // namespace dorediz::settings
