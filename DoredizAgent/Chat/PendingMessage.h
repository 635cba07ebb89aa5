#pragma once

#include <optional>
#include <string>
#include <vector>

#include "DoredizAgent/Context/CallState.h"
#include "DoredizAgent/Protocol/Attachment.h"
#include "DoredizAgent/Protocol/CallInterview.h"

namespace dorediz::agent {

// One chat message waiting for, or running as, a turn of the chat agent. A value compared
// field by field and identified by `id`.
struct PendingMessage {
    std::string id;  // a fresh upper-case UUID, fixed at creation
    std::string text;
    std::vector<Attachment> attachments;
    CallState call;
    std::optional<std::string> selected;
    // A quick edit of the selected cue, and its more-compact variant. Both need a selection:
    // without one the message is an ordinary one.
    bool quick = false;
    bool compact = false;
    std::optional<CallInterview::Turn> interview;

    // Compact implies quick; neither holds without a selected cue.
    PendingMessage(std::string text, std::vector<Attachment> attachments, CallState call,
                   std::optional<std::string> selected, bool quick, bool compact,
                   std::optional<CallInterview::Turn> interview = std::nullopt);

    // Can be folded into a running turn: nothing attached and no interview answer.
    bool steers() const { return attachments.empty() && !interview; }

    friend bool operator==(const PendingMessage&, const PendingMessage&) = default;
};

}  // namespace dorediz::agent
