#include "dorediz/Telemetry/CrashRecorder.h"

#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstring>
#include <mutex>

#include "dorediz/Telemetry/AnalyticsClient.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/Log.h"

namespace dorediz::Telemetry {

namespace fs = std::filesystem;

namespace {

constexpr int crashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr std::size_t maxCrashFileBytes = 4 * 1024 * 1024;
constexpr int maxFrames = 64;

// Everything the handler touches is prepared here before any crash: no allocation after.
char folderPath[2048];
char moduleLines[64 * 1024];
std::size_t moduleLinesSize = 0;
char alternateStack[64 * 1024];
volatile std::sig_atomic_t handling = 0;

struct Writer {
    int fd;
    void text(const char* s, std::size_t n) {
        while (n > 0) {
            const ssize_t written = ::write(fd, s, n);
            if (written <= 0) {
                return;
            }
            s += written;
            n -= static_cast<std::size_t>(written);
        }
    }
    void text(const char* s) { text(s, std::strlen(s)); }
    void hex(std::uintptr_t value) {
        char buffer[2 + 16];
        char* end = buffer + sizeof buffer;
        char* at = end;
        do {
            *--at = "0123456789abcdef"[value & 0xf];
            value >>= 4;
        } while (value != 0);
        *--at = 'x';
        *--at = '0';
        text(at, static_cast<std::size_t>(end - at));
    }
    void number(long value) {
        char buffer[24];
        char* end = buffer + sizeof buffer;
        char* at = end;
        const bool negative = value < 0;
        unsigned long magnitude = negative ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
        do {
            *--at = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (negative) {
            *--at = '-';
        }
        text(at, static_cast<std::size_t>(end - at));
    }
};

// The name's end in `buffer`: folder + "/" + prefix + pid + suffix.
void crashPath(char* buffer, std::size_t size, const char* prefix, pid_t pid, const char* suffix) {
    std::size_t at = 0;
    auto put = [&](const char* s) {
        while (*s != '\0' && at + 1 < size) {
            buffer[at++] = *s++;
        }
    };
    put(folderPath);
    put("/");
    put(prefix);
    char digits[16];
    int n = 0;
    unsigned long value = static_cast<unsigned long>(pid);
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && n < 16);
    while (n > 0 && at + 1 < size) {
        buffer[at++] = digits[--n];
    }
    put(suffix);
    buffer[at] = '\0';
}

const char* signalName(int signal) {
    switch (signal) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
        case SIGTRAP: return "SIGTRAP";
        default: return "SIGNAL";
    }
}

void onCrash(int signal, siginfo_t* info, void* context) {
    if (handling == 0) {
        handling = 1;
        const pid_t pid = ::getpid();
        char temporary[2200];
        char final[2200];
        crashPath(temporary, sizeof temporary, ".crash-", pid, ".tmp");
        crashPath(final, sizeof final, "crash-", pid, ".crash");
        const int fd = ::open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            Writer out{fd};
            out.text("dorediz-crash 1\nsignal ");
            out.number(signal);
            out.text("\nname ");
            out.text(signalName(signal));
            out.text("\naddress ");
            out.hex(reinterpret_cast<std::uintptr_t>(info != nullptr ? info->si_addr : nullptr));
            out.text("\n");
#if defined(__x86_64__)
            if (context != nullptr) {
                const auto* machine = static_cast<const ucontext_t*>(context);
                out.text("frame ");
                out.hex(static_cast<std::uintptr_t>(machine->uc_mcontext.gregs[REG_RIP]));
                out.text("\n");
            }
#else
            (void)context;
#endif
            void* frames[maxFrames];
            const int count = ::backtrace(frames, maxFrames);
            for (int i = 0; i < count; ++i) {
                out.text("frame ");
                out.hex(reinterpret_cast<std::uintptr_t>(frames[i]));
                out.text("\n");
            }
            out.text(moduleLines, moduleLinesSize);
            out.text("maps\n");
            const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
            if (maps >= 0) {
                char buffer[4096];
                ssize_t got = 0;
                while ((got = ::read(maps, buffer, sizeof buffer)) > 0) {
                    out.text(buffer, static_cast<std::size_t>(got));
                }
                ::close(maps);
            }
            ::fsync(fd);
            ::close(fd);
            ::rename(temporary, final);
        }
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
}

void appendModule(std::string& lines, const char* path, std::uintptr_t base, const std::string& buildId) {
    lines += "module ";
    char digits[32];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, base, 16);
    (void)error;
    lines += "0x";
    lines.append(digits, end);
    lines += " ";
    lines += buildId.empty() ? "-" : buildId;
    lines += " ";
    lines += path;
    lines += "\n";
}

