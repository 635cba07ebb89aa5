#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DoredizAgent/Calls/CallCheck.h"
#include "dorediz/Guide/CardParts.h"
#include "dorediz/Onboarding/CallApps.h"
#include "dorediz/Onboarding/OnboardingModel.h"

namespace dorediz::guide {

using CallCheckState = onboarding::OnboardingModel::CallCheckState;
using onboarding::CheckLink;
using onboarding::CheckNote;

// The test-card check's card: asks what the call application shows of the test card, gives
// tips after an answer of blurred or cut, and the application's advice once it is whole.
class CallCheckCard final : public CardFrame {
    Q_OBJECT
  public:
    using Answer = agent::CallCheck::Answer;

    // What the card shows for a check.
    struct Look {
        bool whole = false;
        // The question view.
        std::string question;
        std::optional<std::string> instruction;  // before the first answer
        std::vector<std::string> tips;           // after blurred or cut
        std::string prompt;
        // The whole view.
        std::string wholeTitle;
        std::vector<CheckNote> notes;
        bool operator==(const Look&) const = default;
    };
    static Look look(const CallCheckState& check);
    // A link button's help: the address's host, empty when it has none.
    static std::string help(const CheckLink& link);

    static constexpr const char* closeHelp = "Stop the check. The test card comes off your camera.";
    static constexpr const char* closeName = "Stop the check";

    CallCheckCard(CallCheckState check, std::function<void(Answer)> answer, std::function<void()> done,
                  std::function<void()> close, std::function<void(const CheckLink&)> open, bool reduceMotion,
                  QWidget* parent = nullptr);
    // A new state of the running check; a change of answer comes in with the spring.
    void setCheck(CallCheckState check, bool reduceMotion);
    const CallCheckState& check() const { return check_; }
    const Look& shown() const { return look_; }

  private:
    void build();

    CallCheckState check_;
    std::function<void(Answer)> answer_;
    std::function<void()> done_;
    std::function<void()> close_;
    std::function<void(const CheckLink&)> open_;
    Look look_;
};

}  // namespace dorediz::guide
