// x11-window [--size WxH] [--at X,Y] [--type normal|dock|utility|dialog]
//            [--state above|modal|hidden]... [--opacity N] [--no-pid]
//
// Opens one top-level window on $DISPLAY with _NET_WM_PID set to its own process (or none with
// --no-pid), the given
// window type, initial states and _NET_WM_WINDOW_OPACITY (0 is fully transparent), placed at
// X,Y. Prints "window 0x…" once mapped and "clicks N" after every button press inside it. It
// ends when standard input closes. A line "window WxH X,Y [above]" on standard input opens one
// more window of the same process (announced the same way), as an application opens its
// settings. A line "camera NODE" starts reading the PipeWire camera NODE as this process, as a
// call application does (announced "reading NODE"), and "camera NODE off" stops reading it.
// Copied under another name it is another executable.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/CommandLine.h"

namespace {

constexpr std::string_view usageText =
    "usage: x11-window [--size WxH] [--at X,Y] [--type normal|dock|utility|dialog]\n"
    "                  [--state above|modal|hidden]... [--opacity N] [--no-pid]\n"
    "Opens one window on $DISPLAY, prints its id and counts the clicks inside it.\n";

xcb_atom_t atom(xcb_connection_t* c, const std::string& name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, std::uint16_t(name.size()), name.c_str()), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

// The daemon's socket: $PIPEWIRE_REMOTE when it is a path, else that name (or pipewire-0) in
// $PIPEWIRE_RUNTIME_DIR or $XDG_RUNTIME_DIR.
std::string pipeWireSocket() {
    const char* remote = std::getenv("PIPEWIRE_REMOTE");
    const std::string name = remote && *remote ? remote : "pipewire-0";
    if (name.front() == '/') {
        return name;
    }
    const char* folder = std::getenv("PIPEWIRE_RUNTIME_DIR");
    if (!folder || !*folder) {
        folder = std::getenv("XDG_RUNTIME_DIR");
    }
    return folder && *folder ? std::string(folder) + "/" + name : std::string();
}

bool plainNodeName(const std::string& name) {
    return !name.empty() && name.size() <= 128 && std::all_of(name.begin(), name.end(), [](unsigned char ch) {
        return std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.';
    });
}

// A reader of the camera `node`: gst-launch-1.0 on a connection this process opened, so the
// daemon, which takes a client's process from the socket's peer credentials, credits the
// stream to this process. The child ends with this process. -1 when it could not start.
pid_t readCamera(const std::string& node) {
    const std::string path = pipeWireSocket();
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        std::fprintf(stderr, "x11-window: no PipeWire socket\n");
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0 || ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "x11-window: cannot reach PipeWire at %s: %s\n", path.c_str(), std::strerror(errno));
        if (socket >= 0) {
            ::close(socket);
        }
        return -1;
    }
    const std::string target = "target-object=" + node;
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) {
            ::_exit(0);
        }
        // fd 3 without close-on-exec, and standard input away from the parent's commands.
        if (::dup2(socket, 3) < 0) {
            ::_exit(127);
        }
        ::close(STDIN_FILENO);
        // Raw video asked for: left to itself the source offers formats nothing here takes.
        const char* const arguments[] = {"gst-launch-1.0", "-q", "pipewiresrc", "fd=3", target.c_str(), "!",
                                         "video/x-raw", "!", "videoconvert", "!", "fakesink", "sync=false",
                                         nullptr};
        ::execvp(arguments[0], const_cast<char* const*>(arguments));
        ::_exit(127);
    }
    ::close(socket);
    if (child < 0) {
        std::fprintf(stderr, "x11-window: cannot start a camera reader: %s\n", std::strerror(errno));
    }
    return child;
}

