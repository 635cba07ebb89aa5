// speech-standin [--ca FILE] [--port PORT] [--authority FILE] [--recognise]: runs the streaming speech service
// stand-in until interrupted, writes its test authority to FILE (default
// "speech-standin-ca.pem"), prints its address as "url wss://…" and then one JSON line per event
// it sees (never a token). It listens on PORT (default any free one), and with --authority FILE
// (test-authority's --server file) it serves under that authority instead of one of its own. With --recognise it hears
// each connection's audio with PocketSphinx and answers with turns, labelled with one speaker
// per connection ("spk_0", "spk_1" …), for end-to-end runs.
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/system/CommandLine.h"
#include "tools/speech-standin/Recogniser.h"
#include "tools/speech-standin/SpeechStandin.h"
#include "tools/standin-support/MainWait.h"
#include "tools/standin-support/ServeOptions.h"

int main(int argc, char** argv) {
    const dorediz::platform::CommandLine commandLine(
        "speech-standin", "usage: speech-standin [--ca FILE] [--port PORT] [--authority FILE] [--recognise]\n");
    commandLine.answerStandardOptions(argc, argv);
    std::string caFile = "speech-standin-ca.pem";
    bool recognise = false;
    int port = 0;
    std::string authorityFile;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (i + 1 < argc && flag == "--ca") {
            caFile = argv[++i];
        } else if (i + 1 < argc && flag == "--port") {
            const std::optional<int> value = dorediz::tools::portOption(argv[++i]);
            if (!value) {
                return commandLine.wrong();
            }
            port = *value;
        } else if (i + 1 < argc && flag == "--authority") {
            authorityFile = argv[++i];
        } else if (flag == "--recognise") {
            recognise = true;
        } else {
            return commandLine.wrong();
        }
    }
    std::unique_ptr<dorediz::tools::SpeechStandin> serving;
    try {
        serving = std::make_unique<dorediz::tools::SpeechStandin>(
            port, authorityFile.empty() ? std::string() : dorediz::tools::authorityFrom(authorityFile));
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    dorediz::tools::SpeechStandin& standin = *serving;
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
    // Woken by each event: an idle stand-in sleeps.
    dorediz::tools::MainWait wait;
    standin.onEvent(&dorediz::tools::MainWait::poke);
    std::size_t printed = 0;
    do {
        const auto events = standin.events();
        for (; printed < events.size(); ++printed) {
            std::cout << events[printed] << std::endl;
        }
    } while (wait.next());
    return 0;
}
