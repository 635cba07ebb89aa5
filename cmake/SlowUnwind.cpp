// Linked into sanitizer builds of the programs that load GStreamer. GStreamer grows GLib's
// quark table, and GLib leaves each old table behind on purpose. GLib has no frame pointers,
// so only the slow unwinder walks such a leak's stack through GLib to the frames that let
// cmake/lsan.supp name GLib's table alone; ASAN_OPTIONS set by hand still wins.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
