#pragma once

#include <QWidget>

#include <functional>

#include <optional>
#include <string>
#include <vector>

#include "dorediz/Onboarding/CameraPicker.h"
#include "dorediz/Onboarding/OnboardingModel.h"
#include "dorediz/Onboarding/Views/ChecklistRow.h"
#include "dorediz/Upkeep/InstallLocation.h"
#include "dorediz/Upkeep/SystemExtensionManager.h"

class QComboBox;
class QVBoxLayout;

namespace dorediz::views {
class BrandButton;
class StepPanel;
}

namespace dorediz::onboarding {

// What a checklist control does; SetupChecklist::perform runs it on the models.
enum class ChecklistAction {
    allowCamera,
    addCamera,
    tryAgain,
    recheckCamera,
    askAccess,
    allowListening,
    notNow,
    allowMicrophone,
    checkCallAudio,
    skipCallAudio,
};

struct ChecklistButton {
    std::string label;
    ChecklistAction action;
    bool brand = false;    // the lime button, else the default one
    bool small = true;     // control size small, else the default size
    bool enabled = true;
    bool operator==(const ChecklistButton&) const = default;
};

// One piece of a row's content, top to bottom.
struct ChecklistPart {
    enum class Kind {
        text,     // a RowText
        spinner,  // a small spinner beside a RowText
        buttons,  // a row of buttons
        note,     // 12 dim grey
        steps,    // numbered lines
        picker,   // the camera picker
    };
    Kind kind = Kind::text;
    std::string text;
    std::vector<ChecklistButton> buttons;
    std::vector<std::string> lines;
    // The picker: the entries in order, the placeholder first while none is selected.
    std::vector<CameraPicker::Entry> entries;
    std::string selection;
    bool operator==(const ChecklistPart&) const = default;
};

struct ChecklistRowView {
    std::string title;
    RowState state = RowState::todo;
    std::vector<ChecklistPart> parts;
    bool operator==(const ChecklistRowView&) const = default;
};

// Everything the checklist reads of the three models.
struct ChecklistFacts {
    using Authorisation = OnboardingModel::Authorisation;
    Authorisation cameraStatus = Authorisation::notDetermined;
    OnboardingModel::ExtensionAccess extensionAccess;
    std::optional<bool> listeningChoice;
    Authorisation microphoneStatus = Authorisation::notDetermined;
    OnboardingModel::ProbeState callAudio;
    OnboardingModel::ApprovalPhase approvalPhase = OnboardingModel::ApprovalPhase::primed;
    std::optional<OnboardingModel::Reopened> reopenedFor;
    bool extensionReady = false;
    bool listeningSettled = false;
    model::ExtensionHealth health = model::ExtensionHealth::checking;
    std::string status;
    bool requestedThisLaunch = false;
    bool rechecking = false;
    std::vector<CameraPicker::Entry> cameras;
    std::string selectedCamera;  // empty: none
    model::TranscriptionEngine engine = model::TranscriptionEngine::cloud;
    upkeep::InstallLocation location = upkeep::InstallLocation::applications;
    // The desktop's camera portal is there and knows a camera: "Allow camera" asks it.
    bool cameraPortal = false;
    // No service manager: the app runs the camera service itself.
    bool cameraWithApp = false;
};

struct ChecklistView {
    std::vector<ChecklistRowView> rows;
    bool settled = false;
    std::string button;                 // "Continue" or "Done"
    std::optional<std::string> footer;  // none: no footer line
    bool operator==(const ChecklistView&) const = default;
};

// The screen of the tour's setup stage: every first-run question as a row, answered in any
// order, and the button that moves on once each is settled. A pure view of the app model, the
// onboarding model and the camera service manager; every control runs one of their operations.
class SetupChecklist final : public QWidget {
  public:
    // `location` says where the app runs from, asked each time the rows are built; none: the
    // running executable's place.
    SetupChecklist(model::AppModel& model, OnboardingModel& onboarding, upkeep::SystemExtensionManager& extensionManager,
                   std::function<upkeep::InstallLocation()> location = {}, QWidget* parent = nullptr);
    ~SetupChecklist() override;

    static ChecklistFacts facts(model::AppModel& model, OnboardingModel& onboarding,
                                upkeep::SystemExtensionManager& extensionManager, upkeep::InstallLocation location);
    static ChecklistView view(const ChecklistFacts& facts);
    // The first of the move steps' sentences, by where the app runs from.
    static std::string moveSentence(upkeep::InstallLocation location);
    // The camera row is answered: a camera dorediz may use, or none to ask for (the test
    // pattern stands in).
    static bool cameraAnswered(const ChecklistFacts& facts);

    // What shows now.
    const ChecklistView& shown() const { return shown_; }
    std::vector<ChecklistRow*> rows() const;
    views::BrandButton* completion() const { return completion_; }
    // The rows' scroll area and the foot below it.
    views::StepPanel* panel() const { return panel_; }

    void perform(ChecklistAction action);
    // The foot's action: nothing unless every row is settled.
    void complete();

  private:
    void refresh();
    QWidget* buildPart(const ChecklistPart& part, QWidget* parent);

    model::AppModel& model_;
    OnboardingModel& onboarding_;
    upkeep::SystemExtensionManager& extensionManager_;
    std::function<upkeep::InstallLocation()> location_;
    views::StepPanel* panel_ = nullptr;
    QVBoxLayout* rowsColumn_ = nullptr;
    views::BrandButton* completion_ = nullptr;
    class GreyText* footer_ = nullptr;
    ChecklistView shown_;
    bool built_ = false;
    std::vector<model::Subscription> watching_;
};

}  // namespace dorediz::onboarding