int collectModule(dl_phdr_info* info, std::size_t, void* data) {
    auto& lines = *static_cast<std::string*>(data);
    std::string buildId;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_NOTE) {
            continue;
        }
        const auto* at = reinterpret_cast<const unsigned char*>(info->dlpi_addr + header.p_vaddr);
        const auto* end = at + header.p_memsz;
        while (at + sizeof(ElfW(Nhdr)) <= end) {
            const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
            const unsigned char* name = at + sizeof(ElfW(Nhdr));
            const unsigned char* desc = name + ((note->n_namesz + 3) & ~3u);
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0 &&
                desc + note->n_descsz <= end) {
                for (std::uint32_t b = 0; b < note->n_descsz; ++b) {
                    buildId += "0123456789abcdef"[desc[b] >> 4];
                    buildId += "0123456789abcdef"[desc[b] & 0xf];
                }
                break;
            }
            at = desc + ((note->n_descsz + 3) & ~3u);
        }
    }
    const char* path = info->dlpi_name != nullptr && info->dlpi_name[0] != '\0' ? info->dlpi_name : nullptr;
    char executable[2048];
    if (path == nullptr) {
        const ssize_t n = ::readlink("/proc/self/exe", executable, sizeof executable - 1);
        executable[n > 0 ? n : 0] = '\0';
        path = executable;
    }
    appendModule(lines, path, info->dlpi_addr, buildId);
    return 0;
}

std::optional<std::uintptr_t> hexValue(std::string_view text) {
    if (text.starts_with("0x")) {
        text.remove_prefix(2);
    }
    std::uintptr_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end == text.data()) {
        return std::nullopt;
    }
    return value;
}

struct Mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    std::string path;
};

}  // namespace

void CrashRecorder::install(const fs::path& queueFolder) {
    static std::once_flag once;
    const std::string folder = queueFolder.string();
    if (folder.size() >= sizeof folderPath) {
        return;
    }
    std::memcpy(folderPath, folder.c_str(), folder.size() + 1);
    std::call_once(once, [] {
        std::string lines;
        dl_iterate_phdr(collectModule, &lines);
        lines.resize(std::min(lines.size(), sizeof moduleLines));
        std::memcpy(moduleLines, lines.data(), lines.size());
        moduleLinesSize = lines.size();
        // The first call loads the unwinder; in the handler it must not allocate.
        void* warm[4];
        ::backtrace(warm, 4);

        stack_t stack {};
        stack.ss_sp = alternateStack;
        stack.ss_size = sizeof alternateStack;
        ::sigaltstack(&stack, nullptr);
        struct sigaction action {};
        action.sa_sigaction = onCrash;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (const int signal : crashSignals) {
            ::sigaction(signal, &action, nullptr);
        }
    });
}

bool CrashRecorder::isInApp(std::string_view modulePath, const std::vector<std::string>& inAppModules) {
    const auto slash = modulePath.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? modulePath : modulePath.substr(slash + 1);
    for (const std::string& module : inAppModules) {
        if (name == module || (name.starts_with(module) && name.size() > module.size() && name[module.size()] == '-')) {
            return true;
        }
        const std::string library = "lib" + module + ".so";
        if (name.starts_with(library)) {
            return true;
        }
    }
    return false;
}

