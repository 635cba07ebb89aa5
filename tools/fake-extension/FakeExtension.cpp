// fake-extension [--clients FILE] [--version TEXT] [--folder CONTROL_FOLDER]
//
// Writes the camera service's "activity.json" once a second, whole (temporary file and rename),
// with this process's pid, its version and launch time, and the streaming clients listed in
// FILE: one "PID IDENTITY" per line, re-read before every write (a missing or empty file is no
// client; lines that do not parse are skipped). With clients the document is active and live.
// The control folder is DOREDIZ_CONTROL_FOLDER unless --folder names one.
//
// SIGSTOP leaves it alive but its heartbeat stale, SIGCONT brings it back, a kill makes it gone;
// a new run is a new pid. It ends on SIGTERM unless started with SIGTERM ignored.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "DoredizCore/Control/ActivityDocument.h"
#include "DoredizCore/Control/DoredizControlFolder.h"
#include "platform/system/Clock.h"
#include "platform/system/CommandLine.h"

namespace {

using namespace dorediz;

// At most this many clients and bytes of the script are taken.
constexpr std::size_t maxClients = 64;
constexpr std::size_t maxScriptBytes = 64 * 1024;

std::vector<core::ActivityClient> readClients(const std::filesystem::path& script) {
    std::vector<core::ActivityClient> clients;
    if (script.empty()) {
        return clients;
    }
    std::ifstream in(script);
    std::string text(maxScriptBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line) && clients.size() < maxClients;) {
        std::istringstream words(line);
        long long pid = 0;
        std::string identity;
        if (!(words >> pid) || pid <= 0 || pid > INT32_MAX) {
            continue;
        }
        core::ActivityClient client;
        client.pid = static_cast<std::int32_t>(pid);
        if (words >> identity) {
            client.signingID = identity;
        }
        clients.push_back(std::move(client));
    }
    return clients;
}

}  // namespace

int main(int argc, char** argv) {
    const platform::CommandLine commandLine(
        "fake-extension", "usage: fake-extension [--clients FILE] [--version TEXT] [--folder CONTROL_FOLDER]\n");
    // "--version TEXT" is the version the stand-in reports, not a question.
    commandLine.answerStandardOptions(argc, argv, false);
    if (argc % 2 == 0) {
        return commandLine.wrong("an option needs a value");
    }
    std::filesystem::path script;
    std::string version = "1";
    std::filesystem::path folder;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--clients") {
            script = argv[i + 1];
        } else if (option == "--version") {
            version = argv[i + 1];
        } else if (option == "--folder") {
            folder = argv[i + 1];
        } else {
            return commandLine.wrong("unknown option " + option);
        }
    }
    if (folder.empty()) {
        folder = core::DoredizControlFolder::directoryURL();
    }
    const std::filesystem::path target = folder / core::DoredizControlFolder::activityFileName;
    platform::Clock& clock = platform::Clock::system();

    core::ActivityDocument document;
    document.presence = core::ExtensionPresence{version, static_cast<std::int32_t>(::getpid()), clock.now()};
    for (;;) {
        document.clients = readClients(script);
        document.active = !document.clients.empty();
        document.clientCount = static_cast<int>(document.clients.size());
        document.streamStatus = document.active ? std::optional<std::string>("live") : std::nullopt;
        document.updatedAt = clock.now();
        document.heartbeatAt = document.updatedAt;
        if (const std::error_code error = document.write(target)) {
            std::fprintf(stderr, "fake-extension: %s: %s\n", target.c_str(), error.message().c_str());
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}
