// speech-standin [--ca FILE]: runs the streaming speech service stand-in until interrupted,
// writes its test authority to FILE (default "speech-standin-ca.pem"), prints its address as
// "url wss://…" and then one JSON line per event it sees (never a token).
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/system/CommandLine.h"
#include "tools/speech-standin/SpeechStandin.h"

namespace {
volatile std::sig_atomic_t stop = 0;
}

int main(int argc, char** argv) {
    const dorediz::platform::CommandLine commandLine(
        "speech-standin", "usage: speech-standin [--ca FILE]\n");
    commandLine.answerStandardOptions(argc, argv);
    std::string caFile = "speech-standin-ca.pem";
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (i + 1 < argc && flag == "--ca") {
            caFile = argv[++i];
        } else {
            return commandLine.wrong();
        }
    }
    dorediz::tools::SpeechStandin standin;
    std::ofstream(caFile) << standin.caPEM();
    std::cout << "url " << standin.url() << "\nca " << caFile << std::endl;
    std::signal(SIGINT, [](int) { stop = 1; });
    std::signal(SIGTERM, [](int) { stop = 1; });
    std::size_t printed = 0;
    while (!stop) {
        const auto events = standin.events();
        for (; printed < events.size(); ++printed) {
            std::cout << events[printed] << std::endl;
        }
        usleep(100000);
    }
    return 0;
}
