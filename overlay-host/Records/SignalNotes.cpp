/*
 * Records why the process is dying from inside a fatal-signal handler. InstallSignalNotes gathers
 * everything slow or allocating into static buffers, warms up the unwinder, registers
 * onFatalSignal for nine signals and last lets the channel mappings put their own SIGBUS handling
 * in front. On a signal, onFatalSignal writes the name fragment, adds a crash record for faults
 * through writeCrashRecord, and raises the signal again so that it ends the process. Code reached
 * from the handler must keep to static buffers, the stack and raw system calls: heap or stdio use
 * there could deadlock on a lock the interrupted code holds.
 */
#include "overlay-host/Records/SignalNotes.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "DoredizCore/Channels/ChannelFile.h"
#include "overlay-host/Records/CrashRecord.h"
#include "overlay-host/Records/OverlayHostPaths.h"
#include "overlay-host/Records/SignalNames.h"

// The kernel's flag for a handler with its own return trampoline; the C library sets it and
// reports the trampoline back, but its headers do not name it.
#ifndef SA_RESTORER
#define SA_RESTORER 0x04000000
#endif

namespace dorediz::overlay {

namespace {

// Filled before any handler runs; the handler only reads them.
char signalPath[1024];
char crashPath[1024];
char processName[64];
char parentName[64];
char osRelease[64];
// Compared with getppid() at crash time: a different value means the parent has ended and the
// process was given a new one.
pid_t parentAtStart = 0;
std::uintptr_t trampoline = 0;
long long startMonotonicMs = 0;

long long monotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The nine signals that leave a "signal" fragment.
const char* signalName(int signal) {
    switch (signal) {
        case SIGHUP:
        case SIGINT:
        case SIGILL:
        case SIGTRAP:
        case SIGABRT:
        case SIGFPE:
        case SIGBUS:
        case SIGSEGV:
        case SIGTERM:
            return KnownSignalName(signal);
        default:
            return nullptr;
    }
}

// The general SI_ codes are tested first because they apply to any signal. The rest need the
// signal too, as the numbers overlap: SEGV_MAPERR and BUS_ADRALN are both 1. On nullptr the caller
// writes the number instead.
const char* codeName(int signal, int code) {
    if (code == SI_USER)
        return "SI_USER";
    if (code == SI_TKILL)
        return "SI_TKILL";
    if (code == SI_QUEUE)
        return "SI_QUEUE";
    switch (signal) {
        case SIGSEGV:
            if (code == SEGV_MAPERR)
                return "SEGV_MAPERR";
            if (code == SEGV_ACCERR)
                return "SEGV_ACCERR";
            break;
        case SIGBUS:
            if (code == BUS_ADRALN)
                return "BUS_ADRALN";
            if (code == BUS_ADRERR)
                return "BUS_ADRERR";
            if (code == BUS_OBJERR)
                return "BUS_OBJERR";
            break;
        case SIGILL:
            if (code == ILL_ILLOPC)
                return "ILL_ILLOPC";
            if (code == ILL_PRVOPC)
                return "ILL_PRVOPC";
            break;
        case SIGFPE:
            if (code == FPE_INTDIV)
                return "FPE_INTDIV";
            if (code == FPE_FLTDIV)
                return "FPE_FLTDIV";
            break;
        default:
            break;
    }
    return nullptr;
}

bool hasFaultAddress(int signal) {
    return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE;
}

// A line buffer for the handler: no allocation, no stdio.
struct Line {
    char text[256];
    std::size_t size = 0;

