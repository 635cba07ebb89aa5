#pragma once

namespace dorediz::tools {

// Where a stand-in's main thread waits between the lines it prints: asleep on a pipe until a
// serving thread pokes it, a line comes on a watched descriptor, or SIGINT or SIGTERM asks it
// to end; no timer, so an idle stand-in takes no CPU. One per process (it owns those signals).
class MainWait {
  public:
    MainWait();
    ~MainWait();
    MainWait(const MainWait&) = delete;
    MainWait& operator=(const MainWait&) = delete;

    // From any thread (and from a signal handler): the main thread looks again.
    static void poke() noexcept;
    // Waits for a poke, a signal, or `fd` (when not -1) to be readable or closed. False once
    // SIGINT or SIGTERM came; then it returns at once every time.
    bool next(int fd = -1);
    bool stopped() const;
};

}  // namespace dorediz::tools
