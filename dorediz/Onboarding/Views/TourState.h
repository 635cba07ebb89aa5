#pragma once

// What the tour's frame shows, as pure functions of the models' values: the content under
// the header, the side panel, the stage's surface box and picture or card, the header's
// steps and trailing item, and the progress line's fraction.

#include <QSizeF>
#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "DoredizAgent/Calls/PracticeScript.h"
#include "DoredizAgent/Calls/PreparedCall.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Onboarding/OnboardingModel.h"

namespace dorediz::onboarding {

enum class StageContent { practiceCall, prepareCall, frame };
StageContent stageContent(OnboardingStage stage, bool hasPracticeCall);

enum class SidePanel { checklist, cues, callApp };
SidePanel sidePanel(OnboardingStage stage);

// The largest 16:9 box that fits `area` with a further 24 on each side; at least 1 × 1.
QSizeF surfaceBox(QSizeF area);

struct SurfaceInputs {
    OnboardingStage stage = OnboardingStage::setup;
    OnboardingModel::ExtensionAccess::Kind extensionAccess = OnboardingModel::ExtensionAccess::Kind::idle;
    std::optional<std::string> callAppHoldingCamera;
    OnboardingModel::Authorisation cameraStatus = OnboardingModel::Authorisation::authorised;
    // The camera portal knows a camera to ask for (OnboardingModel::cameraPortal).
    bool cameraPortal = false;
    std::optional<model::PreviewPauseReason> previewPauseReason;
    std::optional<QSizeF> frameSize;
    // The preview's camera is the test pattern standing in for a camera.
    bool testPattern = false;
};
struct StageSurface {
    // A card with a title and a line, or the live picture.
    std::optional<QString> cardTitle;
    QString cardLine;
    double aspect = 16.0 / 9.0;
    bool badge = false;
    QString badgeText;
    // The test pattern's note keeps to the bottom corner, clear of the welcome card at the top
    // left, as in the app's other previews.
    bool badgeAtBottom = false;
    bool picture() const { return !cardTitle; }
};
StageSurface stageSurface(const SurfaceInputs& in);

inline constexpr const char* badgeText = "You, as they see you";

struct HeaderStep {
    OnboardingStage stage;
    QString title;
    int number = 0;
    bool current = false;
    bool done = false;
    // The connector before it (none for the first) is lit.
    bool connectorLit = false;
    QString accessibleName;
    QString jumpHelp;
};
struct TrailingItem {
    enum class Kind { backToApp, later, email, skip };
    Kind kind = Kind::email;
    QString text;
    QString help;
};
struct HeaderState {
    std::vector<HeaderStep> steps;
    TrailingItem trailing;
    bool jumpButtons = false;
};
QString stageTitle(OnboardingStage stage);
HeaderState headerState(OnboardingStage stage, bool reopened, const std::optional<std::string>& email,
                        bool internal);

double clampedFraction(double fraction);
double practiceProgress(practice::PracticeCallModel::Phase phase, agent::PracticeScript::Beat beat);
struct InterviewProgress {
    bool hasGoal = false;
    int answered = 0;
};
double nextCallProgress(bool callPicked, const std::optional<InterviewProgress>& interview,
                        std::optional<agent::NextCallSource> source);

}  // namespace dorediz::onboarding
