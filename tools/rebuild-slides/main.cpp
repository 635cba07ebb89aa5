// rebuild-slides WORKSPACE DECK SLIDES [--model URL]
// Rebuilds slides of an imported deck the way the chat agent's "rebuild_slides" call does:
// each slide in a model exchange of its own over the Responses transport (URL is the base
// address its "responses" endpoint hangs off, by default https://api.openai.com/v1), the
// real tool executor with the app's page and slide drawing, and cue renders in headless
// Chromium. Prints the tool's answer; progress goes to standard error.
//
// The key is OPENAI_API_KEY; a loopback URL (a stand-in such as scripted-model-server) needs
// none. REBUILD_SLIDES_MODEL names the model (gpt-6-luna by default).
// Exits 0 for an answer, 1 for an error answer or a broken workspace, 2 for a bad command line.
#include <QCoreApplication>
#include <QHostAddress>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "DoredizAgent/Canvas/CueRenderer.h"
#include "DoredizAgent/Overlay/OverlayComposer.h"
#include "DoredizAgent/Protocol/AgentDefinition.h"
#include "DoredizAgent/Services/PresentationServices.h"
#include "DoredizAgent/SlideRebuild/SlideRebuild.h"
#include "DoredizAgent/Transport/DirectOpenAITransport.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "platform/runtime/MainThread.h"
#include "platform/runtime/Task.h"
#include "platform/system/CommandLine.h"
#include "platform/system/Folders.h"
#include "platform/system/Log.h"

namespace {

namespace fs = std::filesystem;
using namespace dorediz::agent;

const dorediz::platform::CommandLine commandLine(
    "rebuild-slides", "usage: rebuild-slides WORKSPACE DECK SLIDES [--model URL]\n");

int usage(const char* problem) {
    return commandLine.wrong(problem);
}

bool isLoopback(const QUrl& url) {
    if (url.host() == "localhost") return true;
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

std::string environment(const char* name, std::string otherwise) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::string(value) : std::move(otherwise);
}

dorediz::platform::Task<void> answer(SlideRebuild rebuild, JSONValue arguments) {
    // Started outside the co_await: g++ 12 destroys arguments made inside one twice.
    auto pending = rebuild.run(std::move(arguments));
    const ToolResult result = co_await std::move(pending);
    std::printf("%s\n", result.output.c_str());
    std::fflush(stdout);
    QCoreApplication::exit(result.isError ? 1 : 0);
}

}  // namespace

int main(int argc, char** argv) {
    commandLine.answerStandardOptions(argc, argv);
    QCoreApplication app(argc, argv);
    if (argc != 4 && argc != 6) return usage("three arguments are needed, and --model URL may follow");
    QUrl base(QStringLiteral("https://api.openai.com/v1"));
    if (argc == 6) {
        if (std::string(argv[4]) != "--model") return usage("the fourth argument must be --model");
        base = QUrl(QString::fromUtf8(argv[5]));
        if (!base.isValid() || (base.scheme() != "http" && base.scheme() != "https")) {
            return usage("the model URL must be an http or https address");
        }
    }
    std::string key = environment("OPENAI_API_KEY", "");
    if (key.empty()) {
        if (!isLoopback(base)) {
            std::fprintf(stderr, "rebuild-slides: set OPENAI_API_KEY for %s\n",
                         base.toString().toStdString().c_str());
            return 1;
        }
        key = "loopback";  // a local stand-in checks no key
    }

    const Workspace workspace(argv[1]);
    if (!fs::is_directory(workspace.cuesURL()) || !fs::is_directory(workspace.decksURL())) {
        std::fprintf(stderr, "rebuild-slides: %s holds no workspace with decks\n", argv[1]);
        return 1;
    }
    const fs::path agent = dorediz::platform::Folders::resources() / "agent";
    std::map<AgentKind, AgentDefinition> definitions;
    try {
        definitions.emplace(AgentKind::chat,
                            AgentDefinition::load(agent, AgentKind::chat, /*decks=*/true,
                                                  /*deckPipeline=*/false, /*quick=*/false));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "rebuild-slides: %s\n",
                     dorediz::platform::Log::escaped(error.what()).c_str());
        return 1;
    }
    auto transport = std::make_shared<DirectOpenAITransport>(
        key, environment("REBUILD_SLIDES_MODEL", "gpt-6-luna"), std::move(definitions), base,
        std::nullopt);

    CueRenderer renderer(OverlayComposer::baseCSSFrom(agent), OverlayComposer::presetsFrom(agent));
    ToolServices services(nullptr, OverlayComposer::presetsFrom(agent));
    lendPresentationRenderers(services);
    services.renderOnly = [&renderer, workspace](std::vector<std::string> ids,
                                                 std::set<std::string> pictures) {
        return renderer.render(workspace, std::move(pictures), std::move(ids));
    };
    services.renderCanvas = [&renderer, workspace](std::optional<std::set<std::string>> pictures) {
        return renderer.render(workspace, std::move(pictures), std::nullopt);
    };
    SlideRebuild rebuild(
        workspace, transport, ChatToolExecutor(workspace, services),
        RequestMeta::Context(false, std::nullopt), [](const std::optional<std::string>& status) {
            if (status) {
                std::fprintf(stderr, "%s\n", dorediz::platform::Log::escaped(*status).c_str());
            }
        });
    JSONValue arguments = JSONValue::Object{{"id", std::string(argv[2])},
                                            {"slides", std::string(argv[3])}};
    std::optional<dorediz::platform::Task<void>> task;
    dorediz::platform::MainThread::post(
        [&] { task.emplace(answer(std::move(rebuild), std::move(arguments))); });
    return app.exec();
}
