/*
 * Turns the model's account state into a column of settings sections and keeps the two in step.
 * AccountPaneState::make decides what to show as plain data, and rebuild() turns that data into
 * widgets. Changes of the account or its message arrive by subscription and pass through follow()
 * to rebuild(), so most clicks just call the model and leave the redrawing to that path. Deletion
 * takes a longer way: askToDelete() opens a confirmation, its finished handler marks the deletion
 * as running, and the deleteAccount() coroutine clears the mark and redraws at the end.
 */
#include "dorediz/Settings/AccountPane.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "dorediz/Settings/CalendarSettings.h"
#include "dorediz/Settings/SettingsButton.h"
#include "dorediz/Settings/SettingsColors.h"
#include "dorediz/Settings/SettingsNote.h"
#include "dorediz/Settings/SettingsRow.h"
#include "dorediz/Settings/SettingsSection.h"
#include "dorediz/Settings/SettingsSpinner.h"
#include "dorediz/Settings/SettingsText.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Fonts.h"

namespace dorediz::settings {

using account::AuthProvider;
using model::AccountState;
using model::AgentModelChoice;

namespace {

// Packs the items to the left at their own widths, since the trailing stretch takes the spare
// room. The box is returned without a parent, so the caller has to put it into a section that
// takes it over.
QWidget* hbox(std::vector<QWidget*> items, int spacing) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    for (QWidget* item : items) {
        row->addWidget(item, 0, Qt::AlignVCenter);
    }
    row->addStretch(1);
    return box;
}

}  // namespace

const std::array<std::pair<AgentModelChoice, const char*>, 5>& agentModelLabels() {
    static const std::array<std::pair<AgentModelChoice, const char*>, 5> labels{{
        {AgentModelChoice::haiku, "Claude Haiku 5.5 (default)"},
        {AgentModelChoice::sonnet, "Claude Sonnet 5.5"},
        {AgentModelChoice::opus, "Claude Opus 5.5"},
        {AgentModelChoice::ember, "Muse Ember 1.0"},
        {AgentModelChoice::luna, "GPT-6 Luna"},
    }};
    return labels;
}

AgentModelChoice shownAgentModel(const std::optional<std::string>& stored) {
    return stored ? model::agentModelChoiceFromRaw(*stored).value_or(AgentModelChoice::haiku)
                  : AgentModelChoice::haiku;
}

QString providerName(AuthProvider provider) {
    switch (provider) {
        case AuthProvider::google: return "Google";
        case AuthProvider::microsoft: return "Microsoft";
        case AuthProvider::claude: return "Claude";
    }
    // Reached just for a value outside the enumerators. The switch has no default, which lets a
    // compiler warn when a provider is added without a name here.
    return "Google";
}

// Depends on its arguments alone and touches no widget. Each early return leaves the remaining
// fields at their defaults, which is how the calendar, model and delete sections stay off unless
// someone is signed in.
AccountPaneState AccountPaneState::make(const AccountState& account, const std::optional<std::string>& message,
                                        bool internal, const std::optional<std::string>& storedModel,
                                        bool deleting) {
    AccountPaneState state;
    switch (account.kind) {
        case AccountState::Kind::restoring:
            state.body = Body::restoring;
            return state;
        case AccountState::Kind::signedOut:
            state.body = Body::signedOut;
            for (AuthProvider provider : account::offeredProviders) {
                // Both lists grow together, so index i in one belongs to index i in the other;
                // accountSection() relies on that pairing.
                state.providers.push_back(provider);
                state.signInButtons.push_back("Sign in with " + providerName(provider));
            }
            if (message) {
                state.message = QString::fromStdString(*message);
            }
            return state;
        case AccountState::Kind::signedIn:
            break;
    }
    state.body = Body::signedIn;
    const std::optional<account::DoredizUser>& user = account.user;
    // A user without an e-mail is named by provider: a Microsoft sign-in gives "your Microsoft
    // account". With no user at all the provider falls back to Google.
    if (user && user->email) {
        state.signedInAs = QString::fromStdString(*user->email);
    } else {
        state.signedInAs = "your " + providerName(user ? user->provider : AuthProvider::google) + " account";
    }
    state.calendar = true;
    state.agentModel = internal;
    state.shownModel = shownAgentModel(storedModel);
    state.deleteSection = true;
    state.deleteEnabled = !deleting;
    if (deleting && message) {
        state.deleteDetail = QString::fromStdString(*message);
    }
    return state;
}

