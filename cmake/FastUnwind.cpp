// Linked into sanitizer builds of the programs that load GStreamer and keep the fast unwinder
// (DOREDIZ_FAST_UNWIND: the app and the hosts people and milestones run). GLib has no frame
// pointers, so the fast unwinder stops every stack allocated through GLib at its allocator:
// such a leak names nothing of ours either way. GLib's own quark tables, left behind on
// purpose when GStreamer grows them, are such leaks. The test programs walk those stacks
// slowly and still see leaks made through GLib.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:g_malloc\n";
}
