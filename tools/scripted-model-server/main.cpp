// scripted-model-server SCRIPT.json: a model service stand-in on 127.0.0.1 for trying the
// agent's transports by hand. Prints its address, then one JSON line per request (secret
// header values hidden), until interrupted.
#include <pthread.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/scripted-model-server/ScriptedModelServer.h"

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
    if (argc != 2 || std::string(argv[1]) == "--help") {
        std::fprintf(stderr, "usage: scripted-model-server SCRIPT.json\n");
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before the server's threads start, so they inherit the mask and sigwait below
    // is the only receiver.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    try {
        dorediz::tools::ScriptedModelServer server(
            dorediz::tools::ScriptedModelServer::loadScript(argv[1]));
        server.observe([](const dorediz::tools::RecordedRequest& r) {
            nlohmann::json line = {{"method", r.method}, {"path", r.path}};
            for (const auto& [name, value] : r.headers) {
                line["headers"][name] = secretHeader(name) ? "<hidden>" : value;
            }
            line["body"] = r.json ? *r.json : nlohmann::json(r.body);
            std::cout << line.dump() << std::endl;
        });
        std::cout << server.url() << std::endl;
        int received = 0;
        sigwait(&signals, &received);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scripted-model-server: %s\n", e.what());
        return 1;
    }
    return 0;
}
