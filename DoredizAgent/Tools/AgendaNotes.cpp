#include <algorithm>
#include <cctype>

#include "DoredizAgent/Tools/ChatToolExecutor.h"

namespace dorediz::agent {

namespace {

// "agenda" in any case; no other letter lower-cases into those six.
bool mentionsAgenda(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text.find("agenda") != std::string::npos;
}

}  // namespace

std::optional<std::string> ChatToolExecutor::agendaNote(
    std::string_view cueID, std::optional<std::string_view> fixedNote) const {
    const std::optional<CueRecord> record = workspace.cue(cueID);
    if (!record || (!mentionsAgenda(record->id) && !mentionsAgenda(record->name))) {
        return std::nullopt;
    }
    // A deck's card follows its slides, not the call.
    if (!workspace.decks(cueID).empty()) {
        return std::nullopt;
    }
    if (record->isLive()) {
        return std::string(liveAgendaNote);
    }
    return fixedNote ? std::optional<std::string>(*fixedNote) : std::nullopt;
}

}  // namespace dorediz::agent
