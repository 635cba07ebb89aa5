#include "dorediz/Onboarding/Views/TourState.h"

#include <algorithm>
#include <array>

#include "dorediz/Model/TestPatternCamera.h"
#include "dorediz/Onboarding/CallApps.h"

namespace dorediz::onboarding {

using Stage = OnboardingStage;
using Access = OnboardingModel::ExtensionAccess::Kind;

namespace {

constexpr std::array<Stage, 5> tourSteps{Stage::setup, Stage::cues, Stage::practice, Stage::callApp,
                                         Stage::nextCall};
// The label says "of 5" even if the list were to change.
constexpr int stepTotal = 5;

}  // namespace

StageContent stageContent(Stage stage, bool hasPracticeCall) {
    if (stage == Stage::practice && hasPracticeCall) {
        return StageContent::practiceCall;
    }
    if (stage == Stage::nextCall) {
        return StageContent::prepareCall;
    }
    return StageContent::frame;
}

SidePanel sidePanel(Stage stage) {
    switch (stage) {
        case Stage::cues: return SidePanel::cues;
        case Stage::callApp: return SidePanel::callApp;
        default: return SidePanel::checklist;
    }
}

QSizeF surfaceBox(QSizeF area) {
    const double candidate = std::min(area.width() - 48, (area.height() - 48) * 16 / 9);
    return {std::max(candidate, 1.0), std::max(candidate * 9 / 16, 1.0)};
}

StageSurface stageSurface(const SurfaceInputs& in) {
    StageSurface out;
    const auto card = [&out](QString title, QString line) {
        out.cardTitle = std::move(title);
        out.cardLine = std::move(line);
        return out;
    };
    if (in.stage == Stage::setup && in.extensionAccess == Access::asking) {
        return card("Dorediz Camera is opening your camera", "Your picture comes back in a moment.");
    }
    const bool held = in.callAppHoldingCamera && !in.callAppHoldingCamera->empty();
    const auto heldCard = [&] {
        const QString name = QString::fromStdString(CallApps::sentenceStart(*in.callAppHoldingCamera));
        return card(name + " has your camera",
                    QString::fromUtf8("That\u2019s you with your cues, as the call sees you."));
    };
    if (held && in.stage == Stage::callApp) {
        return heldCard();
    }
    if (!in.frameSize) {
        // The preview waits while another program reads Dorediz Camera: that program shows the picture.
        if (held && in.previewPauseReason == model::PreviewPauseReason::vcamActive) {
            return heldCard();
        }
        // Nothing to ask for (no camera portal: the test pattern, or a camera opened directly)
        // is as good as allowed.
        const bool allowed = in.cameraStatus == OnboardingModel::Authorisation::authorised ||
                             (in.cameraStatus == OnboardingModel::Authorisation::notDetermined && !in.cameraPortal);
        if (allowed) {
            if (in.previewPauseReason == model::PreviewPauseReason::noCamera) {
                return card("No camera", "Connect a camera to see it here.");
            }
            return card(QString::fromUtf8("Starting camera\u2026"), {});
        }
        return card(QString::fromUtf8("This is where you\u2019ll be"), "Allow the camera to see yourself here.");
    }
    out.aspect = in.frameSize->width() / std::max(in.frameSize->height(), 1.0);
    // At every stage the picture says when it is not a camera's.
    out.badge = in.testPattern || in.stage != Stage::setup;
    out.badgeText = in.testPattern ? QString::fromUtf8(model::testPatternNote.data(), int(model::testPatternNote.size()))
                                   : QString(badgeText);
    out.badgeAtBottom = in.testPattern;
    return out;
}

QString stageTitle(Stage stage) {
    switch (stage) {
        case Stage::setup: return "Set up";
        case Stage::cues: return "Two cues";
        case Stage::practice: return "Practice call";
        case Stage::callApp: return "Your call app";
        case Stage::nextCall: return "Your next call";
        case Stage::done: return {};
    }
    return {};
}

HeaderState headerState(Stage stage, bool reopened, const std::optional<std::string>& email, bool internal) {
    HeaderState out;
    out.jumpButtons = internal;
    const auto at = std::find(tourSteps.begin(), tourSteps.end(), stage);
    const long currentIndex = at == tourSteps.end() ? -1 : at - tourSteps.begin();
    for (std::size_t i = 0; i < tourSteps.size(); ++i) {
        HeaderStep step;
        step.stage = tourSteps[i];
        step.title = stageTitle(step.stage);
        step.number = static_cast<int>(i) + 1;
        step.current = static_cast<long>(i) == currentIndex;
        step.done = static_cast<long>(i) < currentIndex;
        step.connectorLit = i > 0 && (step.current || step.done);
        step.accessibleName = QString("Step %1 of %2: %3").arg(step.number).arg(stepTotal).arg(step.title) +
                              (step.current ? ", current" : step.done ? ", done" : "");
        step.jumpHelp = QString::fromUtf8("Jump to \u201c") + step.title +
                        QString::fromUtf8("\u201d (internal accounts and dev builds)");
        out.steps.push_back(std::move(step));
    }
    if (reopened) {
        out.trailing = {TrailingItem::Kind::backToApp, "Back to dorediz", {}};
    } else if (stage == Stage::nextCall) {
        out.trailing = {TrailingItem::Kind::later, QString::fromUtf8("I\u2019ll do this later"),
                        "Go to Home. You can prepare a call there anytime."};
    } else if (stage != Stage::cues && stage != Stage::practice) {
        out.trailing = {TrailingItem::Kind::email, QString::fromStdString(email.value_or("")), {}};
    } else {
        out.trailing = {TrailingItem::Kind::skip, "Skip the practice call",
                        "Go straight to your call app. The practice call waits on Home."};
    }
    return out;
}

double clampedFraction(double fraction) {
    return std::clamp(fraction, 0.0, 1.0);
}

double practiceProgress(practice::PracticeCallModel::Phase phase, agent::PracticeScript::Beat beat) {
    using Phase = practice::PracticeCallModel::Phase;
    const double beats = static_cast<double>(agent::PracticeScript::allBeats.size());
    double b = beats;
    if (phase != Phase::ended) {
        b = agent::PracticeScript::number(beat) - 1 + (phase == Phase::live ? 0.5 : 0.0);
    }
    return 0.4 + 0.2 * b / beats;
}

double nextCallProgress(bool callPicked, const std::optional<InterviewProgress>& interview,
                        std::optional<agent::NextCallSource> source) {
    if (!callPicked) {
        return 0.80;
    }
    if (interview) {
        if (!interview->hasGoal) {
            return 0.88;
        }
        return 0.88 + 0.02 * (std::min(interview->answered + 2, 5) - 1);
    }
    return !source || *source == agent::NextCallSource::powerpoint ? 0.87 : 0.94;
}

}  // namespace dorediz::onboarding
