// A stand-in for the overlay renderer: speaks the frame and input channels with the
// overlay host's own endpoints and leaves the breadcrumbs the real renderer leaves, with a
// fake page instead of a browser. Its file name is set by the tests ("dorediz-overlay-
// renderer" beside a copy of the supervisor).
//
//   --overlay-channel=PATH --overlay-run=RUN --parent-pid=PID --overlay-width=W
//   --overlay-height=H  as the real renderer
//   --overlay-fake-mode=MODE  paint (default) | segv | sigbus | noreason | fail | silent |
//                             nophase
//                             | phaseonly
//   --overlay-fake-frames=N   pattern frames painted at 30 fps, then the page idles (30)
//   --overlay-fake-rect=W     side of the pattern's moving square (32)
//   --overlay-fake-exit=N     the exit status of mode "fail" (3)
// (the options begin with "--overlay-" so that a supervisor forwards them)
//
// Pattern frames are DoredizCore's test pattern (frame i has sequence word 2 × (i + 1)).
// Every input event the page receives is appended as one line to "fake-input.log" in the
// channel folder. Prints "ready PID" once the channel is open.

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "DoredizCore/tests/helpers/ChannelPattern.h"
#include "overlay-host/Channels/OverlayFrameWriter.h"
#include "overlay-host/Channels/OverlayInputReader.h"
#include "overlay-host/Records/OverlayHostPaths.h"
#include "overlay-host/Records/SignalNotes.h"
#include "overlay-host/Records/SmallFile.h"
#include "overlay-host/Renderer/InputDoorbell.h"
#include "overlay-host/Renderer/OverlayMainLoop.h"
#include "overlay-host/Renderer/OverlayRendererSession.h"

using namespace dorediz::overlay;

namespace {

std::string channel;
std::string run;

void NotePhase(const char* phase) {
    WriteSmallFile(RunFragmentPath(channel, run, "phase"), phase);
}

// Opaque to the optimiser, so the faulting store stays a plain store.
// A small non-null address: never mapped, and not a null store the sanitiser would stop.
volatile int* volatile crashTarget = reinterpret_cast<volatile int*>(16);

// Exported and kept out of line so that the crash record names it.
extern "C" __attribute__((noinline, visibility("default"))) void DoredizFakeRendererCrashHere() {
    *crashTarget = 1;
}

// A bus error that is no channel's: a page of a mapped scratch file past its truncated end.
extern "C" __attribute__((noinline, visibility("default"))) void DoredizFakeRendererBusErrorHere(
    const char* folder) {
    const std::string path = std::string(folder) + "/fake-bus-error";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, 4096) != 0) {
        std::abort();
    }
    void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (page == MAP_FAILED || ::ftruncate(fd, 0) != 0) {
        std::abort();
    }
    *static_cast<volatile int*>(page) = 1;
}

class FakePage final : public OverlayBrowser {
  public:
    FakePage(OverlayMainLoop& loop, OverlayFrameWriter& writer, int frames, int rect)
        : loop_(loop),
          writer_(writer),
          frames_(frames),
          pattern_{writer.width(), writer.height(), rect, rect},
          inputLog_(ChannelDirectory(channel) + "/fake-input.log", std::ios::app) {}

    std::function<void()> afterFirstFrame;

    void Start() {
        loop_.Post([this] { paint(); });
    }

    void NotifyScreenInfoChanged() override { line("screen"); }
    void WasResized() override { line("resized"); }
    void Invalidate() override {}
    void CloseBrowser(bool) override { loop_.Quit(); }
    void Reload() override { line("reload"); }
    void LoadURL(const std::string& url) override { line("load " + url); }
    void ExecuteJavaScript(const std::string& code) override { line("js " + code); }
    void SendMouseMoveEvent(const OverlayMouseEvent& e, bool leave) override {
        line(std::string(leave ? "leave " : "move ") + coordinates(e));
    }
    void SendMouseClickEvent(const OverlayMouseEvent& e, OverlayMouseButton button, bool up,
                             int clicks) override {
        line(std::string(up ? "up " : "down ") + coordinates(e) + " button " +
             std::to_string(static_cast<int>(button)) + " clicks " + std::to_string(clicks));
    }
    void SendMouseWheelEvent(const OverlayMouseEvent& e, int dx, int dy) override {
        line("wheel " + coordinates(e) + " " + std::to_string(dx) + " " + std::to_string(dy));
    }

