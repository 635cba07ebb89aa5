#pragma once

// One camera service per user: an exclusive lock on a file in the user's runtime folder, held
// for the life of the process. Two services would publish two cameras, and the idle one would
// report the camera inactive over the one that streams.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/system/FileDescriptor.h"

namespace dorediz::camera {

class ServiceInstanceLock {
  public:
    static constexpr const char* fileName = "camera.lock";

    // Takes the lock in `folder` (made private when missing). None when another process holds
    // it or it cannot be taken; `problem` then says which, naming the holder when known.
    static std::optional<ServiceInstanceLock> acquire(const std::filesystem::path& folder,
                                                      std::string& problem);

    ServiceInstanceLock(ServiceInstanceLock&&) = default;
    ServiceInstanceLock& operator=(ServiceInstanceLock&&) = default;

  private:
    explicit ServiceInstanceLock(platform::FileDescriptor file) : file_(std::move(file)) {}

    platform::FileDescriptor file_;
};

}  // namespace dorediz::camera
