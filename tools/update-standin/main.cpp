// update-standin --ca FILE --key FILE [--port-file FILE] [--publish VERSION=ARCHIVE[,critical]
// [,camera=BUILD][,fault=NAME]]…: serves the update feed until interrupted. Writes its test
// authority to the --ca file; signs with the Ed25519 key in the --key file, or makes one and
// writes it there, and writes the public key beside it as FILE.pub. Prints "feed URL".
// Faults: 500, not-json, no-signature, wrong-signature, wrong-sha256, truncated, slow. It listens
// on --port PORT (default any free one), and with --authority FILE (test-authority's --server
// file) it serves under that authority instead of one of its own.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/system/CommandLine.h"
#include "tools/update-standin/UpdateStandin.h"
#include "tools/standin-support/MainWait.h"
#include "tools/standin-support/ServeOptions.h"
#include "tools/standin-support/ServingThread.h"

namespace {

// Other processes read these files: each appears whole.
void writeWhole(const std::string& file, const std::string& text) {
    const std::string partial = file + ".part";
    std::ofstream(partial) << text;
    std::rename(partial.c_str(), file.c_str());
}
}  // namespace

int main(int argc, char** argv) {
    const dorediz::platform::CommandLine commandLine(
        "update-standin",
        "usage: update-standin [--ca FILE] [--key FILE] [--port-file FILE] [--port PORT] [--authority FILE]\n"
        "                      [--publish VERSION=ARCHIVE[,critical][,camera=BUILD][,fault=NAME]]...\n");
    commandLine.answerStandardOptions(argc, argv);
    std::string caFile = "update-standin-ca.pem";
    std::string keyFile = "update-standin-key.pem";
    std::string portFile;
    std::string authorityFile;
    int port = 0;
    std::vector<dorediz::tools::UpdateStandin::Publish> publishes;
    for (int i = 1; i < argc; i += 2) {
        const std::string flag = argv[i];
        if (i + 1 >= argc) {
            return commandLine.wrong();
        }
        if (flag == "--ca") {
            caFile = argv[i + 1];
        } else if (flag == "--key") {
            keyFile = argv[i + 1];
        } else if (flag == "--port-file") {
            portFile = argv[i + 1];
        } else if (flag == "--port" && dorediz::tools::portOption(argv[i + 1])) {
            port = *dorediz::tools::portOption(argv[i + 1]);
        } else if (flag == "--authority") {
            authorityFile = argv[i + 1];
        } else if (flag == "--publish") {
            const auto publish = dorediz::tools::UpdateStandin::parsePublish(argv[i + 1]);
            if (!publish) {
                return commandLine.wrong("update-standin: a --publish value does not parse");
            }
            publishes.push_back(*publish);
        } else {
            return commandLine.wrong();
        }
    }
    // The signing key it writes is for the caller's eyes only.
    ::umask(077);
    std::string key;
    if (std::ifstream in(keyFile); in) {
        std::ostringstream text;
        text << in.rdbuf();
        key = text.str();
    }
    // A client that comes while it is being set up waits for it (its started-at-once app).
    dorediz::tools::ServingThread::holdConnections();
    try {
        dorediz::tools::UpdateStandin standin(
            key, port, authorityFile.empty() ? std::string() : dorediz::tools::authorityFrom(authorityFile));
        if (key.empty()) {
            writeWhole(keyFile, standin.signingKeyPEM());
        }
        writeWhole(keyFile + ".pub", standin.publicKeyPEM());
        writeWhole(caFile, standin.caPEM());
        for (const auto& publish : publishes) {
            standin.publish(publish);
        }
        if (!portFile.empty()) {
            writeWhole(portFile, standin.origin().substr(standin.origin().rfind(':') + 1) + "\n");
        }
        dorediz::tools::ServingThread::acceptAll();
        std::cout << "feed " << standin.feedURL() << "\nca " << caFile << "\nkey " << keyFile << std::endl;
        // Asleep until SIGINT or SIGTERM.
        dorediz::tools::MainWait wait;
        while (wait.next()) {
        }
    } catch (const std::exception& error) {
        std::cerr << "update-standin: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
