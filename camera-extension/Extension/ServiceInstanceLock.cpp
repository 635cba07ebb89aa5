#include "camera-extension/Extension/ServiceInstanceLock.h"

#include <unistd.h>

#include "platform/system/Folders.h"
#include "platform/system/LockFile.h"

namespace dorediz::camera {

std::optional<ServiceInstanceLock> ServiceInstanceLock::acquire(const std::filesystem::path& folder,
                                                                std::string& problem) {
    if (const auto error = platform::Folders::ensurePrivate(folder)) {
        problem = "the runtime folder " + folder.string() + " cannot be used: " + error.message();
        return std::nullopt;
    }
    platform::LockFile::Taken taken =
        platform::LockFile::take(folder / fileName, std::to_string(::getpid()) + "\n", 31);
    if (taken.held) {
        std::string pid = taken.record;
        while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) {
            pid.pop_back();
        }
        problem = "another camera service is already running" +
                  (pid.empty() ? std::string() : " (pid " + pid + ")");
        return std::nullopt;
    }
    if (!taken.file.valid()) {
        problem = taken.problem;
        return std::nullopt;
    }
    return ServiceInstanceLock(std::move(taken.file));
}

}  // namespace dorediz::camera
