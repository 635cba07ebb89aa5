#include "dorediz/Model/Placeholders/Placeholders.h"

#include <stdexcept>

namespace dorediz::model {

PlaceholderOnboarding::PlaceholderOnboarding(const platform::Defaults* defaults) {
    const std::optional<std::string> stored = defaults ? defaults->getString("onboarding.stage") : std::nullopt;
    if (stored == "done" || stored == "call") {
        stage_ = OnboardingStage::done;
    } else if (stored == "next_call") {
        stage_ = OnboardingStage::nextCall;
    }
}

std::string PlaceholderBackgroundPictures::importPicture(const std::filesystem::path&,
                                                         const std::filesystem::path&) {
    throw std::runtime_error("Background pictures cannot be imported yet");
}

}  // namespace dorediz::model
