/*
 * Answers a request for the live call's transcript, optionally limited to a window in seconds. The
 * service picks the lines, this code keeps the newest of them, TranscriptStore renders them, and
 * any agenda text goes last.
 */
#include "DoredizAgent/Calls/TranscriptStore.h"
#include "DoredizAgent/Tools/ChatToolExecutor.h"
#include "DoredizAgent/Tools/ToolArguments.h"

namespace dorediz::agent {

namespace {

// The newest lines one answer holds; the window is applied first, by the service.
constexpr std::size_t maxTranscriptLines = 400;

}  // namespace

ToolResult ChatToolExecutor::readTranscript(const JSONValue& arguments) const {
    const ToolArguments args(arguments);
    // A missing service and a service that returns nothing end in the same "no call" answer; an
    // empty list instead means a live call with a silent window.
    std::optional<std::vector<TranscriptLine>> lines =
        services.transcript ? services.transcript(args.number("from_seconds"), args.number("to_seconds"))
                            : std::nullopt;
    if (!lines) {
        return ToolResult::text("No call is live, so there is no transcript.");
    }
    std::string out;
    if (lines->empty()) {
        out = "Nothing was said in that window.";
    } else if (lines->size() > maxTranscriptLines) {
        // Of 1000 lines this keeps the last 400. The size check above keeps the iterator from
        // going before the start.
        const std::vector<TranscriptLine> newest(lines->end() - maxTranscriptLines, lines->end());
        out = "(earlier lines omitted)\n" + TranscriptStore::render(newest);
    } else {
        out = TranscriptStore::render(*lines);
    }
    if (const std::optional<std::string> agendas = agendaLines()) {
        out += "\n\n" + *agendas;
    }
    return ToolResult::text(std::move(out));
}

}  // namespace dorediz::agent
