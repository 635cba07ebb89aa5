#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "DoredizAgent/Cues/CueRecord.h"
#include "DoredizAgent/Protocol/AgentResponse.h"
#include "DoredizAgent/Protocol/ToolResult.h"
#include "DoredizAgent/Services/ToolServices.h"
#include "DoredizAgent/Text/JSONValue.h"
#include "DoredizAgent/Workspace/Deck.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "platform/runtime/CancelToken.h"
#include "platform/runtime/Task.h"

namespace dorediz::agent {

// Carries out the model's tool calls against the workspace and the app's services. A value:
// copies (the deck build's, the slide rebuild's) address the same folder and share the
// closures; nothing is kept between calls. Nothing here throws: every failure is a ToolResult
// whose output begins "Error: ".
//
// Adding a tool: a private handler in the file of its group, then one row in the dispatch
// table (ChatToolExecutor.cpp), or in the asynchronous routes when it must wait.
class ChatToolExecutor {
  public:
    Workspace workspace;
    ToolServices services;
    // The token of the call running (the turn's): tools that wait on the network stop with it.
    platform::CancelToken cancel;

    ChatToolExecutor(Workspace workspace, ToolServices services)
        : workspace(std::move(workspace)), services(std::move(services)) {}

    // Every caller's entry: the asynchronous routes on the calling (main) thread, everything
    // else through execute on the blocking pool; resumes on the main thread.
    platform::Task<ToolResult> run(FunctionCall call, platform::CancelToken cancel = {}) const;
    // The synchronous dispatch, on the calling thread.
    ToolResult execute(const FunctionCall& call) const;

    // The progress line shown while the call runs; from the call alone, never empty.
    static std::string statusLine(const FunctionCall& call);

    // The text read_cue answers for a cue.
    static std::string render(const CueRecord& record, const std::optional<std::string>& html,
                              const std::optional<JSONValue>& data);

    // "brand --brand-accent #e4572e, --brand-font Inter", or "no brand".
    static std::string brandLine(std::string_view themeCSS);

    // The paragraph inspect_website adds for a link to a Google file: what the picture is
    // worth and how to get the whole file (through the app's offer when it makes one).
    platform::Task<std::string> googleFileNote(GoogleFileLink link) const;

    static constexpr std::string_view inspectWebsiteNeedsURL =
        "inspect_website needs an http(s) url like https://example.com.";
    static constexpr std::string_view inspectWebsiteUnavailable =
        "This build cannot look at websites. Ask the user to describe the look, or use web "
        "search for the facts.";

    // The dispatch table's fixed answers.
    static constexpr std::string_view askedOutput =
        "Asked. Stop now; the answer arrives as the next message.";
    static constexpr std::string_view rebuildSlidesError =
        "rebuild_slides runs in the chat loop (ChatAgent), which has the model for it.";
    static constexpr std::string_view askUserError = "ask_user needs a question.";
    static std::string asynchronousError(std::string_view name);
    static std::string unknownToolError(std::string_view name);

    // Notes about agendas.
    static constexpr std::string_view liveAgendaNote =
        "This agenda is live: during a call the watcher moves it once the talk on an item's "
        "substance is under way, never because an item was announced, previewed or named, so "
        "there is nothing to say to move it: never suggest an announcement or a phrase. You "
        "cannot see why it moved or held, only its event lines: asked why, say how it moves "
        "and that you cannot see its reasons, and never guess a cause the snapshot does not "
        "show, such as spelling, wording or a passing mention.";
    static constexpr std::string_view shortFixedAgendaNote =
        "This agenda is a fixed list: nothing moves it during a call. If the user expects it to "
        "follow the call, say so and offer to make it live.";

    // What write_cue adds for a fixed agenda.
    static constexpr std::string_view longFixedAgendaNote =
        "This agenda is a fixed list: nothing moves it during a call. An agenda is live unless "
        "the user asked for a fixed list, so unless they did, make it live before you reply: its "
        "items in data, each with a state (todo, active or done), the html drawing them with "
        "dorediz.onData, and the agenda task (Live cues) in live_task.";

    // The tool texts of the cue writers.
    static constexpr std::string_view writeCueNeedsID = "write_cue needs an id.";
    static constexpr std::string_view writeCueNeedsHTML = "write_cue needs html.";
    static constexpr std::string_view editCueNeedsOldAndNew = "edit_cue needs old and new.";

