#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DoredizAgent/Protocol/CallInterview.h"
#include "DoredizAgent/Protocol/ConversationEntry.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Model/Observable.h"
#include "dorediz/Model/Services.h"
#include "platform/runtime/Lifetime.h"
#include "platform/runtime/Sleep.h"
#include "platform/runtime/Task.h"
#include "platform/system/Clock.h"

namespace dorediz::model {
class MicrophoneAccess;
}
namespace dorediz::session {
class AgentSession;
}

namespace dorediz::calls {

// The short interview before a call: the person answers each question by tapping an option,
// typing or talking; each answer goes to the agent as a message that carries the interview's
// turn, the agent's turn is followed by polling (look(), about every 200 ms) until it ends, and
// its next question, or the cards it made, are taken from the conversation. The cards go on
// camera while the person looks at the interview. No widgets; main thread only.
class CallInterviewModel final : public model::CallInterview {
  public:
    using Goal = agent::CallInterview::Goal;

    struct Microphone {
        enum class Kind { off, starting, on, settling, failed };
        Kind kind = Kind::off;
        std::string message;  // failed only

        static Microphone off() { return {}; }
        static Microphone starting() { return {Kind::starting, {}}; }
        static Microphone on() { return {Kind::on, {}}; }
        static Microphone settling() { return {Kind::settling, {}}; }
        static Microphone failed(std::string message) { return {Kind::failed, std::move(message)}; }
        bool isActive() const { return kind == Kind::starting || kind == Kind::on || kind == Kind::settling; }
        friend bool operator==(const Microphone&, const Microphone&) = default;
    };

    // Where the interview was opened ("home", "tour") and whether it prepares a chosen call.
    struct From {
        std::string place;
        bool forCall = false;
    };

    // What the owner installs; any left empty does nothing (isLooking answers false).
    struct Hooks {
        std::function<From()> from;
        std::function<bool()> isLooking;
        std::function<void()> onLastAnswer;  // the last answer was accepted
        std::function<void()> onFinished;    // the turn ended without a question, cards exist
        std::function<void()> onCards;       // new cards were found
        std::function<void()> onNothing;     // the call needs nothing, or another call is wanted
    };

    // The answer in flight.
    struct Run {
        agent::CallInterview before;
        std::size_t entries = 0;
        platform::Clock::TimePoint started;
        int idle = 0;
    };

    static constexpr std::chrono::milliseconds settleTime{1200};
    // The sixth idle look in a row ends the turn.
    static constexpr int idleLooksBeforeEnd = 5;
    static constexpr std::size_t maxOptions = 4;
    static constexpr std::string_view reading = "Reading your answer";
    static constexpr std::string_view sendAgain = "That didn’t go through. Send it again.";
    static constexpr std::string_view microphoneInUse =
        "The microphone is in use. Type your answer, or try again.";
    static constexpr std::string_view microphoneDidNotStart =
        "The microphone didn’t start. Type your answer, or try again.";
    static constexpr std::string_view microphoneRefused =
        "dorediz can’t use your microphone. Check that it isn’t muted or blocked, or type.";

    // `microphoneAccess`: what the desktop says of the microphone grant; none: granted.
    CallInterviewModel(model::AppModel& app, session::AgentSession& agent, Hooks hooks,
                       const model::MicrophoneAccess* microphoneAccess = nullptr);
    ~CallInterviewModel() override;
    CallInterviewModel(const CallInterviewModel&) = delete;
    CallInterviewModel& operator=(const CallInterviewModel&) = delete;

    // --- Published.
    model::Observable<std::optional<agent::CallInterview>> interview;
    model::Observable<std::optional<std::string>> said;  // the answer the agent is reading
    model::Observable<std::string> status;               // shown while an answer is read
    model::Observable<std::string> draft;                // the answer being written
    model::Observable<std::optional<std::string>> problem;
    model::Observable<Microphone> microphone;
    // A microphone this app may use is there, so talking can work: true at once without a
    // desktop to ask; otherwise false until the desktop lists one it does not refuse.
    model::Observable<bool> microphoneFound{false};
    model::Observable<bool> hasCards{false};

    Hooks hooks;

    bool isOn() const override { return interview().has_value(); }
    void start(std::optional<Goal> goal);
    void pick(Goal goal);
    // An option's text, or none for the answer box.
    void answer(std::optional<std::string> text);
    void nothingNeeded();
    void skip();
    void finish();
    bool canGoBack() const;
    void goBack();
    void toggleMicrophone();
    void look();
    // "finished", "nothing" or "left".
    void end(const std::string& step);

    const std::optional<Run>& run() const { return run_; }
    const std::set<std::string>& cards() const { return cards_; }
    bool cardsShown() const { return cardsShown_; }
    bool spoke() const { return spoke_; }

  private:
    enum class How { typed, spoken, tapped };
    static std::string_view word(How how);

    platform::Clock& clock() const;
    From from() const;
    bool isLooking() const;
    bool cameraInUse() const;
    void call(const std::function<void()>& hook) const;
    void send(std::string text, std::string_view step, std::optional<How> how, std::optional<int> words,
              const std::function<agent::CallInterview::Turn(agent::CallInterview&)>& turn);
    void report(std::string_view step, std::optional<How> how = std::nullopt, std::optional<int> words = std::nullopt,
                std::optional<int> number = std::nullopt);
    void stopMicrophone();
    void settleMicrophone(std::function<void(CallInterviewModel&)> then);
    void settled();
    void refreshMicrophone();
    void refreshHeard();
    void writeHeard();
    void heardLine(const std::string& id, const std::string& text);
    void accessAnswered(int asked, bool granted);
    platform::Task<void> askAccess(const model::MicrophoneAccess* access, platform::Lifetime::Guard guard,
                                   int asked);
    platform::Task<void> lookForMicrophone(const model::MicrophoneAccess* access, platform::Lifetime::Guard guard);
    void showCards(bool visible);
    void takeCards(const std::vector<agent::ConversationEntry>& entries);
    void turnEnded(const agent::CallInterview& before, std::size_t since);
    void ask(agent::CallInterview::Question question);
    void setStatus(const std::string& text);

    model::AppModel& app_;
    session::AgentSession& agent_;
    const model::MicrophoneAccess* microphoneAccess_;
    platform::Clock::TimePoint shownAt_;
    std::optional<Run> run_;
    std::set<std::string> cards_;
    bool cardsShown_ = false;
    bool spoke_ = false;
    std::string typedBefore_;
    std::vector<std::pair<std::string, std::string>> heard_;
    std::function<void(CallInterviewModel&)> afterSettling_;
    int accessAsked_ = 0;  // access questions asked so far
    platform::MainTimer settleTimer_;
    std::vector<platform::Task<void>> tasks_;
    platform::Lifetime lifetime_;
};

}  // namespace dorediz::calls
