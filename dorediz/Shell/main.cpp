// dorediz [--at-login] [URL] | dorediz --quit: the app. One runs per session: a later launch
// hands its address (or, without one, a reopen, and says so) to the running app and exits at
// once, and `--quit` asks the running app to quit. `--at-login` is what the open-at-login
// autostart entry passes. Addresses are never printed.
#include <QApplication>
#include <QEventLoop>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "dorediz/Account/DoredizBackend.h"
#include "dorediz/Program/ExtraAuthorities.h"
#include "dorediz/Program/GoogleOrigin.h"
#include "dorediz/Program/InstanceDoor.h"
#include "dorediz/Program/LibraryLog.h"
#include "dorediz/Program/RecordedBackend.h"
#include "dorediz/Shell/AppDelegate.h"
#include "dorediz/Shell/DisplayLoss.h"
#include "dorediz/Shell/DoredizApp.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Program/Relaunch.h"
#include "platform/desktop/SingleInstance.h"
#include "platform/system/CommandLine.h"
#include "platform/system/Folders.h"
#include "platform/system/Log.h"

namespace {

constexpr const char* usage =
    "usage: dorediz [--at-login] [URL]\n"
    "       dorediz --quit\n"
    "The dorediz app; a later launch hands URL to the running app, --quit asks it to quit.\n"
    "DOREDIZ_EXTRA_CA names a PEM file of authorities trusted beside the system's;\n"
    "DOREDIZ_GOOGLE_ORIGIN an https origin that takes Google's API requests in Google's place.\n";

using dorediz::platform::SingleInstance;

}  // namespace

