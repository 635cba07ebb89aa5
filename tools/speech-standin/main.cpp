// speech-standin [--ca FILE] [--recognise]: runs the streaming speech service stand-in until
// interrupted, writes its test authority to FILE (default "speech-standin-ca.pem"), prints its
// address as "url wss://…" and then one JSON line per event it sees (never a token). With
// --recognise it hears each connection's audio with PocketSphinx and answers with turns,
// labelled with one speaker per connection ("spk_0", "spk_1" …), for end-to-end runs.
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/system/CommandLine.h"
#include "tools/speech-standin/Recogniser.h"
#include "tools/speech-standin/SpeechStandin.h"

namespace {
volatile std::sig_atomic_t stop = 0;
}

int main(int argc, char** argv) {
    const dorediz::platform::CommandLine commandLine(
        "speech-standin", "usage: speech-standin [--ca FILE] [--recognise]\n");
    commandLine.answerStandardOptions(argc, argv);
    std::string caFile = "speech-standin-ca.pem";
    bool recognise = false;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (i + 1 < argc && flag == "--ca") {
            caFile = argv[++i];
        } else if (flag == "--recognise") {
            recognise = true;
        } else {
            return commandLine.wrong();
        }
    }
    dorediz::tools::SpeechStandin standin;
    std::mutex mutex;
    std::map<std::size_t, std::shared_ptr<dorediz::tools::Recogniser>> recognisers;
    if (recognise) {
        dorediz::tools::Recogniser probe(dorediz::tools::Recogniser::packageFolder, "spk_probe");
        standin.setListener([&](std::size_t connection, const std::string& audio) {
            std::shared_ptr<dorediz::tools::Recogniser> heard;
            {
                std::lock_guard lock(mutex);
                auto& slot = recognisers[connection];
                if (!slot) {
                    slot = std::make_shared<dorediz::tools::Recogniser>(dorediz::tools::Recogniser::packageFolder,
                                                                        "spk_" + std::to_string(connection));
                }
                heard = slot;
            }
            return heard->hear(audio);
        });
    }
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
