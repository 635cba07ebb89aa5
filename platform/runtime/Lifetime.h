#pragma once

#include <memory>

namespace dorediz::platform {

// A weak owner: a service holds a Lifetime, the tasks it starts hold a Lifetime::Guard and
// check alive() after every wait, so a task never keeps the service alive nor touches it after
// it is gone. Main thread only (like the service).
class Lifetime {
  public:
    class Guard {
      public:
        Guard() = default;
        bool alive() const { return !flag_.expired(); }
        explicit operator bool() const { return alive(); }

      private:
        friend class Lifetime;
        explicit Guard(std::weak_ptr<const bool> f) : flag_(std::move(f)) {}
        std::weak_ptr<const bool> flag_;
    };

    Lifetime() : flag_(std::make_shared<const bool>(true)) {}
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;

    Guard guard() const { return Guard(flag_); }
    // Ends every guard now (the owner is shutting down but not yet destroyed).
    void end() { flag_.reset(); }

  private:
    std::shared_ptr<const bool> flag_;
};

}  // namespace dorediz::platform
