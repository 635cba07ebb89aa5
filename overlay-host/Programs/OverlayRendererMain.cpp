// dorediz-overlay-renderer: renders the overlay page off screen in headless Chromium into
// the frame channel "overlay.frame" and feeds it the input ring's events. Started by the
// overlay supervisor; leaves phase, signal and reason fragments for it.

#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "overlay-host/Channels/OverlayFrameWriter.h"
#include "overlay-host/Channels/OverlayInputReader.h"
#include "overlay-host/Records/OverlayHostPaths.h"
#include "overlay-host/Records/SignalNotes.h"
#include "overlay-host/Renderer/ChromiumOverlayBrowser.h"
#include "overlay-host/Renderer/IdleInhibitor.h"
#include "overlay-host/Renderer/InputDoorbell.h"
#include "overlay-host/Renderer/OverlayClient.h"
#include "overlay-host/Renderer/OverlayMainLoop.h"
#include "overlay-host/Renderer/OverlayRendererSession.h"
#include "overlay-host/Renderer/RendererBreadcrumbs.h"
#include "overlay-host/Renderer/RendererCommandLine.h"
#include "overlay-host/Renderer/RendererEngineCache.h"
#include "overlay-host/Renderer/RendererLog.h"
#include "overlay-host/Renderer/RendererWatchdogs.h"
#include "platform/browser/ChromiumCommandLine.h"
#include "platform/system/CommandLine.h"
#include "platform/system/Folders.h"

using namespace dorediz;
using namespace dorediz::overlay;

