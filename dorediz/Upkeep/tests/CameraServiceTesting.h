#pragma once

// What the camera-service tests share: an install tree carrying a camera service of a given
// build, and the main thread's queued work run to the end.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "dorediz/Upkeep/SystemExtensionManager.h"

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

// A manager of the camera service in <root>/tree (made by makeTree) over `requests`, on the
// test's clock, with the control folder <root>/control, no camera helper and a quiet log.
inline SystemExtensionManager::Environment managerEnvironment(
    const std::filesystem::path& root, platform::Defaults& defaults, platform::Clock& clock,
    std::shared_ptr<ServiceRequests> requests, std::function<InstallLocation()> location) {
    SystemExtensionManager::Environment environment;
    environment.defaults = &defaults;
    environment.clock = &clock;
    environment.requests = std::move(requests);
    environment.installTree = root / "tree";
    environment.resources = root / "tree" / "share" / "dorediz";
    environment.location = std::move(location);
    environment.controlFolder = root / "control";
    environment.helper = root / "no-helper";
    environment.cameraUpdateLog = [](const std::string&) {};
    environment.launchedAt = clock.now();
    return environment;
}

}  // namespace dorediz::upkeep::testing
