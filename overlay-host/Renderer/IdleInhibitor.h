#pragma once

// Keeps the system from going to sleep for idleness while the renderer paints: a "block"
// inhibitor lock on idle from systemd-logind, held until the process ends. Where there is
// no system bus or logind (containers, CI) the renderer goes on without one.

#include <string>

namespace dorediz::overlay {

class IdleInhibitor {
  public:
    explicit IdleInhibitor(const std::string& why);
    ~IdleInhibitor();
    IdleInhibitor(const IdleInhibitor&) = delete;
    IdleInhibitor& operator=(const IdleInhibitor&) = delete;

    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

}  // namespace dorediz::overlay
