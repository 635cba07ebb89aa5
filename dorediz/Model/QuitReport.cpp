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

}  // namespace dorediz::model
