// analytics-standin --ca FILE --port-file FILE: runs the analytics ingestion stand-in until
// interrupted, writes its test authority to the --ca file and its port to the --port-file.
// It listens on --port PORT (default any free one), and with --authority FILE
// (test-authority's --server file) it serves under that authority instead of one of its own.
// Each batch it takes is printed as "attempt N" and each event it records as "event NAME"
// (never a token or an event's properties).
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "platform/system/CommandLine.h"
#include "tools/analytics-standin/AnalyticsStandin.h"
#include "tools/standin-support/MainWait.h"
#include "tools/standin-support/ServeOptions.h"
#include "tools/standin-support/ServingThread.h"

int main(int argc, char** argv) {
    const dorediz::platform::CommandLine commandLine(
        "analytics-standin", "usage: analytics-standin [--ca FILE] [--port-file FILE] [--port PORT] [--authority FILE]\n");
    commandLine.answerStandardOptions(argc, argv);
    std::string caFile = "analytics-standin-ca.pem";
    std::string portFile;
    std::string authorityFile;
    int port = 0;
    for (int i = 1; i < argc; i += 2) {
        const std::string flag = argv[i];
        if (i + 1 < argc && flag == "--ca") {
            caFile = argv[i + 1];
        } else if (i + 1 < argc && flag == "--port-file") {
            portFile = argv[i + 1];
        } else if (i + 1 < argc && flag == "--port" && dorediz::tools::portOption(argv[i + 1])) {
            port = *dorediz::tools::portOption(argv[i + 1]);
        } else if (i + 1 < argc && flag == "--authority") {
            authorityFile = argv[i + 1];
        } else {
            return commandLine.wrong();
        }
    }
    // A client that comes while it is being set up waits for it (its started-at-once app).
    dorediz::tools::ServingThread::holdConnections();
    std::unique_ptr<dorediz::tools::AnalyticsStandin> serving;
    try {
        serving = std::make_unique<dorediz::tools::AnalyticsStandin>(
            dorediz::tools::AnalyticsStandin::defaultToken, port,
            authorityFile.empty() ? std::string() : dorediz::tools::authorityFrom(authorityFile));
    } catch (const std::exception& e) {
        std::cerr << "analytics-standin: " << e.what() << "\n";
        return 1;
    }
    dorediz::tools::AnalyticsStandin& standin = *serving;
    std::ofstream(caFile) << standin.caPEM();
    if (!portFile.empty()) {
        std::ofstream(portFile) << standin.port() << "\n";
    }
    dorediz::tools::ServingThread::acceptAll();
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
