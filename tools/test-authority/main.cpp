// test-authority [--server FILE --ca FILE] [--signing-key FILE]: makes a test certificate
// authority and one server certificate it signed for 127.0.0.1 and localhost, writes the
// server's certificate, key and the authority's certificate to the --server file (mode 0600:
// the key is in it) and the authority's certificate to the --ca file, each whole under its name.
// The local backend's stand-ins serve with the --server file (their --authority), so that their
// client can trust the --ca file before any of them is up. With --signing-key it also makes the
// update stand-in's Ed25519 signing key unless FILE and FILE.pub are there, writing it to FILE
// (0600) and its public key to FILE.pub, so the app's copy of that key is there before the
// stand-in starts.
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "platform/system/AtomicFile.h"
#include "platform/system/CommandLine.h"
#include "tools/google-standin/TestAuthority.h"
#include "tools/update-standin/UpdateStandin.h"

int main(int argc, char** argv) {
    const dorediz::platform::CommandLine commandLine(
        "test-authority", "usage: test-authority [--server FILE --ca FILE] [--signing-key FILE]\n");
    commandLine.answerStandardOptions(argc, argv);
    std::string serverFile;
    std::string caFile;
    std::string keyFile;
    for (int i = 1; i < argc; i += 2) {
        const std::string flag = argv[i];
        if (i + 1 < argc && flag == "--server") {
            serverFile = argv[i + 1];
        } else if (i + 1 < argc && flag == "--ca") {
            caFile = argv[i + 1];
        } else if (i + 1 < argc && flag == "--signing-key") {
            keyFile = argv[i + 1];
        } else {
            return commandLine.wrong();
        }
    }
    if (serverFile.empty() != caFile.empty() || (serverFile.empty() && keyFile.empty())) {
        return commandLine.wrong();
    }
    std::vector<std::tuple<std::string, std::string, mode_t>> files;
    if (!serverFile.empty()) {
        const dorediz::tools::TestAuthority authority;
        files.emplace_back(serverFile, authority.serverPEM(), 0600);
        files.emplace_back(caFile, authority.caPEM(), 0644);
    }
    // A kept pair stays: the update stand-in signs with it and the app trusts it.
    if (!keyFile.empty() && !(std::ifstream(keyFile) && std::ifstream(keyFile + ".pub"))) {
        try {
            auto [privateKey, publicKey] = dorediz::tools::UpdateStandin::makeSigningKey();
            files.emplace_back(keyFile, std::move(privateKey), 0600);
            files.emplace_back(keyFile + ".pub", std::move(publicKey), 0644);
        } catch (const std::exception& error) {
            std::cerr << "test-authority: " << error.what() << "\n";
            return 1;
        }
    }
    for (const auto& [file, text, mode] : files) {
        // Whole under its name: a stand-in or the app reading it never sees half of it.
        if (const std::error_code error = dorediz::platform::AtomicFile::write(file, text, mode)) {
            std::cerr << "test-authority: " << file << " cannot be written (" << error.message() << ")\n";
            return 1;
        }
    }
    return 0;
}
