#include "dorediz/Model/QuitReport.h"

namespace dorediz::model {

std::string_view stageWord(OnboardingStage stage) {
    switch (stage) {
        case OnboardingStage::setup: return "setup";
        case OnboardingStage::cues: return "cues";
        case OnboardingStage::practice: return "practice";
        case OnboardingStage::callApp: return "call_app";
        case OnboardingStage::nextCall: return "next_call";
        case OnboardingStage::done: return "done";
    }
    return "setup";
}

OnboardingStage storedStage(const std::optional<std::string>& raw) {
    if (!raw) {
        return OnboardingStage::setup;
    }
    if (*raw == "look") {
        return OnboardingStage::cues;
    }
    if (*raw == "call") {
        return OnboardingStage::done;
    }
    for (OnboardingStage stage : {OnboardingStage::setup, OnboardingStage::cues, OnboardingStage::practice,
                                  OnboardingStage::callApp, OnboardingStage::nextCall, OnboardingStage::done}) {
        if (stageWord(stage) == *raw) {
            return stage;
        }
    }
    return OnboardingStage::setup;
}

}  // namespace dorediz::model
