// scripted-model-server [--oracle [--delay-ms N]] [--port PORT] [SCRIPT.json]: a model service stand-in on
// 127.0.0.1 for trying the agent's transports by hand, and the agent-turn service of the local
// backend. Prints its address, then one JSON line per request (secret header values hidden),
// until interrupted. With --oracle it answers the deck-building stages itself once the script
// is used up, each answer N ms late. Without a script (and without --oracle) it answers every
// turn by its rules: a chat turn with a card of the message's words, a deck's stages as the
// oracle does. It listens on PORT (default any free one).
#include <pthread.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/system/CommandLine.h"
#include "tools/scripted-model-server/ScriptedModelServer.h"
#include "tools/standin-support/ServeOptions.h"
#include "tools/standin-support/ServingThread.h"

namespace {

bool secretHeader(const std::string& name) {
    std::string lower;
    for (char c : name) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower == "authorization" || lower == "x-api-key" || lower == "cookie";
}

}  // namespace

int main(int argc, char** argv) {
    const dorediz::platform::CommandLine commandLine(
        "scripted-model-server", "usage: scripted-model-server [--oracle] [--delay-ms N] [--port PORT] [SCRIPT.json]\n");
    commandLine.answerStandardOptions(argc, argv);
    bool oracle = false;
    long long delay = 0;
    std::string script;
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--oracle" && !oracle) {
            oracle = true;
        } else if (arg == "--delay-ms" && i + 1 < argc) {
            char* end = nullptr;
            delay = std::strtoll(argv[++i], &end, 10);
            if (*end != '\0' || delay < 0 || delay > 600000) {
                argc = 0;
                break;
            }
        } else if (arg == "--port" && i + 1 < argc && dorediz::tools::portOption(argv[i + 1])) {
            port = *dorediz::tools::portOption(argv[++i]);
        } else if (!arg.starts_with("--") && script.empty()) {
            script = arg;
        } else {
            script.clear();
            oracle = false;
            argc = 0;
            break;
        }
    }
    if (argc == 0) {
        return commandLine.wrong();
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before the server's threads start, so they inherit the mask and sigwait below
    // is the only receiver.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A client that comes while it is being set up waits for it (its started-at-once app).
    dorediz::tools::ServingThread::holdConnections();
    try {
        dorediz::tools::ScriptedModelServer server(
            script.empty() ? std::vector<dorediz::tools::ScriptedAnswer>{}
                           : dorediz::tools::ScriptedModelServer::loadScript(script),
            port);
        if (script.empty() && !oracle) {
            server.keepBodies(false);
            server.setRules(true);
        }
        if (oracle) {
            // Long runs: the requests are printed, not kept.
            server.keepBodies(false);
            server.respondWith([delay](const dorediz::tools::RecordedRequest& r) {
                auto answer = r.json ? dorediz::tools::ScriptedModelServer::oracleAnswer(*r.json)
                                     : dorediz::tools::ScriptedAnswer::text("not JSON", 400);
                return answer.after(std::chrono::milliseconds(delay));
            });
        }
        // Long runs print what the stage was, not whole bodies (which carry pictures).
        const bool brief = oracle || script.empty();
        server.observe([brief](const dorediz::tools::RecordedRequest& r) {
            nlohmann::json line = {{"method", r.method}, {"path", r.path}};
            for (const auto& [name, value] : r.headers) {
                line["headers"][name] = secretHeader(name) ? "<hidden>" : value;
            }
            if (!brief) {
                line["body"] = r.json ? *r.json : nlohmann::json(r.body);
            } else if (r.json && r.json->is_object()) {
                for (const char* key : {"agent", "retry", "meta"}) {
                    if (r.json->contains(key)) line[key] = (*r.json)[key];
                }
            }
            std::cout << line.dump() << std::endl;
        });
        dorediz::tools::ServingThread::acceptAll();
        std::cout << server.url() << std::endl;
        int received = 0;
        sigwait(&signals, &received);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scripted-model-server: %s\n", e.what());
        return 1;
    }
    return 0;
}
