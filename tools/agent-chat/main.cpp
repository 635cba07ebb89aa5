// agent-chat DIR --transport backend|responses|messages --url URL [options] MESSAGE
// Sends one chat message to the chat agent the way the agent session does (offered to
// enqueue first, then send in a task of its own) against the workspace in DIR, and prints
// what the agent reports: one line per conversation entry, status line and render, then
// the turn summaries as JSON. The transport goes to URL: the maker's agent-turn endpoint
// (backend), a Responses API base such as "https://api.openai.com/v1" (responses) or a
// Messages API origin such as "https://api.anthropic.com" (messages). Keys come from the
// desktop's secret store ("dev.openaiKey", "dev.anthropicKey"; the backend uses the signed-in
// session's token) and are never printed.
//
// The deck tools are offered with the staged build: build_deck without "slides" runs the
// deck's stages as requests of their own to the same URL, rebuild_slides the slide rebuild.
//
// Options: --model NAME, --selected CUE (the cue selected on the stage), --quick and
// --compact (a quick edit of the selected cue), --preparing (a future call is prepared).
// Exits 0 when every turn answered or asked, 1 when one failed, 2 for a bad command line.
#include <QCoreApplication>
#include <QUrl>

#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Canvas/CueRenderer.h"
#include "DoredizAgent/Canvas/ExhibitCapture.h"
#include "DoredizAgent/Chat/ChatAgent.h"
#include "DoredizAgent/Overlay/OverlayComposer.h"
#include "DoredizAgent/Protocol/AgentDefinition.h"
#include "DoredizAgent/Protocol/AgentError.h"
#include "DoredizAgent/Services/PresentationServices.h"
#include "DoredizAgent/Transport/AnthropicTransport.h"
#include "DoredizAgent/Transport/BackendTransport.h"
#include "DoredizAgent/Transport/DirectKeys.h"
#include "DoredizAgent/Transport/DirectOpenAITransport.h"
#include "dorediz/Account/AccountService.h"
#include "dorediz/Account/AuthSessionStore.h"
#include "platform/runtime/MainThread.h"
#include "platform/runtime/Task.h"
#include "platform/secrets/SecretServiceStore.h"
#include "platform/system/CommandLine.h"

namespace {

using namespace dorediz;
using namespace dorediz::agent;

struct Options {
    std::string folder;
    std::string transport;
    std::string url;
    std::optional<std::string> model;
    std::optional<std::string> selected;
    bool quick = false;
    bool compact = false;
    bool preparing = false;
    std::string message;
};

const dorediz::platform::CommandLine commandLine(
    "agent-chat",
    "usage: agent-chat DIR --transport backend|responses|messages --url URL [--model NAME]\n"
    "                  [--selected CUE] [--quick] [--compact] [--preparing] MESSAGE\n");

int usage(const char* problem) {
    return commandLine.wrong(problem);
}

std::optional<Options> parse(int argc, char** argv, const char** problem) {
    Options options;
    std::vector<std::string> plain;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto value = [&](std::string& into) {
            if (i + 1 >= argc) {
                *problem = "an option needs a value";
                return false;
            }
            into = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "--transport") {
            if (!value(options.transport)) {
                return std::nullopt;
            }
        } else if (arg == "--url") {
            if (!value(options.url)) {
                return std::nullopt;
            }
        } else if (arg == "--model") {
            if (!value(text)) {
                return std::nullopt;
            }
            options.model = text;
        } else if (arg == "--selected") {
            if (!value(text)) {
                return std::nullopt;
            }
            options.selected = text;
        } else if (arg == "--quick") {
            options.quick = true;
        } else if (arg == "--compact") {
            options.compact = true;
        } else if (arg == "--preparing") {
            options.preparing = true;
        } else if (arg.rfind("--", 0) == 0) {
            *problem = "unknown option";
            return std::nullopt;
        } else {
            plain.emplace_back(arg);
        }
    }
    if (plain.size() != 2) {
        *problem = "a folder and one message are needed";
        return std::nullopt;
    }
    if (options.transport != "backend" && options.transport != "responses" &&
        options.transport != "messages") {
        *problem = "--transport is backend, responses or messages";
        return std::nullopt;
    }
    const QUrl url(QString::fromStdString(options.url), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https")) {
        *problem = "--url needs an http or https address";
        return std::nullopt;
    }
    options.folder = plain[0];
    options.message = plain[1];
    return options;
}

