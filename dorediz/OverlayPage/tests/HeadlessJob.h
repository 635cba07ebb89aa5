#pragma once

// The real scripts/run-cues over a build of stand-ins: its camera, overlay host and page
// follower only live (and say they started), so that what the job itself does with the page
// folder's lock can be watched. It runs in a process group of its own, which stop() ends.

#include <signal.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace dorediz::overlay::testing {

class HeadlessJob {
  public:
    // The job's page folder is `runtime`; its stand-ins and their log go below `work`.
    HeadlessJob(std::filesystem::path runtime, std::filesystem::path work)
        : runtime_(std::move(runtime)), work_(std::move(work)) {
        const std::filesystem::path bin = work_ / "build" / "bin";
        std::filesystem::create_directories(bin);
        const std::string record = "echo \"$(basename \"$0\") $*\" >>" + calls().string() + "\n";
        stub(bin / "dorediz-camera", record + "exec sleep 600");
        stub(bin / "dorediz-overlay", record + "exec sleep 600");
        stub(bin / "overlay-install", record);
        stub(bin / "dorediz-workspace",
             record + "if [ \"$1\" = follow ]; then exec sleep 600; fi");
    }
    ~HeadlessJob() { stop(); }
    HeadlessJob(const HeadlessJob&) = delete;
    HeadlessJob& operator=(const HeadlessJob&) = delete;

    // Starts the job; false when it did not start at all.
    bool start() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DOREDIZ_RUNTIME_FOLDER", QString::fromStdString(runtime_.string()));
        environment.insert("XDG_DATA_HOME", QString::fromStdString((work_ / "data").string()));
        process_.setProcessEnvironment(environment);
        process_.setChildProcessModifier([] { ::setpgid(0, 0); });
        process_.start("bash", {QString(DOREDIZ_SOURCE_DIR "/scripts/run-cues"), "--workspace",
                                QString::fromStdString((work_ / "workspace").string()), "--build",
                                QString::fromStdString((work_ / "build").string())});
        return process_.waitForStarted(10000);
    }
    pid_t pid() const { return static_cast<pid_t>(process_.processId()); }
    // Until the camera stand-in started, the job's last part; false after `limit`.
    bool awaitRunning(std::chrono::seconds limit = std::chrono::seconds(20)) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (called().find("dorediz-camera") != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Its exit status once it ended by itself within `limit`; -1 otherwise.
    int awaitExit(std::chrono::seconds limit = std::chrono::seconds(20)) {
        if (!process_.waitForFinished(static_cast<int>(limit.count()) * 1000)) {
            return -1;
        }
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    bool running() const { return process_.state() != QProcess::NotRunning; }
    std::string standardError() { return process_.readAllStandardError().toStdString(); }
    // The stand-ins' calls so far, one a line.
    std::string called() const {
        std::ifstream in(calls());
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Ends the job and every part of it at once, as a kill would, and waits until they are
    // gone.
    void stop() {
        if (process_.state() == QProcess::NotRunning) {
            return;
        }
        const pid_t group = pid();
        ::kill(-group, SIGKILL);
        process_.waitForFinished(10000);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (::kill(-group, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

  private:
    static void stub(const std::filesystem::path& path, const std::string& body) {
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
    std::filesystem::path calls() const { return work_ / "calls.log"; }

    std::filesystem::path runtime_;
    std::filesystem::path work_;
    QProcess process_;
};

}  // namespace dorediz::overlay::testing
