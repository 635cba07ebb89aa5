#pragma once

#include <QProcess>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/desktop/WindowList.h"
#include "platform/desktop/tests/x11/TestWindow.h"
#include "platform/system/tests/Eventually.h"

namespace dorediz::camera::testing {

// A throw-away folder, removed with the test.
class Scratch {
  public:
    Scratch() {
        std::string pattern = (std::filesystem::temp_directory_path() / "camera-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~Scratch() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    const std::filesystem::path& path() const { return path_; }
    // A copy of `program` under `name`, inside `folder` below the scratch folder.
    std::filesystem::path copy(const std::filesystem::path& program, const std::string& folder,
                               const std::string& name) const {
        const std::filesystem::path into = path_ / folder;
        std::filesystem::create_directories(into);
        std::filesystem::copy_file(program, into / name, std::filesystem::copy_options::overwrite_existing);
        return into / name;
    }

  private:
    std::filesystem::path path_;
};

// A real process for the length of a test, ended when the test ends.
class Running {
  public:
    Running(const std::filesystem::path& program, const QStringList& arguments) {
        process_.setProgram(QString::fromStdString(program.string()));
        process_.setArguments(arguments);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        process_.waitForStarted(10000);
    }
    ~Running() { stop(); }
    void stop() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    std::int32_t pid() const { return std::int32_t(process_.processId()); }

  private:
    QProcess process_;
};

inline bool hasWindowManager() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") &&
           platform::testing::runTool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") !=
               std::string::npos;
}

inline bool hasPipeWire() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && std::filesystem::exists(std::filesystem::path(runtime) / "pipewire-0");
}

}  // namespace dorediz::camera::testing
