// live-replay --workspace DIR --transcript FILE [--live URL]: plays a recorded transcript into
// the live follower on a virtual clock and prints every live change, composing the overlay page
// (in the renderer's runtime folder) after each. Without --live the transcript's "standin"
// record scripts a live stand-in on 127.0.0.1; with it, URL is the sign-in origin whose
// "api/live" answers, and the bearer token comes from DOREDIZ_LIVE_TOKEN (default
// "live-standin", the stand-in's own default).
#include <QCoreApplication>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "DoredizAgent/Live/BackendLive.h"
#include "DoredizAgent/Overlay/OverlayComposer.h"
#include "platform/system/CommandLine.h"
#include "tools/live-replay/LiveReplay.h"
#include "tools/live-standin/LiveStandin.h"

namespace {

constexpr const char* usageText =
    "usage: live-replay --workspace DIR --transcript FILE [--live URL]\n";
const dorediz::platform::CommandLine commandLine("live-replay", usageText);

int usage() {
    return commandLine.wrong();
}

}  // namespace

int main(int argc, char** argv) {
    commandLine.answerStandardOptions(argc, argv);
    using namespace dorediz;
    std::string workspace, transcript, live;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            return usage();
        }
        if (arg == "--workspace") {
            workspace = argv[++i];
        } else if (arg == "--transcript") {
            transcript = argv[++i];
        } else if (arg == "--live") {
            live = argv[++i];
        } else {
            return usage();
        }
    }
    if (workspace.empty() || transcript.empty()) {
        return usage();
    }
    QCoreApplication app(argc, argv);
    try {
        const auto script = tools::ReplayScript::read(transcript);
        std::unique_ptr<tools::LiveStandin> standin;
        std::string token;
        QUrl origin;
        if (live.empty()) {
            token = "live-replay";
            const auto config = script.standin && script.standin->contains("config")
                                    ? (*script.standin)["config"]
                                    : nlohmann::json::object();
            standin = std::make_unique<tools::LiveStandin>(token, config);
            if (script.standin) {
                standin->load(*script.standin);
            }
            origin = QUrl(QString::fromStdString(standin->origin()));
        } else {
            const char* fromEnvironment = std::getenv("DOREDIZ_LIVE_TOKEN");
            token = fromEnvironment ? fromEnvironment : "live-standin";
            origin = QUrl(QString::fromStdString(live));
            if (!origin.isValid() || (origin.scheme() != "http" && origin.scheme() != "https")) {
                std::fprintf(stderr, "live-replay: --live needs an http(s) URL\n");
                return 2;
            }
        }
        auto transport = std::make_shared<agent::BackendLive>(
            agent::BackendLive::endpoint(origin),
            [token](platform::CancelToken) -> platform::Task<std::string> { co_return token; });
        const agent::Workspace w{std::filesystem::path(workspace)};
        tools::LiveReplay replay(w, transport, agent::OverlayComposer::defaultDirectory(),
                                 [](const std::string& line) { std::cout << line << std::endl; });
        if (standin) {
            replay.heldAnswers = [&standin] { return standin->held(); };
            replay.releaseAnswers = [&standin] { standin->release(); };
        }
        replay.run(script);
        std::cout << replay.changes().size() << " changes" << std::endl;
        std::cout << replay.suggestions().size() << " suggestions" << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "live-replay: %s\n", e.what());
        return 1;
    }
}
