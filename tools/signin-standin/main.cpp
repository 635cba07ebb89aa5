// signin-standin [--ca FILE] [--backend FILE] [--calendar-token TOKEN] [--drive-token TOKEN]
// [--speech URL] [--live SCRIPT]: runs the sign-in stand-in until interrupted, writes its test authority to FILE (default
// "signin-standin-ca.pem") and a backend settings file (default "signin-standin-backend.json")
// for DOREDIZ_BACKEND. With --calendar-token the calendar route hands out that access token
// (the one a google-standin started with --token accepts), and with --drive-token the Drive
// token exchange hands out that one ("pick IDS" on standard input makes the picker page send
// the browser back with those comma-separated file ids). Each request it answers is printed
// as "request METHOD PATH" (never a token or a query).
// It serves the listening credential, naming the speech service at URL (a speech-standin's
// address), and the feedback conversation too; a line "reply UID TEXT" on standard input plays the
// builder's answer to UID, and "admin UID" makes UID one of the builder's accounts; "session UID"
// prints "session UID IDTOKEN REFRESHTOKEN", tokens as if UID had signed in before. It lists
// and disconnects connected assistants; "connect UID ID CLIENT" connects one to UID now. The
// overlay diagnostics uploads it receives are printed as "diagnostics-upload UID REASON", and
// the feedback messages as "feedback-send UID BODY". With --live it
// also serves the live service, answered by a live stand-in with SCRIPT (live-standin's
// script: "config", "answers", "always"). With --http it serves plain http on 127.0.0.1, which a
// person's own browser opens without a certificate warning; it listens on --port PORT (default
// any free one). With --state DIR it keeps the
// sessions and calendar grants it issued (digests only), the feedback conversations and a cue library (served at
// "api/cues") in DIR, so that someone signed in stays signed in and their library stays across
// restarts.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/system/CommandLine.h"
#include "tools/signin-standin/ConnectionsStandin.h"
#include "tools/signin-standin/DiagnosticsStandin.h"
#include "tools/signin-standin/FeedbackStandin.h"
#include "tools/signin-standin/LibraryRoute.h"
#include "tools/signin-standin/ListeningCredentialStandin.h"
#include "tools/signin-standin/LiveRoute.h"
#include "tools/signin-standin/SigninStandin.h"
#include "tools/standin-support/MainWait.h"
#include "tools/standin-support/ServeOptions.h"
#include "tools/standin-support/ServingThread.h"

