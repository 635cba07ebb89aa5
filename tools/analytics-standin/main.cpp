// analytics-standin --ca FILE --port-file FILE: runs the analytics ingestion stand-in until
// interrupted, writes its test authority to the --ca file and its port to the --port-file.
// Each batch it takes is printed as "attempt N" and each event it records as "event NAME"
// (never a token or an event's properties).
#include <fstream>
#include <iostream>
#include <string>

#include "platform/system/CommandLine.h"
#include "tools/analytics-standin/AnalyticsStandin.h"
#include "tools/standin-support/MainWait.h"

int main(int argc, char** argv) {
    const dorediz::platform::CommandLine commandLine(
        "analytics-standin", "usage: analytics-standin [--ca FILE] [--port-file FILE]\n");
    commandLine.answerStandardOptions(argc, argv);
    std::string caFile = "analytics-standin-ca.pem";
    std::string portFile;
    for (int i = 1; i < argc; i += 2) {
        const std::string flag = argv[i];
        if (i + 1 < argc && flag == "--ca") {
            caFile = argv[i + 1];
        } else if (i + 1 < argc && flag == "--port-file") {
            portFile = argv[i + 1];
        } else {
            return commandLine.wrong();
        }
    }
    dorediz::tools::AnalyticsStandin standin;
    std::ofstream(caFile) << standin.caPEM();
    if (!portFile.empty()) {
        std::ofstream(portFile) << standin.port() << "\n";
    }
    std::cout << "origin " << standin.origin() << "\nca " << caFile << std::endl;
    // Woken by each batch: an idle stand-in sleeps.
    dorediz::tools::MainWait wait;
    standin.onChange(&dorediz::tools::MainWait::poke);
    std::size_t printed = 0;
    std::size_t printedEvents = 0;
    do {
        for (const std::size_t attempts = standin.attempts(); printed < attempts;) {
            std::cout << "attempt " << ++printed << std::endl;
        }
        const nlohmann::json events = standin.events();
        for (; printedEvents < events.size(); ++printedEvents) {
            std::cout << "event " << events[printedEvents].value("event", "") << std::endl;
        }
    } while (wait.next());
    return 0;
}
