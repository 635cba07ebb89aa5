// signin-standin [--ca FILE] [--backend FILE] [--calendar-token TOKEN]: runs the sign-in
// stand-in until interrupted, writes its test authority to FILE (default
// "signin-standin-ca.pem") and a backend settings file (default "signin-standin-backend.json")
// for DOREDIZ_BACKEND. With --calendar-token the calendar route hands out that access token
// (the one a google-standin started with --token accepts). Each request it answers is printed
// as "request METHOD PATH" (never a token or a query).
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/system/CommandLine.h"
#include "tools/signin-standin/SigninStandin.h"

namespace {
volatile std::sig_atomic_t stop = 0;
}

int main(int argc, char** argv) {
    const dorediz::platform::CommandLine commandLine(
        "signin-standin", "usage: signin-standin [--ca FILE] [--backend FILE] [--calendar-token TOKEN]\n");
    commandLine.answerStandardOptions(argc, argv);
    std::string caFile = "signin-standin-ca.pem";
    std::string backendFile = "signin-standin-backend.json";
    std::string calendarToken;
    for (int i = 1; i < argc; i += 2) {
        const std::string flag = argv[i];
        if (i + 1 < argc && flag == "--ca") {
            caFile = argv[i + 1];
        } else if (i + 1 < argc && flag == "--backend") {
            backendFile = argv[i + 1];
        } else if (i + 1 < argc && flag == "--calendar-token") {
            calendarToken = argv[i + 1];
        } else {
            return commandLine.wrong();
        }
    }
    dorediz::tools::SigninStandin standin;
    standin.calendar().setAccessToken(calendarToken);
    std::ofstream(caFile) << standin.caPEM();
    std::ofstream(backendFile) << standin.backendSettings() << "\n";
    std::cout << "origin " << standin.origin() << "\nca " << caFile << "\nbackend " << backendFile
              << std::endl;
    std::signal(SIGINT, [](int) { stop = 1; });
    std::signal(SIGTERM, [](int) { stop = 1; });
    // Printed from here, a tenth of a second late at most: the serving threads stay quiet.
    std::size_t printed = 0;
    while (!stop) {
        const auto requests = standin.requests();
        for (; printed < requests.size(); ++printed) {
            std::cout << "request " << requests[printed].method << " " << requests[printed].path << std::endl;
        }
        usleep(100000);
    }
    return 0;
}
