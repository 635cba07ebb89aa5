#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include "dorediz/Model/Observable.h"
#include "dorediz/Model/Services.h"
#include "dorediz/Upkeep/InstallLocation.h"

class QPushButton;
class QVBoxLayout;

namespace dorediz::model {
class AppModel;
}
namespace dorediz::views {
class FilePicker;
}

namespace dorediz::settings {

class BackgroundPicker;
class SettingsSection;
class SettingsSwitch;

// The camera page of the settings: whether "Dorediz Camera" is in and what to do next, the
// background effect, opening at login, and the first-run steps again. It keeps nothing: every
// line comes from the model, the camera service's manager and the open-at-login switch, and
// every button calls one of their operations. Main thread only.
class CameraPane final : public QWidget {
    Q_OBJECT
  public:
    struct Environment {
        // Where the app runs from, read each time the status is made; default InstallPlace::current.
        std::function<upkeep::InstallLocation()> location;
        // The picture chooser; none: the app's dialog.
        views::FilePicker* files = nullptr;
    };

    CameraPane(model::AppModel& model, model::ExtensionManager& extensionManager, model::OpenAtLogin& openAtLogin,
               Environment environment, QWidget* parent = nullptr);
    CameraPane(model::AppModel& model, model::ExtensionManager& extensionManager, model::OpenAtLogin& openAtLogin);
    ~CameraPane() override;

    // From the manager's health.
    QColor dotColor() const;
    QString headline() const;
    QString detail() const;

    const std::vector<SettingsSection*>& sections() const { return sections_; }
    // The camera section's buttons, in order, and whether its spinner shows.
    const std::vector<QPushButton*>& cameraButtons() const { return cameraButtons_; }
    bool spinning() const { return spinning_; }
    BackgroundPicker* picker() const { return picker_; }
    SettingsSwitch* loginSwitch() const { return loginSwitch_; }
    // The setup rows' buttons; the last only while the getting-started list is hidden.
    QPushButton* setupAgainButton() const { return setupAgain_; }
    QPushButton* practiceButton() const { return practice_; }
    QPushButton* showOnHomeButton() const { return showOnHome_; }

  private:
    void refreshCamera();
    void refreshStartup();
    void refreshSetup();

    model::AppModel& model_;
    model::ExtensionManager& manager_;
    model::OpenAtLogin& openAtLogin_;
    Environment environment_;
    bool increaseContrast_;
    std::vector<SettingsSection*> sections_;
    QWidget* cameraContent_ = nullptr;
    QWidget* startupContent_ = nullptr;
    QWidget* setupContent_ = nullptr;
    std::vector<QPushButton*> cameraButtons_;
    bool spinning_ = false;
    BackgroundPicker* picker_ = nullptr;
    SettingsSwitch* loginSwitch_ = nullptr;
    QPushButton* setupAgain_ = nullptr;
    QPushButton* practice_ = nullptr;
    QPushButton* showOnHome_ = nullptr;
    std::vector<model::Subscription> subscriptions_;
};

}  // namespace dorediz::settings
