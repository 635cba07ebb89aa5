#pragma once

#include <mutex>

namespace dorediz::onboarding {

// How the camera opening's thread tells the waiting check that a frame arrived. Set on that
// thread, read on the main thread; once set it stays set (a new check makes a new flag).
class FrameFlag {
  public:
    void set() {
        std::lock_guard<std::mutex> hold(lock_);
        value_ = true;
    }
    bool value() const {
        std::lock_guard<std::mutex> hold(lock_);
        return value_;
    }

  private:
    mutable std::mutex lock_;
    bool value_ = false;
};

}  // namespace dorediz::onboarding
