#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dorediz::agent {

// The pre-call interview; here only what a chat message carries of it.
struct CallInterview {
    enum class Goal { update, yes, explain, learn, own };

    // One answered question.
    struct Turn {
        std::string id;
        Goal goal = Goal::update;
        int number = 0;
        bool isLast = false;
        friend bool operator==(const Turn&, const Turn&) = default;
    };

    // The case name, as it is sent.
    static std::string_view name(Goal goal);
    static std::optional<Goal> goal(std::string_view name);
};

inline std::string_view CallInterview::name(Goal goal) {
    switch (goal) {
        case Goal::update:
            return "update";
        case Goal::yes:
            return "yes";
        case Goal::explain:
            return "explain";
        case Goal::learn:
            return "learn";
        case Goal::own:
            return "own";
    }
    return "update";
}

inline std::optional<CallInterview::Goal> CallInterview::goal(std::string_view name) {
    for (Goal g : {Goal::update, Goal::yes, Goal::explain, Goal::learn, Goal::own}) {
        if (CallInterview::name(g) == name) {
            return g;
        }
    }
    return std::nullopt;
}

}  // namespace dorediz::agent
