// Linked into sanitizer builds of the programs people and the milestones run that load
// GStreamer (DOREDIZ_PROGRAM_LEAK_CHECK: the app and its hosts). Their leak reports are told
// apart as the test programs' are, by name (cmake/lsan.supp), which needs two things GLib does
// not give by default:
// - the slow unwinder (fast_unwind_on_malloc=0): GLib has no frame pointers, so the fast one
//   stops every stack made through GLib at its allocator, where nothing of ours is named;
// - G_SLICE=always-malloc: GLib's own slice allocator hands out GObjects from blocks it keeps,
//   so a GObject we leak is never a leak to LeakSanitizer. GLib reads G_SLICE in its own
//   load-time constructor, before any of ours runs, so the program starts itself once more with
//   it set (same process, same arguments); a G_SLICE set by hand is kept.
// The programs it starts get its environment without G_SLICE. Walking every stack slowly
// costs time: the practice video's software renderer runs slower.
#include <limits.h>
#include <unistd.h>

#include <cstdlib>

// Twelve frames reach from the allocator through GLib to its caller. Deeper slow walks cost
// many times more in the media libraries' streaming threads: with twenty, the practice video's
// window took over 180 s to dock instead of 9.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0:malloc_context_size=12";
}

namespace {

constexpr const char* startedAgain = "DOREDIZ_SLICES_FROM_MALLOC";

void slicesFromMalloc(int, char** argv, char**) {
    if (std::getenv(startedAgain) != nullptr) {
        // GLib has read it by now; the programs this one starts get the environment it was given.
        ::unsetenv("G_SLICE");
        ::unsetenv(startedAgain);
        return;
    }
    if (std::getenv("G_SLICE") != nullptr) {
        return;
    }
    // By its own path, not /proc/self/exe, so the process keeps its name (ps, pgrep, /proc).
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0 || ::setenv("G_SLICE", "always-malloc", 0) != 0 || ::setenv(startedAgain, "1", 1) != 0) {
        return;
    }
    self[length] = '\0';
    ::execv(self, argv);
    // Not started again: the program runs on, its GObjects out of the leak reports.
}

__attribute__((section(".init_array"), used)) void (*const startWithSlicesFromMalloc)(int, char**, char**) =
    slicesFromMalloc;

}  // namespace
