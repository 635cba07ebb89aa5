// agent-tool DIR CALL-NAME 'JSON'
// Runs one tool call against the workspace in DIR the way the chat agent does (through the
// executor's run, with the look presets of the installed resources, the app's page and
// slide drawing, its canvas render of cues in headless Chromium and website inspection
// through the exhibit capture, no other services)
// and prints the ToolResult as JSON: output, isError, events with their undo tokens, extra
// input, question and workspaceChanged. The call's status line goes to standard error first.
// Exits 0 for a result, 1 for an error result, 2 for a bad command line.
// With AGENT_TOOL_TRANSCRIPT naming a "transcript.jsonl", a call is live with its lines;
// without it, no call is.
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "DoredizAgent/Calls/TranscriptStore.h"
#include "DoredizAgent/Canvas/CueRenderer.h"
#include "DoredizAgent/Canvas/ExhibitCapture.h"
#include "DoredizAgent/Overlay/OverlayComposer.h"
#include "DoredizAgent/Services/PresentationServices.h"
#include "DoredizAgent/Text/JSONValue.h"
#include "DoredizAgent/Tools/ChatToolExecutor.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "platform/runtime/MainThread.h"
#include "platform/runtime/Task.h"
#include "platform/system/CommandLine.h"
#include "platform/system/Folders.h"
#include "platform/system/Log.h"

namespace {

using namespace dorediz::agent;

// Data addresses of pictures are cut to their start: the figures matter, not the bytes.
constexpr std::size_t longestDataAddress = 160;

JSONValue shortened(const JSONValue& value) {
    if (const std::string* text = value.string()) {
        if (text->rfind("data:", 0) == 0 && text->size() > longestDataAddress) {
            return fmt::format("{}\u2026 ({} characters)", text->substr(0, 80), text->size());
        }
        return value;
    }
    if (const JSONValue::Array* array = value.array()) {
        JSONValue::Array out;
        for (const JSONValue& item : *array) {
            out.push_back(shortened(item));
        }
        return out;
    }
    if (const JSONValue::Object* object = value.object()) {
        JSONValue::Object out;
        for (const auto& [key, item] : *object) {
            out[key] = shortened(item);
        }
        return out;
    }
    return value;
}

JSONValue optionalText(const std::optional<std::string>& text) {
    return text ? JSONValue(*text) : JSONValue();
}

JSONValue json(const ToolResult& result) {
    JSONValue::Array events;
    for (const ToolEvent& event : result.events) {
        events.push_back(JSONValue::Object{{"text", event.text},
                                           {"cueID", optionalText(event.cueID)},
                                           {"undo", event.undo ? event.undo->json() : JSONValue()},
                                           {"deckID", optionalText(event.deckID)}});
    }
    JSONValue::Array extra;
    for (const JSONValue& item : result.extraInput) {
        extra.push_back(shortened(item));
    }
    JSONValue question;
    if (result.question) {
        JSONValue::Array options(result.question->options.begin(), result.question->options.end());
        question = JSONValue::Object{{"text", result.question->text}, {"options", options}};
    }
    return JSONValue::Object{{"output", result.output},
                             {"isError", result.isError},
                             {"events", events},
                             {"extraInput", extra},
                             {"question", question},
                             {"workspaceChanged", result.workspaceChanged}};
}

dorediz::platform::Task<void> answer(ChatToolExecutor tools, FunctionCall call) {
    // Started outside the co_await: g++ 12 destroys arguments made inside one twice.
    auto pending = tools.run(std::move(call));
    const ToolResult result = co_await std::move(pending);
    std::printf("%s\n", json(result).text(/*pretty=*/true).c_str());
    QCoreApplication::exit(result.isError ? 1 : 0);
}

// The lines of a transcript file as the live call's store would answer them: the last record
// of each id, echoes left out, the window applied.
ToolServices::Transcript transcriptFrom(const char* file) {
    if (file == nullptr || *file == '\0') {
        return nullptr;
    }
    return [path = std::filesystem::path(file)](std::optional<double> from, std::optional<double> to)
               -> std::optional<std::vector<TranscriptLine>> {
        const auto text = Workspace::readText(path);
        if (!text) {
            return std::nullopt;
        }
        TranscriptStore store;
        std::map<std::string, std::size_t> at;
        std::vector<TranscriptLine> lines;
        std::set<std::string> echoes;
        std::string_view rest(*text);
        while (!rest.empty()) {
            const std::size_t end = std::min(rest.find('\n'), rest.size());
            const std::string_view record = rest.substr(0, end);
            rest.remove_prefix(std::min(end + 1, rest.size()));
            if (auto line = TranscriptStore::decode(record)) {
                if (const auto known = at.find(line->id); known != at.end()) {
                    lines[known->second] = std::move(*line);
                } else {
                    at.emplace(line->id, lines.size());
                    lines.push_back(std::move(*line));
                }
            } else if (const auto mark = JSONValue::tryParse(record)) {
                const JSONValue* id = mark->member("id");
                const JSONValue* echo = mark->member("echo");
                if (id != nullptr && id->string() != nullptr && echo != nullptr &&
                    echo->boolean() == true) {
                    echoes.insert(*id->string());
                }
            }
        }
        for (TranscriptLine& line : lines) {
            store.append(std::move(line));
        }
        for (const std::string& id : echoes) {
            store.markEcho(id);
        }
        return store.lines(from, to);
    };
}

const dorediz::platform::CommandLine commandLine("agent-tool",
                                                 "usage: agent-tool DIR CALL-NAME 'JSON'\n");

int usage(const char* problem) {
    return commandLine.wrong(problem);
}

}  // namespace

