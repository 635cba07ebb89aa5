// test-authority --server FILE --ca FILE: makes a test certificate authority and one server
// certificate it signed for 127.0.0.1 and localhost, writes the server's certificate, key and
// the authority's certificate to the --server file (mode 0600: the key is in it) and the
// authority's certificate to the --ca file, each whole under its name. The local backend's
// stand-ins serve with the --server file (their --authority), so that their client can trust
// the --ca file before any of them is up.
#include <iostream>
#include <string>
#include <system_error>
#include <tuple>

#include "platform/system/AtomicFile.h"
#include "platform/system/CommandLine.h"
#include "tools/google-standin/TestAuthority.h"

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
        // Whole under its name: a stand-in or the app reading it never sees half of it.
        if (const std::error_code error = dorediz::platform::AtomicFile::write(file, text, static_cast<mode_t>(mode))) {
            std::cerr << "test-authority: " << file << " cannot be written (" << error.message() << ")\n";
            return 1;
        }
    }
    return 0;
}
