// build_deck with a whole slide spec: the deck build, then the slide on camera follows the
// rebuilt deck (taken off when its slide now shows other cues).
#include <exception>
#include <optional>
#include <string>

#include "DoredizAgent/DeckBuild/DeckBuild.h"
#include "DoredizAgent/Tools/ChatToolExecutor.h"

namespace dorediz::agent {

namespace {

// The builder lives in this frame for as long as its run waits.
platform::Task<ToolResult> buildJob(ChatToolExecutor self, JSONValue arguments) {
    const DeckBuild build{self.workspace, self.services};
    auto run = build.run(arguments);
    ToolResult result = co_await std::move(run);
    co_return result;
}

}  // namespace

platform::Task<ToolResult> ChatToolExecutor::buildDeck(ChatToolExecutor self, FunctionCall call) {
    std::string id;
    if (const auto* given = call.arguments.stringMember("id")) id = *given;
    std::optional<Deck> before;
    try {
        before = self.workspace.deck(id);
    } catch (const std::exception&) {
        before.reset();
    }
    auto job = buildJob(self, call.arguments);
    ToolResult result = co_await std::move(job);
    try {
        self.workspace.takeSlideOffIfMoved(id, before);
    } catch (const std::exception&) {
    }
    co_return result;
}

}  // namespace dorediz::agent