int main(int argc, char** argv) {
    commandLine.answerStandardOptions(argc, argv);
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        return usage("three arguments are needed");
    }
    const auto arguments = JSONValue::tryParse(argv[3]);
    if (!arguments) {
        return usage("the arguments are not JSON");
    }
    const Workspace workspace(argv[1]);
    try {
        workspace.prepare();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "agent-tool: cannot prepare %s: %s\n", argv[1],
                     dorediz::platform::Log::escaped(e.what()).c_str());
        return 1;
    }
    const std::filesystem::path agent = dorediz::platform::Folders::resources() / "agent";
    ChatToolExecutor tools(workspace, ToolServices(transcriptFrom(std::getenv("AGENT_TOOL_TRANSCRIPT")),
                                               OverlayComposer::presetsFrom(agent)));
    lendPresentationRenderers(tools.services);
    // The browser starts with the first render; calls that draw nothing never start it.
    CueRenderer renderer(OverlayComposer::baseCSSFrom(agent), OverlayComposer::presetsFrom(agent));
    tools.services.renderOnly = [&renderer, workspace](std::vector<std::string> ids,
                                                       std::set<std::string> pictures) {
        return renderer.render(workspace, std::move(pictures), std::move(ids));
    };
    tools.services.inspectWebsite = [workspace](QUrl url, dorediz::platform::CancelToken cancel) {
        dorediz::agent::ExhibitCaptureOptions options;
        options.inspector.cancel = std::move(cancel);
        return dorediz::agent::ExhibitCapture::inspect(std::move(url), workspace,
                                                       std::move(options));
    };
    FunctionCall request("agent-tool", argv[2], *arguments);
    std::fprintf(stderr, "%s\n",
                 dorediz::platform::Log::escaped(ChatToolExecutor::statusLine(request)).c_str());
    // Started from the event loop: an answer that needs no waiting ends the loop at once,
    // which only works once the loop runs.
    std::optional<dorediz::platform::Task<void>> task;
    dorediz::platform::MainThread::post(
        [&] { task.emplace(answer(std::move(tools), std::move(request))); });
    return app.exec();
}
