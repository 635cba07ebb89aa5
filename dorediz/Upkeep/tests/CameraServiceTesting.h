#pragma once

// What the camera-service tests share: an install tree carrying a camera service of a given
// build, and the main thread's queued work run to the end.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace dorediz::upkeep::testing {

inline void drainEvents() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// <tree>/bin/dorediz-camera running `program` (with its arguments), and the build it carries
// in <tree>/share/dorediz/camera-service.json; no document when `build` is empty.
inline void makeTree(const std::filesystem::path& tree, const std::string& build,
                     const std::string& program) {
    std::filesystem::create_directories(tree / "bin");
    std::filesystem::create_directories(tree / "share" / "dorediz");
    const std::filesystem::path executable = tree / "bin" / "dorediz-camera";
    std::ofstream(executable) << "#!/bin/sh\nexec " << program << "\n";
    ::chmod(executable.c_str(), 0755);
    const std::filesystem::path document = tree / "share" / "dorediz" / "camera-service.json";
    if (build.empty()) {
        std::filesystem::remove(document);
    } else {
        std::ofstream(document) << R"({"version": ")" << build << R"(", "build": ")" << build
                                << "\"}\n";
    }
}

}  // namespace dorediz::upkeep::testing
