// test-authority --server FILE --ca FILE: makes a test certificate authority and one server
// certificate it signed for 127.0.0.1 and localhost, writes the server's certificate, key and
// the authority's certificate to the --server file (mode 0600: the key is in it) and the
// authority's certificate to the --ca file, each whole under its name. The local backend's
// stand-ins serve with the --server file (their --authority), so that their client can trust
// the --ca file before any of them is up.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <tuple>

#include "platform/system/CommandLine.h"
#include "tools/google-standin/TestAuthority.h"

namespace {

// Under a name of its own, then renamed: a reader never sees half of it. Not synced: it lasts
// as long as the run that made it, and a slow disk would hold the app's start.
bool writeWhole(const std::string& file, const std::string& text, mode_t mode) {
    const std::string partial = file + ".part-" + std::to_string(::getpid());
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        return false;
    }
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t step = ::write(fd, text.data() + written, text.size() - written);
        if (step < 0 && errno == EINTR) {
            continue;
        }
        if (step <= 0) {
            break;
        }
        written += static_cast<std::size_t>(step);
    }
    const bool whole = ::close(fd) == 0 && written == text.size();
    if (!whole || std::rename(partial.c_str(), file.c_str()) != 0) {
        const int error = errno;
        ::unlink(partial.c_str());
        errno = error;
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const dorediz::platform::CommandLine commandLine("test-authority",
                                                     "usage: test-authority --server FILE --ca FILE\n");
    commandLine.answerStandardOptions(argc, argv);
    std::string serverFile;
    std::string caFile;
    for (int i = 1; i < argc; i += 2) {
        const std::string flag = argv[i];
        if (i + 1 < argc && flag == "--server") {
            serverFile = argv[i + 1];
        } else if (i + 1 < argc && flag == "--ca") {
            caFile = argv[i + 1];
        } else {
            return commandLine.wrong();
        }
    }
    if (serverFile.empty() || caFile.empty()) {
        return commandLine.wrong();
    }
    const dorediz::tools::TestAuthority authority;
    for (const auto& [file, text, mode] : {std::tuple{serverFile, authority.serverPEM(), 0600},
                                           std::tuple{caFile, authority.caPEM(), 0644}}) {
        if (!writeWhole(file, text, static_cast<mode_t>(mode))) {
            std::cerr << "test-authority: " << file << " cannot be written (" << std::strerror(errno) << ")\n";
            return 1;
        }
    }
    return 0;
}
