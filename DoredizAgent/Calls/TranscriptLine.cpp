/*
 * Converts speakers to their texts and back, and builds a line's label from them.
 */
#include "DoredizAgent/Calls/TranscriptLine.h"

namespace dorediz::agent {

std::string_view rawValue(Speaker speaker) {
    switch (speaker) {
        case Speaker::you:
            return "you";
        case Speaker::them:
            return "them";
        case Speaker::unknown:
            // Shares the final return with values outside the enum.
            break;
    }
    return "unknown";
}

// Exact match through rawValue(), so both directions agree.
std::optional<Speaker> speaker(std::string_view raw) {
    for (Speaker s : {Speaker::you, Speaker::them, Speaker::unknown}) {
        if (raw == rawValue(s)) {
            return s;
        }
    }
    return std::nullopt;
}

std::string TranscriptLine::speakerLabel() const {
    std::string out(rawValue(speaker));
    // An empty label counts as missing, which avoids "them ()".
    if (label && !label->empty()) {
        out += " (" + *label + ")";
    }
    return out;
}

}  // namespace dorediz::agent
