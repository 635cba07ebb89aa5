#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "DoredizAgent/Protocol/AgentResponse.h"

namespace dorediz::agent {

// A quick edit is a message about the one cue the user selected on the stage; its turn may
// change that cue and no other. The chat turn gives the model the note and asks for a refusal
// before running each call.
struct QuickEditGuard {
    // The tools that write a cue's content; no other call is looked at.
    static constexpr std::array<std::string_view, 3> writes{"write_cue", "edit_cue", "set_cue"};

    // Tells the model which cue "it" and "this" mean.
    static std::string note(std::string_view selected, const std::optional<std::string>& name);
    // The refusal of a write aimed at another cue (or a new one); none when the call may run.
    static std::optional<std::string> refusal(const FunctionCall& call, std::string_view selected,
                                              const std::optional<std::string>& name);
    // The selected cue's id, then " (name)" when the name is present, not empty and not the id.
    static std::string label(std::string_view selected, const std::optional<std::string>& name);
};

}  // namespace dorediz::agent
