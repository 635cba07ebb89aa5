/*
 * Turns text into an engine by comparing it with each listed engine's rawValue, so both directions
 * share one spelling.
 */
#include "dorediz/Listening/TranscriptionEngine.h"

namespace dorediz::listening {

std::optional<TranscriptionEngine> transcriptionEngineFromRaw(std::string_view raw) {
    for (TranscriptionEngine engine : allTranscriptionEngines) {
        if (rawValue(engine) == raw) {
            return engine;
        }
    }
    return std::nullopt;
}

}  // namespace dorediz::listening