// One line per entry, without pictures or keys.
void printEntry(const ConversationEntry& entry) {
    std::string line =
        "entry " + std::string(ConversationEntry::rawValue(entry.kind)) + ": " + entry.text;
    if (entry.cueID) {
        line += " [cue " + *entry.cueID + "]";
    }
    if (entry.deckID) {
        line += " [deck " + *entry.deckID + "]";
    }
    if (entry.undo) {
        line += " [undo " + entry.undo->id + "]";
    }
    if (entry.source) {
        line += " [source " + *entry.source + "]";
    }
    for (const std::string& option : entry.options) {
        line += " [option " + option + "]";
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

JSONValue summaryJSON(const TurnSummary& summary) {
    JSONValue::Array tools(summary.tools.begin(), summary.tools.end());
    JSONValue::Array attached(summary.attached.begin(), summary.attached.end());
    return JSONValue::Object{
        {"outcome", std::string(TurnSummary::rawValue(summary.outcome))},
        {"steps", summary.steps},
        {"tools", tools},
        {"toolErrors", summary.toolErrors},
        {"errorKind", summary.errorKind ? JSONValue(*summary.errorKind) : JSONValue()},
        {"steered", summary.steered},
        {"queued", summary.queued},
        {"attached", attached},
        {"duration", summary.duration},
    };
}

std::shared_ptr<const AgentTransport> makeTransport(const Options& options,
                                                    platform::SecretStore& secrets,
                                                    const std::string& key) {
    const QUrl url(QString::fromStdString(options.url));
    const std::filesystem::path agent = AgentDefinition::defaultFolder();
    if (options.transport == "backend") {
        auto sessions = std::make_shared<account::AuthSessionStore>(
            secrets, account::AccountService::keyringAccount);
        // The signed-in session's token as it is stored; signing in is the app's.
        BackendTransport::TokenProvider token =
            [sessions](platform::CancelToken) -> platform::Task<std::string> {
            auto reading = sessions->read();
            const auto session = co_await std::move(reading);
            if (!session || session->idToken.empty()) {
                throw AgentError::notSignedIn();
            }
            co_return session->idToken;
        };
        return std::make_shared<BackendTransport>(url, true, true, options.model, std::move(token));
    }
    // The deck tools with the staged build, whose stages have definitions of their own.
    std::map<AgentKind, AgentDefinition> definitions;
    definitions.emplace(AgentKind::chat,
                        AgentDefinition::load(agent, AgentKind::chat, true, true, false));
    for (const AgentKind stage :
         {AgentKind::deckRead, AgentKind::deckOutline, AgentKind::deckBuild}) {
        definitions.emplace(stage, AgentDefinition::load(agent, stage, false, false, false));
    }
    if (options.transport == "responses") {
        auto transport = std::make_shared<DirectOpenAITransport>(
            key, options.model.value_or("gpt-5"), std::move(definitions), url, std::nullopt);
        transport->quick = AgentDefinition::loadQuick(agent);
        return transport;
    }
    auto transport = std::make_shared<AnthropicTransport>(
        key, std::nullopt, options.model.value_or("claude-sonnet-4-5"), std::move(definitions),
        std::nullopt, false);
    transport->origin = url;
    transport->quick = AgentDefinition::loadQuick(agent);
    return transport;
}

struct Run {
    Options options;
    std::unique_ptr<platform::SecretServiceStore> secrets;
    std::unique_ptr<CueRenderer> renderer;
    std::unique_ptr<ChatAgent> agent;
    std::vector<TurnSummary> summaries;
    std::optional<platform::Task<void>> task;
};

platform::Task<void> start(Run& run) {
    const Workspace workspace(run.options.folder);
    std::string key;
    try {
        workspace.prepare();
        if (run.options.transport != "backend") {
            const std::string name(run.options.transport == "responses" ? DirectKeys::openAI
                                                                        : DirectKeys::anthropic);
            auto reading = DirectKeys::read(*run.secrets, name);
            key = co_await std::move(reading);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "agent-chat: %s\n", e.what());
        QCoreApplication::exit(1);
        co_return;
    }
    const std::filesystem::path agentFolder = AgentDefinition::defaultFolder();
    std::shared_ptr<const AgentTransport> transport;
    try {
        transport = makeTransport(run.options, *run.secrets, key);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "agent-chat: %s\n", e.what());
        QCoreApplication::exit(1);
        co_return;
    }

    ToolServices services(nullptr, OverlayComposer::presetsFrom(agentFolder));
    lendPresentationRenderers(services);
    // The chat turn runs build_deck without "slides" as the staged build.
    services.deckPipeline = true;
    run.renderer = std::make_unique<CueRenderer>(OverlayComposer::baseCSSFrom(agentFolder),
                                                 OverlayComposer::presetsFrom(agentFolder));
    CueRenderer* renderer = run.renderer.get();
    services.renderCanvas = [renderer, workspace](std::optional<std::set<std::string>> pictures) {
        return renderer->render(workspace, std::move(pictures), std::nullopt);
    };
    services.renderOnly = [renderer, workspace](std::vector<std::string> ids,
                                                std::set<std::string> pictures) {
        return renderer->render(workspace, std::move(pictures), std::move(ids));
    };
    services.inspectWebsite = [workspace](QUrl url, dorediz::platform::CancelToken cancel) {
        ExhibitCaptureOptions options;
        options.inspector.cancel = std::move(cancel);
        return ExhibitCapture::inspect(std::move(url), workspace, std::move(options));
    };

    run.agent = std::make_unique<ChatAgent>(workspace, ConversationLog(workspace.conversationURL()),
                                            transport, ChatToolExecutor(workspace, services));
    ChatAgent& agent = *run.agent;
    agent.onEntry = printEntry;
    agent.onStatus = [](const ChatAgent::Status& status) {
        std::printf("status: %s\n", status ? status->c_str() : "(none)");
        std::fflush(stdout);
    };
    agent.onRender = [](const CanvasRender& render, const CanvasRender::Focus& focus, bool shown) {
        std::printf("render: %zu cues measured, %s, %s\n", render.measurements.size(),
                    focus ? "focused" : "all cues", shown ? "shown to the model" : "not shown");
        std::fflush(stdout);
    };
    agent.onTurnCompleted = [&run](const TurnSummary& summary) {
        run.summaries.push_back(summary);
        std::printf("summary: %s\n", summaryJSON(summary).text().c_str());
        std::fflush(stdout);
    };

    CallState call;
    call.preparingCall = run.options.preparing;
    const bool quick = run.options.quick || run.options.compact;
    // The session's order: a running turn takes the message into its queue; otherwise send.
    if (!quick &&
        agent.enqueue(run.options.message, {}, call, run.options.selected, false, false)) {
        co_return;
    }
    auto sending =
        agent.send(run.options.message, {}, call, run.options.selected, quick, run.options.compact);
    co_await std::move(sending);
    bool failed = run.summaries.empty();
    for (const TurnSummary& summary : run.summaries) {
        failed = failed || (summary.outcome != TurnSummary::Outcome::answered &&
                            summary.outcome != TurnSummary::Outcome::asked);
    }
    QCoreApplication::exit(failed ? 1 : 0);
}

}  // namespace

int main(int argc, char** argv) {
    commandLine.answerStandardOptions(argc, argv);
    QCoreApplication app(argc, argv);
    const char* problem = "bad command line";
    auto options = parse(argc, argv, &problem);
    if (!options) {
        return usage(problem);
    }
    Run run;
    run.options = std::move(*options);
    run.secrets = std::make_unique<platform::SecretServiceStore>();
    // Started from the event loop, so that an early end can stop it.
    platform::MainThread::post([&run] { run.task.emplace(start(run)); });
    const int status = app.exec();
    // The agent and the renderer go before the secret store and the event loop.
    run.agent.reset();
    run.renderer.reset();
    return status;
}
