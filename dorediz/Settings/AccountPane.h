#pragma once

#include <QString>
#include <QWidget>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dorediz/Account/AuthProvider.h"
#include "dorediz/Model/AppModel.h"
#include "platform/runtime/Lifetime.h"
#include "platform/runtime/Task.h"

class QComboBox;
class QMessageBox;
class QPushButton;

namespace dorediz::settings {

class CalendarSettings;
class SettingsSection;

// What the account pane shows, from the model's account, its message, the internal mark,
// the stored model choice and whether a deletion started here is running.
struct AccountPaneState {
    enum class Body { signedIn, restoring, signedOut };
    Body body = Body::restoring;
    QString signedInAs;                             // signed in: the e-mail or "your X account"
    std::vector<account::AuthProvider> providers;   // signed out: one button each
    std::vector<QString> signInButtons;
    std::optional<QString> message;                 // signed out: the note under the buttons
    bool calendar = false;                          // the calendar settings follow
    bool agentModel = false;                        // the "Agent model" section
    model::AgentModelChoice shownModel = model::AgentModelChoice::haiku;
    bool deleteSection = false;
    std::optional<QString> deleteDetail;            // the message while deleting
    bool deleteEnabled = true;

    static AccountPaneState make(const model::AccountState& account, const std::optional<std::string>& message,
                                 bool internal, const std::optional<std::string>& storedModel, bool deleting);
    bool operator==(const AccountPaneState&) const = default;
};

// The agent models an internal account may pick, in the picker's order, with their labels.
const std::array<std::pair<model::AgentModelChoice, const char*>, 5>& agentModelLabels();
// The choice stored under "agent.model": missing or unknown (a number, any other text) is haiku.
model::AgentModelChoice shownAgentModel(const std::optional<std::string>& stored);
QString providerName(account::AuthProvider provider);

// The first pane of the settings page: who is signed in (or the sign-in buttons), the
// calendar settings, the agent model for internal accounts and the account's deletion after
// a confirmation. Every action is one call on the model; the confirmation and the running
// deletion belong to this pane and start afresh with it. Main thread only.
class AccountPane final : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* signedOutNote = "Sign in for the agent. Your camera stays on this computer.";
    static constexpr const char* checkingText = "Checking your account\u2026";
    static constexpr const char* agentModelFooter =
        "Internal accounts only. Everyone else gets the backend\u2019s model, Claude Haiku 5.5. Applies "
        "from the next message.";
    static constexpr const char* modelDetail = "Answers in the conversation. Live cues keep their own.";
    static constexpr const char* deleteFooter =
        "Removes your account and all dorediz stored for it, conversations included. Cues on this "
        "computer stay.";

    explicit AccountPane(model::AppModel& model, QWidget* parent = nullptr);
    ~AccountPane() override;

    const AccountPaneState& state() const { return state_; }
    bool confirmingDelete() const { return confirmingDelete_; }
    bool deleting() const { return deleting_; }

    // The sections on show, top to bottom (the calendar's while it shows).
    std::vector<SettingsSection*> sections() const;
    std::vector<QPushButton*> signInButtons() const { return signInButtons_; }
    QPushButton* signOutButton() const { return signOutButton_; }
    QComboBox* modelPicker() const { return modelPicker_; }
    QPushButton* deleteButton() const { return deleteButton_; }
    QWidget* messageNote() const { return messageNote_; }
    CalendarSettings* calendarSettings() const { return calendar_; }
    // The confirmation while it shows.
    QMessageBox* confirmation() const { return confirmation_; }

  private:
    void follow();
    void rebuild();
    SettingsSection* accountSection();
    void askToDelete();
    platform::Task<void> deleteAccount();

    model::AppModel& model_;
    AccountPaneState state_;
    bool confirmingDelete_ = false;
    bool deleting_ = false;
    bool ready_ = false;
    std::vector<QWidget*> built_;  // the sections made by the last rebuild, the calendar's apart
    SettingsSection* account_ = nullptr;
    SettingsSection* agentModel_ = nullptr;
    SettingsSection* delete_ = nullptr;
    CalendarSettings* calendar_ = nullptr;
    std::vector<QPushButton*> signInButtons_;
    QPushButton* signOutButton_ = nullptr;
    QComboBox* modelPicker_ = nullptr;
    QPushButton* deleteButton_ = nullptr;
    QWidget* messageNote_ = nullptr;
    QMessageBox* confirmation_ = nullptr;
    std::vector<model::Subscription> subscriptions_;
    std::vector<platform::Task<void>> tasks_;
    platform::Lifetime lifetime_;  // last: a deletion ending after the pane touches nothing
};

}  // namespace dorediz::settings
