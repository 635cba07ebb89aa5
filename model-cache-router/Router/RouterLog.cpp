#include "model-cache-router/Router/RouterLog.h"

#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace dorediz::e5cache {

namespace {

constexpr char subsystem[] = "com.revudizer.dorediz.Extension";
constexpr char category[] = "e5cache";
constexpr char journalSocket[] = "/run/systemd/journal/socket";

pthread_once_t setUpOnce = PTHREAD_ONCE_INIT;
int journalFd = -1;
bool infoEnabled = true;
bool errorEnabled = true;

void setUp() {
    const char* level = getenv("DOREDIZ_LOG_LEVEL");
    if (level != nullptr) {
        const bool quiet = strcmp(level, "notice") == 0 || strcmp(level, "error") == 0;
        const bool fault = strcmp(level, "fault") == 0;
        infoEnabled = !(quiet || fault);
        errorEnabled = !fault;
    }
    const char* forced = getenv("DOREDIZ_LOG_STDERR");
    if ((forced != nullptr && forced[0] == '1') || access(journalSocket, W_OK) != 0) {
        return;
    }
    journalFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

bool sendToJournal(RouterLevel level, const char* message, size_t length) {
    if (journalFd < 0) {
        return false;
    }
    char head[256];
    const int headLength = snprintf(head, sizeof head,
                                    "PRIORITY=%d\nSYSLOG_IDENTIFIER=%s\nDOREDIZ_SUBSYSTEM=%s\n"
                                    "DOREDIZ_CATEGORY=%s\nMESSAGE\n",
                                    level == RouterLevel::error ? 3 : 6,
                                    program_invocation_short_name, subsystem, category);
    if (headLength < 0 || static_cast<size_t>(headLength) >= sizeof head) {
        return false;
    }
    // The binary form of a field: a path may hold a line feed.
    unsigned char size[8];
    for (int i = 0; i < 8; ++i) {
        size[i] = static_cast<unsigned char>(static_cast<uint64_t>(length) >> (8 * i));
    }
    char newline = '\n';
    iovec parts[4] = {{head, static_cast<size_t>(headLength)},
                      {size, sizeof size},
                      {const_cast<char*>(message), length},
                      {&newline, 1}};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, journalSocket, sizeof journalSocket);
    msghdr header{};
    header.msg_name = &address;
    header.msg_namelen = sizeof address;
    header.msg_iov = parts;
    header.msg_iovlen = 4;
    return sendmsg(journalFd, &header, MSG_NOSIGNAL) >= 0;
}

void sendToStderr(RouterLevel level, const char* message) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    gmtime_r(&now.tv_sec, &parts);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &parts);
    // One write per line so that lines of concurrent threads do not interleave.
    char line[4096 + 512];
    const int length =
        snprintf(line, sizeof line, "%s %s[%d] %s [%s:%s] %s\n", stamp,
                 program_invocation_short_name, static_cast<int>(getpid()),
                 level == RouterLevel::error ? "error" : "info", subsystem, category, message);
    if (length <= 0) {
        return;
    }
    const size_t size =
        static_cast<size_t>(length) < sizeof line ? static_cast<size_t>(length) : sizeof line - 1;
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line, size);
}

}  // namespace

void routerLog(RouterLevel level, const char* format, ...) {
    const int savedErrno = errno;
    pthread_once(&setUpOnce, setUp);
    if (level == RouterLevel::info ? !infoEnabled : !errorEnabled) {
        errno = savedErrno;
        return;
    }
    char message[4096 + 128];
    va_list arguments;
    va_start(arguments, format);
    const int length = vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    if (length >= 0) {
        const size_t size = static_cast<size_t>(length) < sizeof message
                                ? static_cast<size_t>(length)
                                : sizeof message - 1;
        if (!sendToJournal(level, message, size)) {
            sendToStderr(level, message);
        }
    }
    errno = savedErrno;
}

}  // namespace dorediz::e5cache
