/*
 * Builds the two texts that hold a quick edit to the selected cue: a note telling the model which
 * cue is meant, and the refusal that a write aimed elsewhere gets instead of running. Both name
 * the cue through label and depend on their arguments alone, with no state kept between calls.
 */
#include "DoredizAgent/Tools/QuickEditGuard.h"

#include <algorithm>

#include "DoredizAgent/Tools/ToolArguments.h"

namespace dorediz::agent {

std::string QuickEditGuard::label(std::string_view selected,
                                  const std::optional<std::string>& name) {
    std::string out(selected);
    if (name && !name->empty() && *name != selected) {
        out += " (" + *name + ")";
    }
    return out;
}

std::string QuickEditGuard::note(std::string_view selected,
                                 const std::optional<std::string>& name) {
    return "The app, not the user: this quick edit is of " + label(selected, name) +
           ", the cue the user selected on the stage. \"It\" and \"this\" in their message mean "
           "that cue, whatever the conversation was about before. Change " +
           std::string(selected) + " and no other cue.";
}

std::optional<std::string> QuickEditGuard::refusal(const FunctionCall& call,
                                                   std::string_view selected,
                                                   const std::optional<std::string>& name) {
    if (std::find(writes.begin(), writes.end(), call.name) == writes.end()) {
        return std::nullopt;
    }
    const std::string* id = ToolArguments(call.arguments).text("id");
    // A null id becomes the empty string, which the refusal below calls "a new cue". With "agenda"
    // selected, an edit_cue on "intro" is refused and one on "agenda" may run.
    const std::string target = id != nullptr ? *id : "";
    if (target == selected) {
        return std::nullopt;
    }
    const std::string shown = target.empty() ? "a new cue" : target;
    return "Nothing written: this is a quick edit of " + label(selected, name) +
           ", the cue the user selected, and it changes that cue only. " + shown +
           " is not it. Make the change on " + std::string(selected) + ".";
}

}  // namespace dorediz::agent
