// live-standin --config LIVE.json [--token TOKEN] [--script SCRIPT.json] [--record FILE]:
// the backend's live service on 127.0.0.1 for trying the live follower by hand. Prints the
// sign-in origin to use, then serves "api/live" until interrupted.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/system/CommandLine.h"
#include "tools/live-standin/LiveStandin.h"

namespace {

nlohmann::json readJSON(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file);
    }
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str());
}

constexpr const char* usageText =
    "usage: live-standin --config LIVE.json [--token TOKEN] [--script SCRIPT.json] "
    "[--record REQUESTS.jsonl]\n";
const dorediz::platform::CommandLine commandLine("live-standin", usageText);

int usage() {
    return commandLine.wrong();
}

}  // namespace

int main(int argc, char** argv) {
    commandLine.answerStandardOptions(argc, argv);
    std::string config, token = "live-standin", script, record;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            return usage();
        }
        if (arg == "--config") {
            config = argv[++i];
        } else if (arg == "--token") {
            token = argv[++i];
        } else if (arg == "--script") {
            script = argv[++i];
        } else if (arg == "--record") {
            record = argv[++i];
        } else {
            return usage();
        }
    }
    if (config.empty()) {
        return usage();
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before the server's threads start, so sigwait below is the only receiver.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    try {
        dorediz::tools::LiveStandin standin(token, readJSON(config));
        if (!script.empty()) {
            standin.load(readJSON(script));
        }
        if (!record.empty()) {
            standin.recordTo(record);
        }
        std::cout << standin.origin() << std::endl;
        int received = 0;
        sigwait(&signals, &received);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "live-standin: %s\n", e.what());
        return 1;
    }
    return 0;
}