AccountPane::AccountPane(model::AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("accountPane");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    subscriptions_.push_back(model_.account.subscribe([this](const AccountState&) { follow(); }));
    subscriptions_.push_back(
        model_.accountMessage.subscribe([this](const std::optional<std::string>&) { follow(); }));
    // Until this is set follow() does nothing, so a callback arriving while the subscriptions are
    // being made cannot draw a half-constructed pane. The rebuild below then draws the first state
    // once.
    ready_ = true;
    rebuild();
}

// The subscriptions go first so that no model change reaches a pane being torn down. The message
// box is a child that QWidget deletes after this class's members are gone, so its finished
// handler, which uses those members, is cut off here.
AccountPane::~AccountPane() {
    subscriptions_.clear();
    if (confirmation_) {
        confirmation_->disconnect(this);
    }
}

void AccountPane::follow() {
    if (ready_) {
        rebuild();
    }
}

std::vector<SettingsSection*> AccountPane::sections() const {
    std::vector<SettingsSection*> shown;
    for (SettingsSection* section : {account_, calendar_ ? calendar_->section() : nullptr, agentModel_, delete_}) {
        if (section) {
            shown.push_back(section);
        }
    }
    return shown;
}

// Replaces everything but the calendar section on each call, even when the state comes out equal.
// Pointers handed out by the accessors therefore hold only until the next rebuild. state_ has to
// be made first, because accountSection() and the blocks below read it.
void AccountPane::rebuild() {
    // "telemetry.internal" and "agent.model" are read each time the pane is drawn anew.
    const platform::Defaults& defaults = model_.defaults();
    state_ = AccountPaneState::make(model_.account(), model_.accountMessage(),
                                    defaults.getBool("telemetry.internal").value_or(false),
                                    defaults.getString("agent.model"), deleting_);
    // Built anew; the old views may be the sender of the click that led here.
    for (QWidget* old : built_) {
        old->hide();
        old->deleteLater();
    }
    built_.clear();
    // Cleared before building, so an accessor returns null for whatever the new state does not
    // show.
    account_ = agentModel_ = delete_ = nullptr;
    signInButtons_.clear();
    signOutButton_ = deleteButton_ = nullptr;
    modelPicker_ = nullptr;
    messageNote_ = nullptr;

    auto* column = static_cast<QVBoxLayout*>(layout());
    account_ = accountSection();
    // The hidden old widgets stay in the layout until their deferred deletion, so positions
    // matter. Inserting at 0 puts the new account section above them, the calendar goes in at 1
    // directly below it, and the later sections are appended at the end. After a sign-in the order
    // is new account, calendar, old account (hidden), then the rest.
    column->insertWidget(0, account_);
    built_.push_back(account_);

    // The calendar section keeps its place while signed in, so it is not "shown again" by
    // every change of the account message.
    if (state_.calendar && !calendar_) {
        calendar_ = new CalendarSettings(model_.calendar(), this);
        column->insertWidget(1, calendar_);
    } else if (!state_.calendar && calendar_) {
        calendar_->hide();
        calendar_->deleteLater();
        // Forgetting the pointer makes the next sign-in build a fresh calendar section.
        calendar_ = nullptr;
    }

    if (state_.agentModel) {
        agentModel_ = new SettingsSection("Agent model", QString(agentModelFooter));
        modelPicker_ = settingsPicker();
        int index = 0;
        // Rows are added in the order of agentModelLabels(), so a row number is also an index into
        // that array; the handler below depends on it.
        for (const auto& [choice, label] : agentModelLabels()) {
            modelPicker_->addItem(label);
            if (choice == state_.shownModel) {
                modelPicker_->setCurrentIndex(index);
            }
            ++index;
        }
        modelPicker_->setAccessibleName("Model");
        // Qt emits activated for a choice by the user and not for setCurrentIndex, so drawing the
        // picker never writes a model choice back.
        connect(modelPicker_, &QComboBox::activated, this, [this](int picked) {
            if (picked >= 0 && picked < static_cast<int>(agentModelLabels().size())) {
                model_.setAgentModel(agentModelLabels()[static_cast<std::size_t>(picked)].first);
            }
        });
        agentModel_->add(new SettingsRow("Model", QString(modelDetail), modelPicker_));
        column->addWidget(agentModel_);
        built_.push_back(agentModel_);
    }
    if (state_.deleteSection) {
        delete_ = new SettingsSection("Delete account", QString(deleteFooter));
        deleteButton_ = settingsButton("Delete Account\u2026", ButtonRole::destructive);
        deleteButton_->setEnabled(state_.deleteEnabled);
        connect(deleteButton_, &QPushButton::clicked, this, [this] { askToDelete(); });
        delete_->add(new SettingsRow("Delete your dorediz account", state_.deleteDetail, deleteButton_));
        column->addWidget(delete_);
        built_.push_back(delete_);
    }
}

