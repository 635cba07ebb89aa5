#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Protocol/ConversationEntry.h"
#include "platform/system/Clock.h"

namespace dorediz::agent {

// The script of the short interview before a call the user has nothing written down for: one
// small question at a time, and for each answer the Turn that rides with the user's message
// into the chat. The interview's view calls pick, unpick, answer and finish; the question after
// each turn is the one the agent asked, set with ask. A value compared field by field.
struct CallInterview {
    enum class Goal { update, yes, explain, learn, own };
    static constexpr std::array<Goal, 5> allGoals{Goal::update, Goal::yes, Goal::explain,
                                                  Goal::learn, Goal::own};
    // The goals offered as choices at the opening question (own is what an answer in the
    // user's own words gives).
    static constexpr std::array<Goal, 4> offered{Goal::update, Goal::yes, Goal::explain,
                                                 Goal::learn};

    struct Question {
        std::string text;
        std::vector<std::string> options;
        std::optional<std::string> hint;  // a prompt or sample answer shown with it
        friend bool operator==(const Question&, const Question&) = default;
    };

    // What a chat message carries of the interview.
    struct Turn {
        std::string id;
        Goal goal = Goal::update;
        int number = 0;  // which answer this is
        bool isLast = false;
        std::vector<ConversationEntry> scripted{};

        static constexpr std::string_view noMoreQuestions =
            "Not asked: the interview is over and the user is waiting for their cards. Finish "
            "them with what they said. Leave out what is missing, or write it as an open "
            "question to settle on the call.";

        // The same turn without its scripted entries, for a message sent again.
        Turn again() const;
        // The instruction the model reads with the user's message.
        std::string note() const;
        // The text that asks for a reply again when it talks about what is hidden or on
        // camera; nothing otherwise.
        static std::optional<std::string> refusal(std::string_view reply);

        friend bool operator==(const Turn&, const Turn&) = default;
    };

    static constexpr int maxAnswers = 4;
    static constexpr std::string_view nothing = "Nothing really, they’ll do the talking";
    static constexpr std::string_view anotherCall = "Pick another call";
    static constexpr std::string_view dontKnow = "I don’t know yet.";
    static constexpr std::string_view enough = "That’s enough. Finish it with what you have.";
    // The marker the agent's ask_user puts in its question when the call needs nothing shown.
    static constexpr std::string_view nothingToShow = "NOTHING_TO_SHOW";
    static const Question& opening();
    static const Question& needsNothing();

    // The case name, as it is sent.
    static std::string_view name(Goal goal);
    // Exact raw texts only.
    static std::optional<Goal> goalNamed(std::string_view name);
    // The choice shown for a goal.
    static std::string_view title(Goal goal);
    // What the note says the user brings.
    static std::string brings(Goal goal);
    // The follow-up question and its sample answer; nothing for own.
    static std::optional<Question> followUp(Goal goal);
    // What the interview covers, in order.
    static std::vector<std::string_view> covers(Goal goal);

    std::string id;
    std::optional<Goal> goal;
    Question question = opening();
    int answered = 0;  // the opening choice does not count

    explicit CallInterview(std::string id) : id(std::move(id)) {}

    // 1 while there is no goal, then answered + 2.
    int number() const { return goal ? answered + 2 : 1; }
    // Chooses a goal at the opening question; nothing for own or when one is set.
    void pick(Goal goal, const platform::Clock& clock = platform::Clock::system());
    // Back to the opening question, only before the first answer.
    void unpick();
    Turn answer(const platform::Clock& clock = platform::Clock::system());
    Turn finish();
    // A copy without scripted entries.
    CallInterview asking() const;
    void ask(Question next) { question = std::move(next); }
    const std::vector<ConversationEntry>& scriptedEntries() const { return scripted_; }

    friend bool operator==(const CallInterview&, const CallInterview&) = default;

  private:
    std::vector<ConversationEntry> scripted_;
};

}  // namespace dorediz::agent
