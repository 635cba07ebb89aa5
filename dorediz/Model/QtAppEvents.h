#pragma once

#include <functional>
#include <memory>

#include "dorediz/Model/Services.h"

class QSocketNotifier;

namespace dorediz::model {

// AppEvents of a Qt program: "will terminate" on QCoreApplication::aboutToQuit and on SIGTERM,
// SIGINT or SIGHUP (which then also quit the event loop, so aboutToQuit follows and the stop
// runs once). A program that sets onSignal takes the signals itself instead: it hears each one
// on the event loop and quits when it is ready. The app shell calls becameActive() from its
// application-state change. One per process; main thread only.
class QtAppEvents final : public AppEvents {
  public:
    QtAppEvents();
    ~QtAppEvents() override;
    QtAppEvents(const QtAppEvents&) = delete;
    QtAppEvents& operator=(const QtAppEvents&) = delete;

    void becameActive();
    void camerasChanged();
    // "Will terminate" now, once, for an end the event loop will not see (the display gone).
    void terminate();

    std::function<void(int signal)> onSignal;

  private:
    int pipe_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
    bool terminated_ = false;
};

}  // namespace dorediz::model