int main(int argc, char** argv) {
    // Before any library speaks: Qt's and GLib's messages go to the app's log, not the terminal.
    dorediz::program::LibraryLog::install();
    const dorediz::platform::CommandLine commandLine("dorediz", usage);
    commandLine.answerStandardOptions(argc, argv);
    const bool atLogin = dorediz::shell::AppDelegate::launchedAsLoginItem(argc, argv);
    bool quit = false;
    std::optional<std::string> url;
    std::vector<std::string> otherArguments;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--", 0) == 0) {
            otherArguments.push_back(argument);
        }
        if (argument == dorediz::shell::AppDelegate::atLoginArgument) {
            // The autostart entry's launch (read above).
        } else if (argument == "--quit") {
            quit = true;
        } else if (argument == "--gapplication-service") {
            // The session bus started the app to deliver a call; it runs as ever.
        } else if (!url && argument.rfind("--", 0) != 0) {
            url = argument;
            // A sign-in callback carries a one-time token: once copied, it must not stay
            // readable in this process's command line for its whole life.
            dorediz::platform::eraseArgument(argv[i]);
        } else {
            return commandLine.wrong();
        }
    }
    if (quit && (url || atLogin)) {
        return commandLine.wrong("--quit takes nothing else");
    }

    // The instance door, the logs and the overlay live in the runtime folder: never in one
    // someone else could have made or planted.
    if (const auto runtime = dorediz::platform::Folders::runtime();
        const std::error_code refused = dorediz::platform::Folders::ensureRuntime(runtime)) {
        std::cerr << "dorediz: " << dorediz::platform::Folders::runtimeRefusal(runtime, refused) << "\n";
        return 1;
    }
    // First, before anything slow: a later launch lives only as long as the hand-off.
    if (quit) {
        switch (SingleInstance::handOff({}, dorediz::program::InstanceDoor::quitCommand)) {
            case SingleInstance::HandOff::taken: return 0;
            case SingleInstance::HandOff::noPrimary: std::cerr << "dorediz: not running\n"; return 0;
            default: std::cerr << "dorediz: the running app did not answer\n"; return 1;
        }
    }
    const auto handedOver = [&url] {
        // Said on a terminal's launch; an address's launch comes from a browser.
        if (!url) {
            std::cout << "dorediz is already running; its window was brought forward." << std::endl;
        }
        return 0;
    };
    // A launch while the app runs only hands over: the recorded backend below is for a first
    // launch, and would start the local backend's launcher for nothing.
    if (SingleInstance::handOff({}, url.value_or(std::string())) == SingleInstance::HandOff::taken) {
        return handedOver();
    }
    // Started by the desktop (autostart, a dorediz:// link, D-Bus activation) with none of
    // scripts/run's environment: the backend it chose, the local one started or reused.
    dorediz::program::RecordedBackend::applyFromEnvironment(otherArguments, url);
    // A table named for this run that does not serve ends it, as scripts/run's check does:
    // running on against no backend at all would only fail later, request by request.
    if (const char* named = std::getenv("DOREDIZ_BACKEND"); named && *named) {
        std::string error;
        if (!dorediz::account::DoredizBackend::load(
                dorediz::account::DoredizBackend::settingsPath(), &error)) {
            std::cerr << "dorediz: the backend table " << dorediz::platform::Log::escaped(error)
                      << "\n";
            return 2;
        }
    }
    dorediz::platform::InstanceLaunch launch =
        dorediz::platform::InstanceLaunch::decide({}, url ? std::optional<std::string_view>(*url) : std::nullopt);
    if (!launch.primary) {
        if (launch.handOff == SingleInstance::HandOff::taken) {
            return handedOver();
        }
        std::cerr << "dorediz: the running app did not take the address"
                  << (launch.error.empty() ? "" : " (" + launch.error + ")") << "\n";
        return 1;
    }

    // Floating panels place their own windows, which Wayland allows no client: X11, and
    // XWayland under Wayland, unless the platform is chosen explicitly.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    if (qgetenv("QT_QPA_PLATFORM") == "xcb") {
        if (const std::optional<std::string> why = dorediz::shell::DisplayLoss::unreachable()) {
            std::cerr << "dorediz: " << *why << "; scripts/run-cues runs the cues on the camera without a display\n";
            return 1;
        }
    }
    // No widget draws with OpenGL; without this Qt makes a GL context (and loads the driver)
    // only to convert the practice call's video frames, which it converts on the CPU as well.
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    QApplication application(argc, argv);
    QApplication::setApplicationName("dorediz");
    QApplication::setDesktopFileName("com.revudizer.dorediz");
    dorediz::views::Fonts::registerAppFonts();
    if (!dorediz::program::ExtraAuthorities::trustFromEnvironment()) {
        std::cerr << "dorediz: no certificate in the file " << dorediz::program::ExtraAuthorities::environmentName
                  << " names\n";
        return 2;
    }
    if (!dorediz::program::GoogleOrigin::useFromEnvironment()) {
        std::cerr << "dorediz: " << dorediz::program::GoogleOrigin::environmentName << " is not an https origin\n";
        return 2;
    }
    {
        std::optional<dorediz::shell::DoredizApp> app;
        app.emplace(*launch.primary, dorediz::shell::DoredizApp::Launch{atLogin, std::move(url)});
        // Without a display the toolkit would end the process at once, with the last save not
        // made and no word in the log: the app ends itself first, as a quit would.
        dorediz::shell::DisplayLoss::watch([&app, &launch](const std::string& reason) {
            app->endWithoutDisplay(reason);
            app.reset();
            launch.primary.reset();
            std::fflush(nullptr);
            ::_exit(1);
        });
        QApplication::exec();
    }
    // The app's parts cancel what they still wait for as they go (the cue library's long poll,
    // a request): those waits end on a later turn of the event loop, and the loop has ended.
    // A few turns now let them end and free themselves before the application object goes.
    for (int turn = 0; turn < 10; ++turn) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    // An update's relaunch: the new version takes over once this one has let the lock go.
    launch.primary.reset();
    dorediz::program::Relaunch::execIfRequested(argc, argv);
    return 0;
}