    // A cue's data argument: none for no value, null or blank text; text is read as JSON
    // (any value; WorkspaceError::dataNotObject when it does not parse); any other value as
    // it is. The workspace refuses what is no object when it is written.
    static std::optional<JSONValue> parseData(const JSONValue* value);
    // A live task argument trimmed; none for nothing left or an empty quoted string.
    static std::optional<std::string> liveTask(const std::string* text);

    // Result texts of the cue tools. okResult: "ok", then at most one colour note and the
    // agenda note. agendaLines: "Name: note" for every agenda on camera, by id; none without.
    std::string okResult(std::string_view cueID, std::optional<std::string_view> fixedNote) const;
    std::optional<std::string> agendaLines() const;

  private:
    using Handler = ToolResult (ChatToolExecutor::*)(const JSONValue& arguments) const;
    struct Route {
        std::string_view name;
        Handler handler;
    };
    static const Route* route(std::string_view name);
    // A call that must wait (for a service, a child process): handled on the calling thread.
    struct AsyncRoute {
        std::string_view name;
        bool (*takes)(const FunctionCall& call);  // null: every call of the name
        platform::Task<ToolResult> (*run)(ChatToolExecutor self, FunctionCall call);
    };
    static const AsyncRoute* asyncRoute(const FunctionCall& call);

    // General.
    ToolResult askUser(const JSONValue& arguments) const;
    // Cue reading (CueReadingTool.cpp).
    ToolResult readCue(const JSONValue& arguments) const;
    // Cue deleting and restoring (CueDeletingTools.cpp).
    ToolResult deleteCue(const JSONValue& arguments) const;
    ToolResult restoreCue(const JSONValue& arguments) const;
    // Cue writing (CueWritingTools.cpp).
    ToolResult writeCue(const JSONValue& arguments) const;
    ToolResult editCue(const JSONValue& arguments) const;
    ToolResult setCue(const JSONValue& arguments) const;
    // File reading (ReadFileTool.cpp).
    ToolResult readFile(const JSONValue& arguments) const;
    // The "slides" text when it is a string with more than spaces and tabs.
    static std::optional<std::string> slideRange(const JSONValue& arguments);
    ToolResult readSlideText(std::string_view name, const std::filesystem::path& url,
                             std::string_view range) const;
    ToolResult readPDFPage(std::string_view name, const std::filesystem::path& url,
                           std::int64_t page) const;
    ToolResult savePicture(const PDFPageRender::Page& picture, std::string_view word,
                           std::int64_t number, std::string_view name) const;
    static bool takesReadFile(const FunctionCall& call);
    static platform::Task<ToolResult> readFileAsync(ChatToolExecutor self, FunctionCall call);
    static platform::Task<ToolResult> readSlide(ChatToolExecutor self, FunctionCall call);
    // Deck import (ImportDeckTool.cpp).
    static platform::Task<ToolResult> importDeck(ChatToolExecutor self, FunctionCall call);
    std::optional<Deck> unbuiltDeck(std::string_view file) const;
    // The spec deck build with the slide-follow step (BuildDeckTool.cpp).
    static platform::Task<ToolResult> buildDeck(ChatToolExecutor self, FunctionCall call);
    // Agenda notes (AgendaNotes.cpp): the note for an agenda cue no deck uses.
    std::optional<std::string> agendaNote(std::string_view cueID,
                                          std::optional<std::string_view> fixedNote) const;
    // Style (StyleTools.cpp).
    ToolResult readStyle(const JSONValue& arguments) const;
    ToolResult writeStyle(const JSONValue& arguments) const;
    ToolResult restoreStyle(const JSONValue& arguments) const;
    // Decks (DeckReadingTool.cpp, DeckWritingTool.cpp, DeckDuplicatingTool.cpp).
    ToolResult readDeck(const JSONValue& arguments) const;
    ToolResult noDeck(std::string_view id) const;
    ToolResult writeDeck(const JSONValue& arguments) const;
    std::vector<std::string> deckChecks(const Deck& deck,
                                        const std::vector<std::string>& waiting) const;
    ToolResult duplicateDeck(const JSONValue& arguments) const;
    // A look at a web page through the app (WebsiteTool.cpp).
    static platform::Task<ToolResult> inspectWebsite(ChatToolExecutor self, FunctionCall call);
    // The live call's words (TranscriptReadingTool.cpp).
    ToolResult readTranscript(const JSONValue& arguments) const;
};

}  // namespace dorediz::agent
