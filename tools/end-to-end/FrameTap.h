#pragma once

// The end-to-end tests' camera consumer: GStreamer's PipeWire source on "dorediz-camera",
// keeping the newest raw BGRA frame of the given size.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace dorediz::endtoend {

// GStreamer's PipeWire source writing raw frames to a pipe; a reader thread keeps the newest.
class FrameTap {
  public:
    FrameTap(int width, int height) : width_(width), height_(height) {}
    ~FrameTap() { stop(); }

    bool start(const std::map<std::string, std::string>& env, const std::filesystem::path& log) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return false;
        }
        std::vector<std::string> args{
            "gst-launch-1.0",
            "-q",
            "pipewiresrc",
            "target-object=dorediz-camera",
            "!",
            "video/x-raw,width=" + std::to_string(width_) + ",height=" + std::to_string(height_),
            "!",
            "fdsink",
            "fd=1"};
        std::vector<std::string> envText;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const auto equals = entry.find('=');
            if (equals != std::string::npos && env.count(entry.substr(0, equals)) == 0) {
                envText.push_back(entry);
            }
        }
        for (const auto& [key, value] : env) {
            envText.push_back(key + "=" + value);
        }
        std::vector<char*> argp;
        for (auto& a : args) {
            argp.push_back(a.data());
        }
        argp.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : envText) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int spawned =
            posix_spawnp(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (spawned != 0) {
            ::close(fds[0]);
            pid_ = -1;
            return false;
        }
        reader_ = std::thread([this, fd = fds[0]] {
            std::vector<std::uint8_t> frame(std::size_t(width_) * height_ * 4);
            std::size_t filled = 0;
            while (true) {
                const ssize_t got = ::read(fd, frame.data() + filled, frame.size() - filled);
                if (got <= 0) {
                    break;
                }
                filled += static_cast<std::size_t>(got);
                if (filled == frame.size()) {
                    std::lock_guard hold(lock_);
                    latest_ = frame;
                    ++frames_;
                    filled = 0;
                }
            }
            ::close(fd);
        });
        return true;
    }
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (reader_.joinable()) {
            reader_.join();
        }
    }
    std::optional<std::vector<std::uint8_t>> latest() const {
        std::lock_guard hold(lock_);
        return latest_;
    }
    std::size_t frames() const {
        std::lock_guard hold(lock_);
        return frames_;
    }

  private:
    int width_;
    int height_;
    pid_t pid_ = -1;
    std::thread reader_;
    mutable std::mutex lock_;
    std::optional<std::vector<std::uint8_t>> latest_;
    std::size_t frames_ = 0;
};

}  // namespace dorediz::endtoend
