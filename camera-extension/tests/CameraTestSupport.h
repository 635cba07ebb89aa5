/*
 * Collects the documents that a store's callback delivers, under a mutex so that the callback and
 * the test may run on different threads.
 */
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "DoredizCore/Control/ActivityDocument.h"
#include "DoredizCore/tests/ControlTestSupport.h"
#include "camera-extension/Extension/ActivityStore.h"

namespace dorediz::camera::testing {

using core::testing::TempFolder;

// Every document an activity store wrote, in order.
class WrittenDocuments {
  public:
    std::function<void(const core::ActivityDocument&, std::error_code)> recorder() {
        // The callback holds a bare pointer to this object, so the object must outlive whoever
        // keeps the callback.
        return [this](const core::ActivityDocument& document, std::error_code) {
            std::lock_guard lock(mutex_);
            documents_.push_back(document);
        };
    }
    std::vector<core::ActivityDocument> take() {
        std::lock_guard lock(mutex_);
        // Leaves the list empty, so a second call returns just what arrived in between.
        return std::exchange(documents_, {});
    }

  private:
    std::mutex mutex_;
    std::vector<core::ActivityDocument> documents_;
};

}  // namespace dorediz::camera::testing