void stopReading(pid_t reader) {
    ::kill(reader, SIGTERM);
    ::waitpid(reader, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
    const dorediz::platform::CommandLine commandLine("x11-window", usageText);
    commandLine.answerStandardOptions(argc, argv);
    unsigned width = 400, height = 300;
    int x = 0, y = 0;
    std::string type = "normal";
    std::vector<std::string> states;
    long opacity = -1;
    bool pidProperty = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--size" && hasValue && std::sscanf(argv[i + 1], "%ux%u", &width, &height) == 2 &&
            width > 0 && height > 0 && width < 32768 && height < 32768) {
            ++i;
        } else if (arg == "--at" && hasValue && std::sscanf(argv[i + 1], "%d,%d", &x, &y) == 2) {
            ++i;
        } else if (arg == "--type" && hasValue) {
            type = argv[++i];
            if (type != "normal" && type != "dock" && type != "utility" && type != "dialog") {
                return commandLine.wrong("unknown window type");
            }
        } else if (arg == "--state" && hasValue) {
            const std::string state = argv[++i];
            if (state != "above" && state != "modal" && state != "hidden") {
                return commandLine.wrong("unknown window state");
            }
            states.push_back(state);
        } else if (arg == "--no-pid") {
            pidProperty = false;
        } else if (arg == "--opacity" && hasValue) {
            opacity = std::strtol(argv[++i], nullptr, 10);
        } else {
            return commandLine.wrong();
        }
    }
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "x11-window: no X display\n");
        return 1;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber; ++i) {
        xcb_screen_next(&it);
    }
    xcb_screen_t* screen = it.data;
    const auto open = [&](int x, int y, unsigned width, unsigned height, const std::vector<std::string>& states) {
        const xcb_window_t window = xcb_generate_id(c);
        const std::uint32_t values[] = {0x3c3c8c, XCB_EVENT_MASK_BUTTON_PRESS |
                                                      XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                                      XCB_EVENT_MASK_EXPOSURE};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, std::int16_t(x),
                          std::int16_t(y), std::uint16_t(width), std::uint16_t(height), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        const std::uint32_t pid = std::uint32_t(::getpid());
        if (pidProperty) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_PID"),
                                XCB_ATOM_CARDINAL, 32, 1, &pid);
        }
        const xcb_atom_t windowType = atom(c, "_NET_WM_WINDOW_TYPE_" + [&] {
            std::string upper = type;
            for (char& ch : upper) {
                ch = char(std::toupper(static_cast<unsigned char>(ch)));
            }
            return upper;
        }());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_WINDOW_TYPE"),
                            XCB_ATOM_ATOM, 32, 1, &windowType);
        std::vector<xcb_atom_t> stateAtoms;
        for (const auto& state : states) {
            std::string upper = state;
            for (char& ch : upper) {
                ch = char(std::toupper(static_cast<unsigned char>(ch)));
            }
            stateAtoms.push_back(atom(c, "_NET_WM_STATE_" + upper));
        }
        if (!stateAtoms.empty()) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_STATE"),
                                XCB_ATOM_ATOM, 32, std::uint32_t(stateAtoms.size()), stateAtoms.data());
        }
        if (opacity >= 0) {
            const std::uint32_t value = std::uint32_t(opacity);
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_WINDOW_OPACITY"),
                                XCB_ATOM_CARDINAL, 32, 1, &value);
        }
        // WM_NORMAL_HINTS with a user position and size, so the manager keeps both.
        std::uint32_t hints[18] = {};
        hints[0] = 1 | 2;  // USPosition | USSize
        hints[1] = std::uint32_t(x);
        hints[2] = std::uint32_t(y);
        hints[3] = width;
        hints[4] = height;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
                            XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
        const char wmClass[] = "x11-window\0X11Window";
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            sizeof wmClass, wmClass);
        xcb_map_window(c, window);
        xcb_flush(c);
        return window;
    };
    const xcb_window_t window = open(x, y, width, height, states);
    std::vector<xcb_window_t> more;
    std::map<std::string, pid_t> readers;
    std::string pending;

    bool announced = false;
    long clicks = 0;
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            const auto kind = event->response_type & 0x7f;
            if (kind == XCB_MAP_NOTIFY && !announced) {
                announced = true;
                std::printf("window 0x%x\n", window);
                std::fflush(stdout);
            } else if (kind == XCB_MAP_NOTIFY) {
                const xcb_window_t mapped = reinterpret_cast<xcb_map_notify_event_t*>(event)->window;
                if (std::find(more.begin(), more.end(), mapped) != more.end()) {
                    std::printf("window 0x%x\n", mapped);
                    std::fflush(stdout);
                }
            } else if (kind == XCB_BUTTON_PRESS) {
                std::printf("clicks %ld\n", ++clicks);
                std::fflush(stdout);
            }
            std::free(event);
        }
        if (xcb_connection_has_error(c)) {
            return 1;
        }
        // A hidden window may never be mapped by the manager: announce it anyway.
        if (!announced && !states.empty() && states.back() == "hidden") {
            announced = true;
            std::printf("window 0x%x\n", window);
            std::fflush(stdout);
        }
        if (::poll(fds, 2, -1) < 0) {
            continue;
        }
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buffer[256];
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            // Whole lines only; a line longer than a command is dropped.
            pending.append(buffer, std::size_t(got));
            for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                unsigned w = 0, h = 0;
                int wx = 0, wy = 0;
                char state[16] = {};
                const int read = std::sscanf(line.c_str(), "window %ux%u %d,%d %15s", &w, &h, &wx, &wy, state);
                if (read >= 4 && w > 0 && h > 0 && w < 32768 && h < 32768) {
                    const std::string above = read == 5 ? state : "";
                    more.push_back(open(wx, wy, w, h, above == "above" ? std::vector<std::string>{"above"}
                                                                        : std::vector<std::string>{}));
                } else if (line.rfind("camera ", 0) == 0) {
                    std::string node = line.substr(7);
                    const bool off = node.size() > 4 && node.compare(node.size() - 4, 4, " off") == 0;
                    if (off) {
                        node.resize(node.size() - 4);
                    }
                    const auto reading = readers.find(node);
                    if (off && reading != readers.end()) {
                        stopReading(reading->second);
                        readers.erase(reading);
                        std::printf("stopped %s\n", node.c_str());
                        std::fflush(stdout);
                    } else if (!off && reading == readers.end() && plainNodeName(node)) {
                        if (const pid_t reader = readCamera(node); reader > 0) {
                            readers.emplace(node, reader);
                            std::printf("reading %s\n", node.c_str());
                            std::fflush(stdout);
                        }
                    }
                }
            }
            if (pending.size() > 256) {
                pending.clear();
            }
        }
    }
    for (const auto& [node, reader] : readers) {
        stopReading(reader);
    }
    xcb_disconnect(c);
    return 0;
}