// The steps run in a fixed order: folder check, breadcrumbs, signal notes, watchdogs, Chromium,
// frame channel, input ring, browser, loop. A failed step returns 1, apart from a missing input
// ring, and once the breadcrumbs exist it leaves an exit reason first. When the loop ends the
// result is 0 whatever ended it; the reason goes into the breadcrumb.
int main(int argc, char** argv) {
    const platform::CommandLine commandLine(
        "dorediz-overlay-renderer",
        "usage: dorediz-overlay-renderer [--overlay-url=URL] [--overlay-channel=PATH]\n"
        "           [--overlay-width=N] [--overlay-height=N] [--overlay-scale=S] [--overlay-fps=N]\n"
        "           [--overlay-run=NAME] [--parent-pid=PID]\n"
        "Renders the overlay page in headless Chromium into the frame channel; started by\n"
        "dorediz-overlay.\n");
    // Answered ahead of the folder check, so asking for help needs no usable runtime folder.
    commandLine.answerStandardOptions(argc, argv);
    // Other arguments are ignored, as the supervisor's are.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const RendererCommandLine options = RendererCommandLine::Parse(arguments, ::getpid());
    // Nothing is written into a runtime folder someone else could have made or planted, not
    // even a breadcrumb.
    const std::string folder = ChannelDirectory(options.channel);
    if (const auto error = platform::Folders::checkRuntime(folder)) {
        std::fprintf(stderr, "dorediz-overlay-renderer: %s\n",
                     platform::Folders::runtimeRefusal(folder, error).c_str());
        return 1;
    }
    // Chromium's crash handlers (the headless shell starts none) leave the browser's tree as
    // they start; adopted here, they stay in the app's tree, and the browser's close waits for
    // them and reaps them.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    RendererBreadcrumbs breadcrumbs(options.channel, options.run);
    breadcrumbs.NotePhase("main");
    InstallSignalNotes(options.channel, options.run);

    platform::Clock& clock = platform::Clock::system();
    RendererWatchdogs watchdogs(breadcrumbs, clock);
    // Armed before Chromium is looked for, so finding it, opening the channels and starting the
    // browser all come after the deadline has begun to run.
    watchdogs.ArmStartupDeadline();

    const auto executable = platform::ChromiumCommandLine::locate();
    if (!executable) {
        RendererLog().error(
            "dorediz Overlay: failed to find Chromium (DOREDIZ_CHROMIUM, Debian's headless shell "
            "or chromium on PATH); exiting");
        breadcrumbs.WriteExitReason("framework_load_failed");
        return 1;
    }
    breadcrumbs.NotePhase("framework_loaded");
    const IdleInhibitor activity("dorediz overlay rendering");

    const RendererEngineCache cache(platform::Folders::caches() / "com.revudizer.dorediz.overlay",
                                    ::getpid());
    cache.SweepOlderThan(std::chrono::hours(24 * 7), clock.now());
    // Each return below this line calls RemoveInstanceFolder first, and a new early return has to
    // do the same. The folder becomes Chromium's user data folder.
    const std::string instance = cache.CreateInstanceFolder();

    const std::string logPath = RendererLogPath(options.channel, options.run);
    EnsureDirectory(logPath);
    breadcrumbs.NotePhase("appkit_ready");

    EnsureDirectory(options.channel);
    OverlayFrameWriter writer(clock);
    if (!writer.Open(options.channel, options.deviceWidth(), options.deviceHeight(),
                     options.scaleMilli())) {
        // Copied into a string at once, because strerror's text may be overwritten by a later call
        // and it is used twice below. EACCES, for instance, gives the reason
        // "channel_open_failed:Permission denied".
        const std::string why = std::strerror(writer.error());
        RendererLog().error("dorediz Overlay: cannot open channel {} ({}); exiting",
                            options.channel, why);
        breadcrumbs.WriteExitReason("channel_open_failed:" + why);
        cache.RemoveInstanceFolder();
        return 1;
    }
    OverlayInputReader input(clock);
    // The ring lies beside the frame channel: "/run/d/overlay.frame" leads to
    // "/run/d/overlay.input". Failure here is not fatal; the session is still given the reader.
    if (!input.Open(ChannelDirectory(options.channel) + "/overlay.input")) {
        RendererLog().error("dorediz Overlay: input channel unavailable; overlay is render-only");
    }
    breadcrumbs.NotePhase("channel_open");

    OverlayMainLoop loop(clock);
    // Declared after the writer, the reader and the loop it is given, so it is destroyed before
    // them.
    OverlayRendererSession session(options.sessionOptions(), writer, input, loop, clock);
    watchdogs.StartStallWatchdog([&session] { return session.lastTickMs(); },
                                 [&session] { return session.exitReason(); });
    // Declared after the session, so on every way out the watchdog stops before it goes.
    struct StallWatchdogStop {
        RendererWatchdogs& watchdogs;
        ~StallWatchdogStop() { watchdogs.StopStallWatchdog(); }
    } stallWatchdogStop{watchdogs};

    const std::string defaultPage =
        (platform::Folders::resources() / "overlay" / "default_overlay.html").string();
    OverlayClient client(options, writer, session, breadcrumbs, defaultPage);
    // The client needs the session to be built and the session needs the client to find its page,
    // so this second link is set once both exist. The callback refers to client, which is
    // destroyed before session, so it must not be called once main unwinds.
    session.SetPageResolver([&client] { return client.ResolvePageURL(); });

    ChromiumOverlaySetup setup;
    setup.options = options;
    setup.executable = *executable;
    setup.userDataDir = instance;
    setup.logPath = logPath;
    setup.defaultPage = defaultPage;
    ChromiumOverlayBrowser browser(setup, loop, session, client, breadcrumbs, clock);
    if (!browser.Initialize()) {
        RendererLog().error("dorediz Overlay: Chromium failed to start ({}); exiting",
                            browser.error());
        breadcrumbs.WriteExitReason("cef_init_failed");
        cache.RemoveInstanceFolder();
        return 1;
    }
    breadcrumbs.NotePhase("cef_initialized");
    InstallSignalNotes(options.channel, options.run);

    breadcrumbs.NotePhase("context_initialized");
    if (!browser.CreateBrowser()) {
        RendererLog().error("dorediz Overlay: no overlay page ({}); exiting", browser.error());
        // The same reason as for a failed Initialize; the log line tells the two apart. Here the
        // browser has already started, so it is shut down before its folder is removed.
        breadcrumbs.WriteExitReason("cef_init_failed");
        browser.Shutdown();
        cache.RemoveInstanceFolder();
        return 1;
    }
    session.StartTicks();
    auto doorbell = WatchInputDoorbell(options.channel, session, loop, clock);

    loop.Run();

    // The doorbell stops and the session lets go of the browser ahead of Shutdown, so neither
    // still works on a browser that is closing.
    doorbell->Stop();
    session.SetBrowser(nullptr);
    breadcrumbs.NotePhase("shutdown");
    // Written before Shutdown, so the reason is on record even if closing the browser hangs or
    // crashes.
    breadcrumbs.WriteExitReason(session.exitReason());
    breadcrumbs.shuttingDown = true;
    browser.Shutdown();
    // Comes after Shutdown, since Chromium uses this folder for as long as it runs.
    cache.RemoveInstanceFolder();
    return 0;
}
