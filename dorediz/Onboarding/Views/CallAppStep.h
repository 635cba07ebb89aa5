#pragma once

#include <QWidget>

#include <array>
#include <string>
#include <vector>

#include "dorediz/Onboarding/OnboardingModel.h"
#include "dorediz/Onboarding/Views/CallAppTile.h"
#include "dorediz/Views/Theme.h"

class QAbstractButton;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QVariantAnimation;

namespace dorediz::views {
class BrandButton;
class StepPanel;
}  // namespace dorediz::views

namespace dorediz::onboarding {

// The tour's call-app page: which application the user calls from, how to choose Dorediz
// Camera in it, whether it uses the camera yet and the test-card check; the foot leaves the
// step. A pure view of the onboarding model: every action is one of its operations.
class CallAppStep final : public QWidget {
  public:
    CallAppStep(model::AppModel& model, OnboardingModel& onboarding, QWidget* parent = nullptr);
    ~CallAppStep() override;

    // --- The texts, by application.
    static std::vector<QString> steps(CallApp app);
    // "Zoom", "Meet", "Teams", "your call app".
    static QString shortName(CallApp app);
    // "Zoom", "Google Meet", "Microsoft Teams", "your app".
    static QString sentenceName(CallApp app);
    static QString mirrorNote(CallApp app);
    static QString footHint(CallApp app);
    // The holder's name, its first character upper-cased, " is using Dorediz Camera".
    static QString inUseTitle(const std::string& name);

    // --- What shows now.
    const std::array<CallAppTile*, 4>& tiles() const { return tiles_; }
    QWidget* panel() const { return panel_; }
    QColor panelOutline() const;
    views::StepPanel* stepPanel() const { return stepPanel_; }
    // How far the panel has come in: below 1 while it enters.
    double panelOpacity() const;

  private:
    void refresh();
    void rebuildSteps(CallApp app);
    void recolour();

    model::AppModel& model_;
    OnboardingModel& onboarding_;
    views::StepPanel* stepPanel_ = nullptr;
    std::array<CallAppTile*, 4> tiles_{};
    QWidget* panel_ = nullptr;
    QVariantAnimation* panelIn_ = nullptr;
    QWidget* steps_ = nullptr;
    QVBoxLayout* stepsColumn_ = nullptr;
    QWidget* openRow_ = nullptr;
    views::BrandButton* openButton_ = nullptr;
    QLabel* openText_ = nullptr;
    QWidget* divider_ = nullptr;
    QWidget* inUseRow_ = nullptr;
    QVariantAnimation* inUseIn_ = nullptr;
    QLabel* inUseTitle_ = nullptr;
    QLabel* inUseText_ = nullptr;
    QWidget* checked_ = nullptr;
    QLabel* checkedText_ = nullptr;
    QWidget* checkRow_ = nullptr;
    QPushButton* checkButton_ = nullptr;
    QWidget* waitingRow_ = nullptr;
    QLabel* waitingText_ = nullptr;
    QWidget* mirrorRow_ = nullptr;
    QLabel* mirrorText_ = nullptr;
    QLabel* hint_ = nullptr;
    views::BrandButton* continue_ = nullptr;
    QAbstractButton* later_ = nullptr;
    // Labels in a grey (texts and symbols), drawn again when the contrast changes.
    struct Grey {
        QLabel* label;
        views::Theme::Shade shade;
        const char* symbol;  // none: a text
        int size;
    };
    std::vector<Grey> greys_;
    std::optional<CallApp> shownApp_;
    bool shownTicked_ = false;
    bool built_ = false;
    bool settled_ = false;
    std::vector<model::Subscription> watching_;
};

}  // namespace dorediz::onboarding
