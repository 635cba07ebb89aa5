#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "DoredizCore/Control/ActivityDocument.h"
#include "camera-extension/Extension/ActivityStore.h"

namespace dorediz::camera::testing {

class TempFolder {
  public:
    TempFolder() {
        std::random_device random;
        path_ = std::filesystem::path(::testing::TempDir()) /
                ("dorediz-camera-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Every document an activity store wrote, in order.
class WrittenDocuments {
  public:
    std::function<void(const core::ActivityDocument&, std::error_code)> recorder() {
        return [this](const core::ActivityDocument& document, std::error_code) {
            std::lock_guard lock(mutex_);
            documents_.push_back(document);
        };
    }
    std::vector<core::ActivityDocument> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(documents_, {});
    }

  private:
    std::mutex mutex_;
    std::vector<core::ActivityDocument> documents_;
};

}  // namespace dorediz::camera::testing
