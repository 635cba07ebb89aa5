#pragma once

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "DoredizCore/Control/CameraHelperDocuments.h"
#include "DoredizCore/Control/CameraJob.h"
#include "camera-helper/Helper/Systemctl.h"
#include "platform/system/tests/TestFolder.h"

namespace dorediz::camerahelper::testing {

// The fake user manager of tools/fake-systemctl, with its state in a private folder. The
// camera unit is configured by writing its .conf; everything it started is killed at the end.
class FakeManager {
  public:
    FakeManager() : env_("DOREDIZ_FAKE_SYSTEMCTL_STATE", folder_.path().string()) {}
    ~FakeManager() {
        const auto state = keys(folder_ / (unit() + ".state"));
        for (const char* key : {"SupervisorPID", "MainPID"}) {
            if (const auto it = state.find(key); it != state.end()) {
                if (const long pid = std::atol(it->second.c_str()); pid > 0) {
                    ::kill(static_cast<pid_t>(pid), SIGKILL);
                }
            }
        }
    }
    FakeManager(const FakeManager&) = delete;
    FakeManager& operator=(const FakeManager&) = delete;

    static std::string unit() { return std::string(core::CameraJob::unit); }

    // Declares the camera unit, with optional behaviour lines ("ignore-term=1", ...).
    void install(const std::string& config = "") {
        std::ofstream(folder_ / (unit() + ".conf")) << config;
    }

    Systemctl systemctl(std::chrono::milliseconds limit = Systemctl::defaultTimeLimit) const {
        return Systemctl(FAKE_SYSTEMCTL, limit);
    }

    // Starts the unit through the fake and waits (real time, bounded) for its main process.
    pid_t startUnit() {
        systemctl().run(core::CameraJob::startArguments());
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until) {
            if (const pid_t pid = mainPid(); pid > 0) {
                return pid;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return -1;
    }

    pid_t mainPid() const {
        const auto state = keys(folder_ / (unit() + ".state"));
        const auto it = state.find("MainPID");
        return it == state.end() ? 0 : static_cast<pid_t>(std::atol(it->second.c_str()));
    }

    // The calls the fake received, one line each.
    std::string calls() const {
        std::ifstream in(folder_ / "calls.log");
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    const std::filesystem::path& folder() const { return folder_.path(); }

  private:
    static std::map<std::string, std::string> keys(const std::filesystem::path& path) {
        std::map<std::string, std::string> out;
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) {
            if (const auto equals = line.find('='); equals != std::string::npos) {
                out[line.substr(0, equals)] = line.substr(equals + 1);
            }
        }
        return out;
    }

    platform::testing::TestFolder folder_;
    platform::testing::ScopedEnv env_;
};

// A result with no numbers.
inline core::CameraHelperResult bare(std::string id, core::CameraHelperRequest::Op op,
                                     core::CameraHelperResult::Outcome outcome,
                                     std::optional<std::string> detail = std::nullopt) {
    core::CameraHelperResult result;
    result.id = std::move(id);
    result.op = op;
    result.outcome = outcome;
    result.detail = std::move(detail);
    return result;
}

// True once `pid` no longer exists, waiting up to a second of real time for a real child.
inline bool processEnds(pid_t pid) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < until) {
        if (::kill(pid, 0) != 0 && errno == ESRCH) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

}  // namespace dorediz::camerahelper::testing
