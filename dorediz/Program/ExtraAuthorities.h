#pragma once

#include <QtGlobal>

#include <filesystem>

namespace dorediz::program {

// Certificate authorities trusted beside the system's, for every TLS connection the process
// makes from then on: a private deployment's own, or a test's stand-ins'. Main thread, before
// the first request.
struct ExtraAuthorities {
    // The file may hold at most this much PEM; more is refused, not read.
    static constexpr qint64 maxBytes = 1 << 20;
    // "DOREDIZ_EXTRA_CA" names the file for the app.
    static constexpr const char* environmentName = "DOREDIZ_EXTRA_CA";

    // Whether the file held at least one certificate, which is then trusted.
    static bool trust(const std::filesystem::path& file);
    // Trusts the file DOREDIZ_EXTRA_CA names, if it is set; false only when it is set and
    // holds no certificate.
    static bool trustFromEnvironment();
};

}  // namespace dorediz::program
