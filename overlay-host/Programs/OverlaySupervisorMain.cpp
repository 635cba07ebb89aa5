// dorediz-overlay: the overlay supervisor. Started by the app without arguments; starts
// "dorediz-overlay-renderer" from its own folder, or with "--collect-only" collects crash
// records of an earlier run.

#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

#include "overlay-host/Records/CrashRecord.h"
#include "overlay-host/Records/OverlayHostPaths.h"
#include "overlay-host/Supervisor/OverlaySupervisor.h"
#include "overlay-host/Supervisor/SupervisorArguments.h"
#include "overlay-host/System/ProcessTable.h"
#include "platform/system/CommandLine.h"
#include "platform/system/Folders.h"

using namespace dorediz::overlay;

int main(int argc, char** argv) {
    // Before anything starts: asking for help must not start the overlay host.
    const dorediz::platform::CommandLine commandLine(
        "dorediz-overlay",
        "usage: dorediz-overlay [--overlay-channel=PATH] [--parent-pid=PID] [--overlay-…=VALUE …]\n"
        "       dorediz-overlay --collect-only [--after-ms=N] [--overlay-channel=PATH]\n"
        "The overlay host: runs dorediz-overlay-renderer from its own folder and starts it again\n"
        "when it ends; the --overlay-… options are handed to it.\n");
    commandLine.answerStandardOptions(argc, argv);
    // Other arguments are ignored: a launcher may add its own.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const Arguments parsed = Arguments::Parse(arguments);
    // The records, the collector's too, go beside the channel: never into a runtime folder
    // someone else could have made or planted.
    const std::string folder = ChannelDirectory(parsed.channel);
    if (const auto error = dorediz::platform::Folders::checkRuntime(folder)) {
        std::fprintf(stderr, "dorediz-overlay: %s\n",
                     dorediz::platform::Folders::runtimeRefusal(folder, error).c_str());
        return 1;
    }
    if (parsed.collectOnly) {
        return RunCrashCollector(parsed.channel, parsed.afterMs);
    }

    OverlaySupervisorSetup setup;
    setup.channel = parsed.channel;
    setup.forwarded = parsed.forwarded;
    setup.selfPath = ExecutablePath(::getpid()).value_or(argv[0]);
    const auto slash = setup.selfPath.rfind('/');
    const std::string renderer =
        (slash == std::string::npos ? std::string(".") : setup.selfPath.substr(0, slash)) +
        "/dorediz-overlay-renderer";
    if (::access(renderer.c_str(), X_OK) == 0) {
        setup.rendererPath = renderer;
    }

    OverlaySupervisor::InstallSignalForwarding();
    OverlaySupervisor supervisor(setup);
    const int status = supervisor.Run();
    if (status == 0) {
        // The collector's first scan waits until this process has gone.
        HoldCrashScansUntilExit(setup.channel);
    }
    return status;
}
