// cue-library-server --state FILE [--port-file FILE] [--port N] [--token TOKEN] [--hold-ms N]
//                    [--no-wait-decks] [--file-limit BYTES] [--refuse-marker TEXT]
//
// A stand-in cue library on 127.0.0.1 for the sync engine's tests and for trying the sync by
// hand. It keeps its state in FILE (written before every answer, so `kill -9` loses nothing
// it answered), prints its address, writes its port to the port file when asked, then prints
// one JSON line per request until interrupted. See CueLibraryServer.h for the endpoints.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/system/AtomicFile.h"
#include "platform/system/CommandLine.h"
#include "tools/cue-library-server/CueLibraryServer.h"

namespace {

constexpr const char* usageText =
    "usage: cue-library-server --state FILE [--port-file FILE] [--port N]\n"
    "                          [--token TOKEN]\n"
    "                          [--hold-ms N] [--no-wait-decks] [--file-limit BYTES]\n"
    "                          [--refuse-marker TEXT]\n";
const dorediz::platform::CommandLine commandLine("cue-library-server", usageText);

int usage() {
    return commandLine.wrong();
}

}  // namespace

int main(int argc, char** argv) {
    commandLine.answerStandardOptions(argc, argv);
    dorediz::tools::CueLibraryServer::Options options;
    std::string portFile;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (arg == "--no-wait-decks") {
            options.library.waitDecks = false;
        } else if (arg == "--state" && (v = value())) {
            options.library.stateFile = v;
        } else if (arg == "--port-file" && (v = value())) {
            portFile = v;
        } else if (arg == "--port" && (v = value())) {
            options.port = std::atoi(v);
        } else if (arg == "--token" && (v = value())) {
            options.token = v;
        } else if (arg == "--hold-ms" && (v = value())) {
            options.library.hold = std::chrono::milliseconds(std::atoll(v));
        } else if (arg == "--file-limit" && (v = value())) {
            options.library.fileLimit = std::atoll(v);
        } else if (arg == "--refuse-marker" && (v = value())) {
            options.library.refuseMarker = v;
        } else {
            return usage();
        }
    }
    if (options.library.stateFile.empty()) {
        return usage();
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before the server's threads start, so they inherit the mask and sigwait below
    // is the only receiver.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    try {
        dorediz::tools::CueLibraryServer server(options);
        server.observe([](const nlohmann::json& entry) { std::cout << entry.dump() << std::endl; });
        if (!portFile.empty()) {
            // Readers see no file or the whole number, never a part of it.
            if (auto error = dorediz::platform::AtomicFile::write(
                    portFile, std::to_string(server.port()) + "\n", 0644)) {
                std::fprintf(stderr, "cue-library-server: cannot write %s: %s\n",
                             portFile.c_str(), error.message().c_str());
                return 1;
            }
        }
        std::cout << server.url() << std::endl;
        int received = 0;
        sigwait(&signals, &received);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cue-library-server: %s\n", e.what());
        return 1;
    }
    return 0;
}