  private:
    static std::string coordinates(const OverlayMouseEvent& e) {
        return std::to_string(e.x) + " " + std::to_string(e.y) + " mods " +
               std::to_string(e.modifiers);
    }
    void line(const std::string& text) { inputLog_ << text << std::endl; }
    void paint() {
        if (painted_ >= frames_) {
            return;
        }
        dorediz::core::OverlayPixelRect changed{0, 0, 0, 0};
        if (painted_ == 0) {
            pattern_.fill(0, pixels_);
        } else {
            changed = pattern_.advance(static_cast<std::uint64_t>(painted_), pixels_);
        }
        writer_.Publish(
            pixels_.data(), static_cast<std::size_t>(pattern_.width) * 4,
            {static_cast<std::int32_t>(changed.x), static_cast<std::int32_t>(changed.y),
             static_cast<std::int32_t>(changed.width), static_cast<std::int32_t>(changed.height)});
        if (++painted_ == 1) {
            NotePhase("first_frame");
            if (afterFirstFrame) {
                afterFirstFrame();
            }
        }
        loop_.PostDelayed(std::chrono::milliseconds(33), [this] { paint(); });
    }

    OverlayMainLoop& loop_;
    OverlayFrameWriter& writer_;
    int frames_;
    int painted_ = 0;
    dorediz::core::testing::ChannelPattern pattern_;
    std::vector<std::uint8_t> pixels_;
    std::ofstream inputLog_;
};

std::string option(int argc, char** argv, const std::string& name, std::string fallback = "") {
    std::string value = std::move(fallback);
    const std::string prefix = name + "=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) {
            value = argv[i] + prefix.size();  // a later occurrence wins
        }
    }
    return value;
}

[[noreturn]] void idleForever() {
    for (;;) {
        ::pause();
    }
}

}  // namespace

int main(int argc, char** argv) {
    OverlayRendererOptions options;
    channel = option(argc, argv, "--overlay-channel", DefaultChannelPath());
    run = option(argc, argv, "--overlay-run", std::to_string(::getpid()));
    options.channel = channel;
    options.width = std::atoi(option(argc, argv, "--overlay-width", "320").c_str());
    options.height = std::atoi(option(argc, argv, "--overlay-height", "180").c_str());
    options.parentPid = std::atoi(option(argc, argv, "--parent-pid", "0").c_str());
    const std::string mode = option(argc, argv, "--overlay-fake-mode", "paint");
    const int frames = std::atoi(option(argc, argv, "--overlay-fake-frames", "30").c_str());
    const int rect = std::atoi(option(argc, argv, "--overlay-fake-rect", "32").c_str());
    const int failStatus = std::atoi(option(argc, argv, "--overlay-fake-exit", "3").c_str());

    if (mode == "nophase") {
        idleForever();
    }
    NotePhase("main");
    InstallSignalNotes(channel, run);
    if (mode == "fail") {
        return failStatus;
    }
    if (mode == "phaseonly") {
        idleForever();
    }

    OverlayFrameWriter writer;
    EnsureDirectory(channel);
    if (!writer.Open(channel, options.width, options.height, 1000)) {
        WriteSmallFile(RunFragmentPath(channel, run, "reason"),
                       std::string("channel_open_failed:") + std::strerror(writer.error()));
        return 1;
    }
    OverlayInputReader input;
    input.Open(ChannelDirectory(channel) + "/overlay.input");
    NotePhase("channel_open");
    std::printf("ready %d\n", static_cast<int>(::getpid()));
    std::fflush(stdout);
    if (mode == "silent") {
        idleForever();
    }
    if (mode == "noreason") {
        return 0;
    }

    OverlayMainLoop loop;
    OverlayRendererSession session(options, writer, input, loop);
    FakePage page(loop, writer, frames, rect);
    if (mode == "segv") {
        page.afterFirstFrame = [] { DoredizFakeRendererCrashHere(); };
    }
    const std::string folder = ChannelDirectory(channel);
    if (mode == "sigbus") {
        page.afterFirstFrame = [&folder] { DoredizFakeRendererBusErrorHere(folder.c_str()); };
    }
    session.SetBrowser(&page);
    NotePhase("browser_created");
    session.StartTicks();
    auto doorbell = WatchInputDoorbell(channel, session, loop);
    page.Start();
    loop.Run();
    doorbell->Stop();
    session.SetBrowser(nullptr);
    NotePhase("shutdown");
    WriteSmallFile(RunFragmentPath(channel, run, "reason"), session.exitReason());
    return 0;
}