int main(int argc, char** argv) {
    const dorediz::platform::CommandLine commandLine(
        "signin-standin",
        "usage: signin-standin [--ca FILE] [--backend FILE] [--calendar-token TOKEN] [--drive-token TOKEN] [--speech URL]\n"
        "       [--live SCRIPT] [--http] [--state DIR] [--port PORT]\n");
    commandLine.answerStandardOptions(argc, argv);
    std::string caFile = "signin-standin-ca.pem";
    std::string backendFile = "signin-standin-backend.json";
    std::string calendarToken;
    std::string speechURL = "wss://127.0.0.1:9/v1/asr/realtime";
    std::string driveToken;
    std::string liveScript;
    std::string stateFolder;
    bool plainHTTP = false;
    int port = 0;
    for (int i = 1; i < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--http") {
            plainHTTP = true;
            --i;
        } else if (i + 1 < argc && flag == "--port" && dorediz::tools::portOption(argv[i + 1])) {
            port = *dorediz::tools::portOption(argv[i + 1]);
        } else if (i + 1 < argc && flag == "--state") {
            stateFolder = argv[i + 1];
        } else if (i + 1 < argc && flag == "--ca") {
            caFile = argv[i + 1];
        } else if (i + 1 < argc && flag == "--backend") {
            backendFile = argv[i + 1];
        } else if (i + 1 < argc && flag == "--calendar-token") {
            calendarToken = argv[i + 1];
        } else if (i + 1 < argc && flag == "--speech") {
            speechURL = argv[i + 1];
        } else if (i + 1 < argc && flag == "--drive-token") {
            driveToken = argv[i + 1];
        } else if (i + 1 < argc && flag == "--live") {
            liveScript = argv[i + 1];
        } else {
            return commandLine.wrong();
        }
    }
    // A client that comes while it is being set up waits for it (its started-at-once app).
    dorediz::tools::ServingThread::holdConnections();
    std::unique_ptr<dorediz::tools::SigninStandin> serving;
    try {
        serving = std::make_unique<dorediz::tools::SigninStandin>("standin-identity-key", plainHTTP, port);
    } catch (const std::exception& e) {
        std::cerr << "signin-standin: " << e.what() << "\n";
        return 1;
    }
    dorediz::tools::SigninStandin& standin = *serving;
    standin.calendar().setAccessToken(calendarToken);
    if (!driveToken.empty()) {
        standin.setDriveAccessToken(driveToken);
    }
    dorediz::tools::FeedbackStandin feedback;
    std::unique_ptr<dorediz::tools::LibraryRoute> library;
    if (!stateFolder.empty()) {
        try {
            standin.keepSessionsIn(std::filesystem::path(stateFolder) / "sessions.json");
            standin.calendar().keepGrantsIn(std::filesystem::path(stateFolder) / "calendar-grants.json");
            feedback.keepIn(std::filesystem::path(stateFolder) / "feedback.json");
            library = std::make_unique<dorediz::tools::LibraryRoute>(std::filesystem::path(stateFolder) / "library.json");
        } catch (const std::exception& e) {
            std::cerr << "signin-standin: " << e.what() << "\n";
            return 1;
        }
    }
    standin.route(feedback.route());
    dorediz::tools::DiagnosticsStandin diagnostics;
    standin.route(diagnostics.route());
    dorediz::tools::ListeningCredentialStandin credential(speechURL);
    standin.route(credential.route());
    dorediz::tools::ConnectionsStandin connections;
    standin.route(connections.route());
    std::unique_ptr<dorediz::tools::LiveRoute> live;
    if (!liveScript.empty()) {
        std::ifstream in(liveScript, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const nlohmann::json script = nlohmann::json::parse(text.str(), nullptr, false);
        if (!in || !script.is_object()) {
            std::cerr << "signin-standin: cannot read the live script " << liveScript << "\n";
            return 2;
        }
        live = std::make_unique<dorediz::tools::LiveRoute>(script);
        standin.route(live->route());
    }
    if (library) {
        standin.route(library->route());
    }
    std::ofstream(caFile) << standin.caPEM();
    std::ofstream(backendFile) << standin.backendSettings() << "\n";
    dorediz::tools::ServingThread::acceptAll();
    std::cout << "origin " << standin.origin() << "\nca " << caFile << "\nbackend " << backendFile
              << std::endl;
    // Printed from here, woken by each answer and each line on standard input: the serving
    // threads stay quiet, and an idle stand-in sleeps.
    dorediz::tools::MainWait wait;
    standin.onAnswered(&dorediz::tools::MainWait::poke);
    int commands = STDIN_FILENO;
    std::size_t printed = 0;
    std::size_t printedSends = 0;
    std::size_t printedUploads = 0;
    ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    std::string input;
    do {
        char chunk[512];
        ssize_t got = -1;
        while (commands >= 0 && (got = ::read(commands, chunk, sizeof chunk)) > 0) {
            input.append(chunk, static_cast<std::size_t>(got));
        }
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
            commands = -1;  // no more lines come (standard input at its end, or none at all)
        }
        for (std::size_t end; (end = input.find('\n')) != std::string::npos; input.erase(0, end + 1)) {
            const std::string line = input.substr(0, end);
            const std::size_t space = line.find(' ', 6);
            if (line.rfind("reply ", 0) == 0 && space != std::string::npos) {
                feedback.reply(line.substr(6, space - 6), line.substr(space + 1));
            } else if (line.rfind("admin ", 0) == 0) {
                feedback.addAdmin(line.substr(6));
            } else if (line.rfind("connect ", 0) == 0) {
                // connect UID ID CLIENT
                const std::size_t idAt = line.find(' ', 8);
                const std::size_t clientAt = idAt == std::string::npos ? idAt : line.find(' ', idAt + 1);
                if (clientAt != std::string::npos) {
                    connections.connect(line.substr(8, idAt - 8), line.substr(idAt + 1, clientAt - idAt - 1),
                                        line.substr(clientAt + 1), "2026-03-05T10:00:00.123Z");
                }
            } else if (line.rfind("pick ", 0) == 0) {
                standin.setPick({line.substr(5), ""});
            } else if (line.rfind("session ", 0) == 0) {
                // A session as if from an earlier sign-in, for a test to put in the keyring.
                const std::string uid = line.substr(8);
                std::cout << "session " << uid << " " << standin.issueIDToken(uid) << " "
                          << standin.issueRefreshToken(uid) << std::endl;
            }
        }
        if (input.size() > 64 * 1024) {
            input.clear();  // no line is that long
        }
        // The messages users sent, with the context the app attached, for the milestones.
        const auto sent = feedback.received("send");
        for (; printedSends < sent.size(); ++printedSends) {
            std::cout << "feedback-send " << sent[printedSends].uid << " " << sent[printedSends].body.dump()
                      << std::endl;
        }
        const auto uploads = diagnostics.received();
        for (; printedUploads < uploads.size(); ++printedUploads) {
            const nlohmann::json upload = nlohmann::json::parse(uploads[printedUploads].body, nullptr, false);
            const bool named = upload.is_object() && upload.contains("reason") && upload["reason"].is_string();
            std::cout << "diagnostics-upload " << uploads[printedUploads].uid << " "
                      << (named ? upload["reason"].get<std::string>() : std::string("-")) << std::endl;
        }
        const auto requests = standin.requests();
        for (; printed < requests.size(); ++printed) {
            std::cout << "request " << requests[printed].method << " " << requests[printed].path << std::endl;
        }
    } while (wait.next(commands));
    // Held long polls answer now, so the server's threads can end.
    if (library) {
        library->stop();
    }
    return 0;
}