    void add(const char* value) {
        // The last byte stays unused, so at most 255 are kept and the rest of a long value is
        // dropped; a null value adds nothing.
        while (value && *value && size < sizeof text - 1) {
            text[size++] = *value++;
        }
    }
    void addDecimal(long long value) {
        char digits[24];
        int count = 0;
        const bool negative = value < 0;
        // Negating as unsigned also covers the smallest long long, whose positive value does not
        // fit the signed type. -6 is stored as the digit 6 and gets its sign below.
        unsigned long long magnitude =
            negative ? 0ULL - static_cast<unsigned long long>(value) : value;
        do {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (negative) {
            add("-");
        }
        while (count > 0 && size < sizeof text - 1) {
            text[size++] = digits[--count];
        }
    }
    void addHex(unsigned long long value) {
        add("0x");
        char digits[16];
        int count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value % 16];
            value /= 16;
        } while (value != 0);
        while (count > 0 && size < sizeof text - 1) {
            text[size++] = digits[--count];
        }
    }
    void flush(int fd) {
        add("\n");
        // One write per line, so a record cut short by a second fault keeps the lines before it.
        [[maybe_unused]] auto ignored = ::write(fd, text, size);
        size = 0;
    }
};

void writeCrashRecord(int signal, const siginfo_t* info) {
    const int fd = ::open(crashPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    Line line;
    line.add(crashRecordMagic);
    line.flush(fd);
    line.add("signal ");
    line.add(signalName(signal));
    line.flush(fd);
    if (info) {
        line.add("code ");
        if (const char* name = codeName(signal, info->si_code)) {
            line.add(name);
        } else {
            line.addDecimal(info->si_code);
        }
        line.flush(fd);
        if (hasFaultAddress(signal)) {
            line.add("address ");
            line.addHex(reinterpret_cast<unsigned long long>(info->si_addr));
            line.flush(fd);
        }
    }
    line.add("pid ");
    line.addDecimal(::getpid());
    line.flush(fd);
    const pid_t parent = ::getppid();
    line.add("parent_pid ");
    line.addDecimal(parent);
    line.flush(fd);
    line.add("parent ");
    line.add(parent != parentAtStart ? "exited" : parentName);
    line.flush(fd);
    line.add("proc ");
    line.add(processName);
    line.flush(fd);
    char thread[17] = {};
    ::prctl(PR_GET_NAME, thread, 0, 0, 0);
    line.add("queue ");
    line.add(thread);
    line.flush(fd);
    line.add("os_build ");
    line.add(osRelease);
    line.flush(fd);
    line.add("version ");
    line.add(DOREDIZ_OVERLAY_VERSION);
    line.flush(fd);
    line.add("uptime_ms ");
    line.addDecimal(monotonicMs() - startMonotonicMs);
    line.flush(fd);
    // The handler's own frames end at the signal trampoline (the restorer the C library
    // registered with the handler); what follows it is the code that faulted.
    void* frames[32];
    const int count = ::backtrace(frames, 32);
    // Frame 0 is this function itself and is skipped even when no trampoline is found. With the
    // trampoline at index 3, first becomes 4, and of 10 frames the last 6 are printed.
    int first = count > 0 ? 1 : 0;
    for (int i = 0; i < count; ++i) {
        const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
        if (trampoline != 0 && address >= trampoline && address < trampoline + 16) {
            first = i + 1;
            line.add("via_signal_handler 1");
            line.flush(fd);
            break;
        }
    }
    line.add("frames");
    line.flush(fd);
    if (count > first) {
        ::backtrace_symbols_fd(frames + first, count - first, fd);
    }
    ::close(fd);
}

void onFatalSignal(int signal, siginfo_t* info, void*) {
    const int savedErrno = errno;
    // The short fragment goes first: should writing the record fault with the same signal, the
    // default action ends the process with the name already on disk.
    if (signalPath[0] != '\0') {
        const int fd =
            ::open(signalPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            if (const char* name = signalName(signal)) {
                [[maybe_unused]] auto ignored = ::write(fd, name, std::strlen(name));
            }
            ::close(fd);
        }
    }
    // These three ask the process to end and are no fault, so they leave only the name.
    if (crashPath[0] != '\0' && signal != SIGTERM && signal != SIGHUP && signal != SIGINT) {
        writeCrashRecord(signal, info);
    }
    errno = savedErrno;
    // The handler was reset on delivery: the signal now takes its default action.
    ::raise(signal);
}

// Cuts the value to what fits with its terminator: a 70-byte name leaves 63 bytes in a 64-byte
// buffer.
void copyInto(char* target, std::size_t capacity, const std::string& value) {
    const std::size_t length = std::min(value.size(), capacity - 1);
    std::memcpy(target, value.data(), length);
    target[length] = '\0';
}

// Uses stdio and strings, so it is called at install time only. The file's text ends in a line
// feed, which is trimmed; a process that is gone gives "unknown".
std::string commOf(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
    std::FILE* file = std::fopen(path, "re");
    if (!file) {
        return "unknown";
    }
    char name[64] = {};
    const bool read = std::fgets(name, sizeof name, file) != nullptr;
    std::fclose(file);
    std::string text = read ? name : "unknown";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text.empty() ? "unknown" : text;
}

}  // namespace

void InstallSignalNotes(std::string_view channel, std::string_view run) {
    if (channel.empty() || run.empty()) {
        return;
    }
    copyInto(signalPath, sizeof signalPath, RunFragmentPath(channel, run, "signal"));
    copyInto(crashPath, sizeof crashPath, RunFragmentPath(channel, run, "crash"));
    // The handler opens files but creates no folders, so the folder has to exist by now. Both
    // fragments share it, so one call serves the two.
    EnsureDirectoryFor(signalPath);
    // Set by the first install only, so uptime_ms keeps counting across re-installs.
    if (startMonotonicMs == 0) {
        startMonotonicMs = monotonicMs();
    }
    parentAtStart = ::getppid();
    copyInto(processName, sizeof processName, commOf(::getpid()));
    // Read now, since a parent that has exited no longer has a /proc entry to name it.
    copyInto(parentName, sizeof parentName, commOf(parentAtStart));
    utsname system{};
    copyInto(osRelease, sizeof osRelease, ::uname(&system) == 0 ? system.release : "unknown");
    // The first backtrace() loads the unwinder; a handler must not be the first caller.
    void* warm[2];
    ::backtrace(warm, 2);

    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND restores the default action on entry and SA_NODEFER leaves the signal
    // unblocked, so the raise() in the handler takes effect at once. Without the reset it would
    // enter the handler again, without end.
    action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_NODEFER;
    for (int signal :
         {SIGSEGV, SIGBUS, SIGILL, SIGABRT, SIGTRAP, SIGFPE, SIGTERM, SIGHUP, SIGINT}) {
        ::sigaction(signal, &action, nullptr);
    }
    // Reads one registration back to learn the restorer; one is enough, as all nine were
    // registered alike. If the flag is missing, the trampoline stays unknown and the backtrace
    // starts after frame 0.
    struct sigaction installed {};
    if (::sigaction(SIGSEGV, nullptr, &installed) == 0 && (installed.sa_flags & SA_RESTORER) != 0) {
        trampoline = reinterpret_cast<std::uintptr_t>(installed.sa_restorer);
    }
    // A fault on a truncated channel file is no crash: the mappings' handler goes first and
    // passes every other SIGBUS on to the one above.
    core::channel::guardMappingsAgainstTruncation();
}

}  // namespace dorediz::overlay