nlohmann::json CrashRecorder::parse(std::string_view text, const std::vector<std::string>& inAppModules) {
    if (!text.starts_with("dorediz-crash 1\n")) {
        return nullptr;
    }
    std::string name = "crash";
    std::int64_t signal = 0;
    std::string address;
    std::vector<std::uintptr_t> frames;
    nlohmann::json modules = nlohmann::json::array();
    std::vector<Mapping> mappings;
    bool inMaps = false;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (inMaps) {
            // start-end perms offset dev inode path
            const auto dash = line.find('-');
            const auto space = line.find(' ');
            if (dash == std::string_view::npos || space == std::string_view::npos || dash > space) {
                continue;
            }
            Mapping mapping;
            const auto start = hexValue(line.substr(0, dash));
            const auto stop = hexValue(line.substr(dash + 1, space - dash - 1));
            if (!start || !stop) {
                continue;
            }
            mapping.start = *start;
            mapping.end = *stop;
            if (const auto path = line.find('/'); path != std::string_view::npos) {
                mapping.path = std::string(line.substr(path));
            }
            mappings.push_back(std::move(mapping));
        } else if (line == "maps") {
            inMaps = true;
        } else if (line.starts_with("signal ")) {
            std::from_chars(line.data() + 7, line.data() + line.size(), signal);
        } else if (line.starts_with("name ")) {
            name = std::string(line.substr(5));
        } else if (line.starts_with("address ")) {
            address = std::string(line.substr(8));
        } else if (line.starts_with("frame ")) {
            if (const auto value = hexValue(line.substr(6)); value && frames.size() < 256) {
                frames.push_back(*value);
            }
        } else if (line.starts_with("module ")) {
            const std::string_view rest = line.substr(7);
            const auto first = rest.find(' ');
            const auto second = first == std::string_view::npos ? first : rest.find(' ', first + 1);
            if (second != std::string_view::npos) {
                const std::string_view id = rest.substr(first + 1, second - first - 1);
                modules.push_back({{"base", std::string(rest.substr(0, first))},
                                   {"build_id", id == "-" ? std::string() : std::string(id)},
                                   {"path", std::string(rest.substr(second + 1))}});
            }
        }
    }
    std::sort(mappings.begin(), mappings.end(), [](const Mapping& a, const Mapping& b) { return a.start < b.start; });
    nlohmann::json frameList = nlohmann::json::array();
    for (const std::uintptr_t frame : frames) {
        nlohmann::json entry{{"address", fmt::format("0x{:x}", frame)}, {"in_app", false}};
        auto found = std::upper_bound(mappings.begin(), mappings.end(), frame,
                                      [](std::uintptr_t value, const Mapping& m) { return value < m.start; });
        if (found != mappings.begin() && frame < std::prev(found)->end && !std::prev(found)->path.empty()) {
            const Mapping& mapping = *std::prev(found);
            entry["module"] = mapping.path;
            entry["in_app"] = isInApp(mapping.path, inAppModules);
            for (const auto& module : modules) {
                if (module["path"] == mapping.path) {
                    if (const auto base = hexValue(module["base"].get<std::string>()); base && frame >= *base) {
                        entry["offset"] = fmt::format("0x{:x}", frame - *base);
                    }
                    break;
                }
            }
        }
        frameList.push_back(std::move(entry));
    }
    return {{"signal", name}, {"signal_number", signal}, {"fault_address", address},
            {"frames", std::move(frameList)}, {"modules", std::move(modules)}};
}

int CrashRecorder::sendRecorded(AnalyticsClient& client, const std::vector<std::string>& inAppModules) {
    static const platform::Log log("com.revudizer.dorediz", "analytics");
    std::error_code error;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(client.queueFolder(), error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(filePrefix) && name.ends_with(fileSuffix)) {
            files.push_back(it->path());
        }
    }
    int sent = 0;
    for (const fs::path& file : files) {
        const auto text = platform::AtomicFile::readUnlinked(file, maxCrashFileBytes);
        nlohmann::json properties = text ? parse(*text, inAppModules) : nlohmann::json();
        if (properties.is_object()) {
            const std::string signal = properties["signal"].get<std::string>();
            client.captureError("dorediz.crash", static_cast<int>(properties["signal_number"].get<std::int64_t>()),
                                "crashed: " + signal, properties);
            ++sent;
        } else {
            log.notice("unreadable crash file dropped");
        }
        fs::remove(file, error);
    }
    return sent;
}

}  // namespace dorediz::Telemetry
