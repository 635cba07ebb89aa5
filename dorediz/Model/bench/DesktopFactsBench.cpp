// The guide's half-second reads: the window list with 60 windows (goal under 3 ms; run it with
// DOREDIZ_SERVICES="xvfb wm" scripts/with-services), one camera-use scan over 2,000 processes
// (goal under 20 ms, on the scanner's queue) and an ask of the snapshot (goal under 10 µs).

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <xcb/xcb.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "dorediz/Model/CameraUse.h"
#include "dorediz/Model/ListedWindow.h"
#include "platform/system/Clock.h"

namespace {

using namespace dorediz;
namespace fs = std::filesystem;

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

void onScreenWith60Windows(benchmark::State& state) {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        state.SkipWithError("needs an X display");
        xcb_disconnect(c);
        return;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_atom_t pidAtom = atom(c, "_NET_WM_PID");
    const std::uint32_t pid = std::uint32_t(::getpid());
    for (int i = 0; i < 60; ++i) {
        const xcb_window_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, std::int16_t(10 * i),
                          std::int16_t(5 * i), 300, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, 0, nullptr);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, pidAtom, XCB_ATOM_CARDINAL, 32, 1, &pid);
        xcb_map_window(c, w);
    }
    xcb_flush(c);
    // Until the manager (if any) has taken them all.
    std::size_t listed = 0;
    for (int tries = 0; tries < 500 && listed < 60; ++tries) {
        listed = model::ListedWindow::onScreen().size();
        ::usleep(10000);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(model::ListedWindow::onScreen());
    }
    state.counters["windows"] = double(model::ListedWindow::onScreen().size());
    xcb_disconnect(c);
}
BENCHMARK(onScreenWith60Windows)->Unit(benchmark::kMillisecond);

// A /proc of 2,000 processes with 12 descriptors each; one of them holds the second camera.
struct FakeProc {
    // On tmpfs, as /proc is in memory too.
    fs::path root = fs::path("/dev/shm") / ("dorediz-bench-proc-" + std::to_string(::getpid()));
    FakeProc() {
        for (int pid = 1000; pid < 3000; ++pid) {
            const fs::path fd = root / std::to_string(pid) / "fd";
            fs::create_directories(fd);
            for (int n = 0; n < 12; ++n) {
                const char* target = n % 3 == 0 ? "/dev/urandom" : n % 3 == 1 ? "/tmp" : "/etc/hostname";
                fs::create_symlink(target, fd / std::to_string(n));
            }
            if (pid == 2500) {
                fs::create_symlink("/dev/zero", fd / "12");
            }
        }
        fs::create_directories(root / "self");
    }
    ~FakeProc() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

void cameraUseScanOf2000Processes(benchmark::State& state) {
    static FakeProc proc;
    const std::vector<model::CameraDevice> devices{
        {"usb-first", "First", "/dev/null", false},
        {"usb-second", "Second", "/dev/zero", false},
        {"pipewire:cam", "Webcam", {}, true},
    };
    std::size_t held = 0;
    for (auto _ : state) {
        held = model::CameraUse::busy(devices, proc.root, std::int32_t(::getpid())).size();
    }
    state.counters["held"] = double(held);
}
BENCHMARK(cameraUseScanOf2000Processes)->Unit(benchmark::kMillisecond);

void heldFromTheSnapshot(benchmark::State& state) {
    model::CameraUseScanner scanner([] { return std::set<std::string>{"usb-second"}; },
                                    platform::Clock::system());
    for (auto _ : state) {
        benchmark::DoNotOptimize(scanner.held());
    }
}
BENCHMARK(heldFromTheSnapshot)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The same scan over this machine's own /proc, for scale.
void cameraUseScanOfThisMachine(benchmark::State& state) {
    const std::vector<model::CameraDevice> devices{{"usb-first", "First", "/dev/null", false}};
    for (auto _ : state) {
        benchmark::DoNotOptimize(model::CameraUse::busy(devices, "/proc", std::int32_t(::getpid())));
    }
    std::size_t processes = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        processes += std::isdigit(static_cast<unsigned char>(entry.path().filename().string()[0]));
    }
    state.counters["processes"] = double(processes);
}
BENCHMARK(cameraUseScanOfThisMachine)->Unit(benchmark::kMillisecond);

}  // namespace