// Builds the section for state_.body and, on the way, fills the button and note pointers that
// rebuild() has just cleared. The section has no parent until the caller inserts it into the
// column.
SettingsSection* AccountPane::accountSection() {
    auto* section = new SettingsSection("Account");
    const bool contrast = SettingsColors::increaseContrast();
    const QColor idle = SettingsColors::idleNavigation(contrast);
    switch (state_.body) {
        case AccountPaneState::Body::signedIn: {
            signOutButton_ = settingsButton("Sign Out");
            connect(signOutButton_, &QPushButton::clicked, this, [this] { model_.signOut(); });
            section->add(new SettingsRow("Signed in as", state_.signedInAs, signOutButton_));
            break;
        }
        case AccountPaneState::Body::restoring:
            section->add(hbox({new SettingsSpinner(idle), settingsLabel(checkingText, views::Fonts::system(13), idle)}, 8));
            break;
        case AccountPaneState::Body::signedOut: {
            section->add(new SettingsNote(signedOutNote, idle));
            std::vector<QWidget*> buttons;
            for (std::size_t i = 0; i < state_.providers.size(); ++i) {
                QPushButton* button = settingsButton(state_.signInButtons[i]);
                // Copied and captured by value because the next rebuild replaces state_, while the
                // button may still exist.
                const AuthProvider provider = state_.providers[i];
                connect(button, &QPushButton::clicked, this, [this, provider] { model_.signIn(provider); });
                signInButtons_.push_back(button);
                buttons.push_back(button);
            }
            section->add(hbox(buttons, 8));
            if (state_.message) {
                auto* note = new SettingsNote(*state_.message, SettingsColors::muted(contrast));
                messageNote_ = note;
                section->add(note);
            }
            break;
        }
    }
    return section;
}

// Both flags are checked so that at most one confirmation is open and none can be opened while a
// deletion runs.
void AccountPane::askToDelete() {
    if (deleting_ || confirmingDelete_) {
        return;
    }
    confirmingDelete_ = true;
    confirmation_ = new QMessageBox(this);
    confirmation_->setIcon(QMessageBox::Warning);
    confirmation_->setWindowTitle("Delete your dorediz account?");
    confirmation_->setText("Delete your dorediz account?");
    confirmation_->setInformativeText("This cannot be undone.");
    confirmation_->setTextFormat(Qt::PlainText);
    QPushButton* confirm = confirmation_->addButton("Delete Account", QMessageBox::DestructiveRole);
    QPushButton* cancel = confirmation_->addButton("Cancel", QMessageBox::RejectRole);
    // Return and Escape both lead to Cancel, so deleting takes a deliberate choice of the other
    // button.
    confirmation_->setDefaultButton(cancel);
    confirmation_->setEscapeButton(cancel);
    connect(confirmation_, &QMessageBox::finished, this, [this, confirm] {
        // Closed in any way: the confirmation is over; only its destructive button deletes.
        const bool chosen = confirmation_ && confirmation_->clickedButton() == confirm;
        if (confirmation_) {
            confirmation_->deleteLater();
            confirmation_ = nullptr;
        }
        // Reset whatever the answer was, otherwise the delete button would do nothing from then
        // on.
        confirmingDelete_ = false;
        if (chosen && !deleting_) {
            // Set and drawn before the task starts, so the button is already disabled during the
            // wait. Should the task finish at once, its own reset of deleting_ still comes last.
            deleting_ = true;
            rebuild();
            tasks_.push_back(deleteAccount());
        }
    });
    // open() returns at once instead of blocking; the answer arrives through the finished handler
    // above.
    confirmation_->open();
}

platform::Task<void> AccountPane::deleteAccount() {
    // Taken before the wait, as lifetime_ is a member and may be gone afterwards. The guard lives
    // in the coroutine itself and can still be asked then.
    const platform::Lifetime::Guard alive = lifetime_.guard();
    try {
        co_await model_.deleteAccount();
    } catch (...) {
        // The model reports a failure in its account message; the pane only ends its wait.
    }
    if (!alive) {
        co_return;
    }
    // Runs after success and failure alike, so the delete button is enabled again if the account
    // is still signed in.
    deleting_ = false;
    rebuild();
}

}  // namespace dorediz::settings
