/*
 * Routes a model's tool call to its handler and turns the outcome into a result the model can
 * read. run is the entry for every tool: it first looks for a waiting handler, which runs as a
 * coroutine, and otherwise sends the call to execute on the blocking pool. execute looks the name
 * up in the synchronous table, calls the member function found there and converts exceptions to
 * error results. A tool may have a row in both tables, in which case the waiting row can decline a
 * call and leave it to the synchronous one.
 */
#include "DoredizAgent/Tools/ChatToolExecutor.h"

#include <algorithm>
#include <array>
#include <exception>
#include <filesystem>
#include <span>

#include "DoredizAgent/Tools/ToolArguments.h"
#include "DoredizAgent/Workspace/WorkspaceError.h"
#include "platform/runtime/BlockingPool.h"

namespace dorediz::agent {

namespace {

// Names only run(_:) can answer; execute refuses them.
constexpr std::array<std::string_view, 3> asynchronousNames{"inspect_website", "import_deck",
                                                            "build_deck"};

bool isAsynchronous(std::string_view name) {
    return std::find(asynchronousNames.begin(), asynchronousNames.end(), name) !=
           asynchronousNames.end();
}

// Built outside the coroutine: g++ 12 destroys temporaries made inside a co_await expression
// (a capturing lambda, by-value arguments) twice.
platform::Task<ToolResult> onPool(ChatToolExecutor self, FunctionCall call) {
    // The job owns its executor and call, so it does not depend on the caller's objects while it
    // is queued or running.
    return platform::BlockingPool::shared().run(
        [self = std::move(self), call = std::move(call)] { return self.execute(call); });
}

}  // namespace

// The table is static, so the returned pointer stays valid after the call; an unknown name gives
// null.
const ChatToolExecutor::Route* ChatToolExecutor::route(std::string_view name) {
    // By exact name; the first row that matches wins.
    static constexpr Route routes[] = {
        {"read_cue", &ChatToolExecutor::readCue},
        {"delete_cue", &ChatToolExecutor::deleteCue},
        {"restore_cue", &ChatToolExecutor::restoreCue},
        {"write_cue", &ChatToolExecutor::writeCue},
        {"edit_cue", &ChatToolExecutor::editCue},
        {"set_cue", &ChatToolExecutor::setCue},
        {"ask_user", &ChatToolExecutor::askUser},
        {"read_style", &ChatToolExecutor::readStyle},
        {"write_style", &ChatToolExecutor::writeStyle},
        {"restore_style", &ChatToolExecutor::restoreStyle},
        {"read_deck", &ChatToolExecutor::readDeck},
        {"write_deck", &ChatToolExecutor::writeDeck},
        {"duplicate_deck", &ChatToolExecutor::duplicateDeck},
        {"read_transcript", &ChatToolExecutor::readTranscript},
        {"read_file", &ChatToolExecutor::readFile},
    };
    for (const Route& r : routes) {
        if (r.name == name) {
            return &r;
        }
    }
    return nullptr;
}

const ChatToolExecutor::AsyncRoute* ChatToolExecutor::asyncRoute(const FunctionCall& call) {
    // A waiting tool adds its row here, its handler a static member coroutine.
    static const AsyncRoute routes[] = {
        {"read_file", &ChatToolExecutor::takesReadFile, &ChatToolExecutor::readFileAsync},
        {"import_deck", nullptr, &ChatToolExecutor::importDeck},
        {"build_deck", nullptr, &ChatToolExecutor::buildDeck},
        {"inspect_website", nullptr, &ChatToolExecutor::inspectWebsite},
    };
    for (const AsyncRoute& r : routes) {
        // A row without a `takes` test accepts each call of its name. read_file has one, so a call
        // it turns down finds no row here and reaches readFile through execute.
        if (r.name == call.name && (r.takes == nullptr || r.takes(call))) {
            return &r;
        }
    }
    return nullptr;
}

std::string ChatToolExecutor::asynchronousError(std::string_view name) {
    return std::string(name) + " is asynchronous; call run(_:) instead of execute(_:).";
}

std::string ChatToolExecutor::unknownToolError(std::string_view name) {
    return "Unknown tool '" + std::string(name) + "'.";
}

ToolResult ChatToolExecutor::execute(const FunctionCall& call) const {
    const Route* handler = route(call.name);
    if (handler == nullptr) {
        // This is asked only after the synchronous lookup failed, so a name with a row in that
        // table is never refused as asynchronous.
        if (isAsynchronous(call.name)) {
            return ToolResult::error(asynchronousError(call.name));
        }
        if (call.name == "rebuild_slides") {
            return ToolResult::error(rebuildSlidesError);
        }
        return ToolResult::error(unknownToolError(call.name));
    }
    // What a handler leaves uncaught still becomes an answer the model can read.
    try {
        // The specific exception types must be caught before std::exception, or their own message
        // forms would not be used. For a file system error the answer holds just the system's
        // reason, not the paths.
        return (this->*(handler->handler))(call.arguments);
    } catch (const ToolArguments::NotWhole& e) {
        return ToolResult::error(e.what());
    } catch (const WorkspaceError& e) {
        return ToolResult::error(e.errorDescription());
    } catch (const std::filesystem::filesystem_error& e) {
        return ToolResult::error(e.code().message());
    } catch (const std::exception& e) {
        return ToolResult::error(e.what());
    } catch (...) {
        return ToolResult::error("The tool failed.");
    }
}

platform::Task<ToolResult> ChatToolExecutor::run(FunctionCall call,
                                                 platform::CancelToken cancel) const {
    // A copy: the caller's executor may get new services, or go, while this waits.
    ChatToolExecutor copy = *this;
    // The token is set on the copy before it becomes const, so the handlers see this run's
    // cancellation and the caller's executor keeps its own.
    copy.cancel = std::move(cancel);
    const ChatToolExecutor self = std::move(copy);
    if (const AsyncRoute* r = asyncRoute(call)) {
        // Moving the call is fine here because this branch returns without using it again, and the
        // row points into a static table.
        auto pending = r->run(self, std::move(call));
        co_return co_await std::move(pending);
    }
    if (isAsynchronous(call.name)) {
        // No handler for it in this build.
        co_return ToolResult::error(unknownToolError(call.name));
    }
    std::optional<ToolResult> result;
    try {
        // The call is copied, not moved, since its name is still needed for the message below.
        auto pending = onPool(self, call);
        result = co_await std::move(pending);
    } catch (const std::exception&) {
        // The pool dropped the job: the app is closing.
    }
    // An empty result means the await threw; execute turns its handlers' exceptions into results,
    // so they do not end up here.
    co_return result ? std::move(*result)
                     : ToolResult::error("The app is closing; " + call.name + " did not run.");
}

// Returns at once with the question attached to the result; it does not wait for the user's reply.
// A missing or empty question is an error, while missing options just leave the list empty.
ToolResult ChatToolExecutor::askUser(const JSONValue& arguments) const {
    const ToolArguments args(arguments);
    const std::string* question = args.text("question");
    if (question == nullptr || question->empty()) {
        return ToolResult::error(askUserError);
    }
    std::vector<std::string> options;
    if (const JSONValue::Array* given = args.array("options")) {
        for (const JSONValue& option : *given) {
            // The limit counts accepted strings, not entries: from "a", 1, "b", "c", "d", "e" the
            // number is skipped and a, b, c and d are kept.
            if (options.size() == 4) {
                break;
            }
            if (const std::string* text = option.string()) {
                options.push_back(*text);
            }
        }
    }
    return ToolResult(std::string(askedOutput), false, {}, {},
                      ToolResult::Question{*question, std::move(options)}, false);
}

}  // namespace dorediz::agent
