#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop/ApplicationBus.h"
#include "platform/desktop/SingleInstance.h"
#include "platform/runtime/Lifetime.h"

namespace dorediz::program {

// How the running app hears from later launches and launchers: the instance socket (a later
// launch's address, an empty hand-off for a launch without one, quitCommand for a quit) and
// the app's name on the session bus (Open, Activate, ActivateAction). Every request reaches
// the handlers on the main thread, and none after the door is gone. Addresses are never
// logged.
class InstanceDoor {
  public:
    // The hand-off a later `--quit` launch sends in place of an address.
    static constexpr std::string_view quitCommand = "--quit";

    struct Handlers {
        std::function<void(std::string url)> open;  // an address, as it came
        std::function<void()> reopen;               // a launch without an address, Activate
        std::function<void(std::string action)> action;  // "quit" from either road
    };

    // Starts listening on `primary`'s socket and claims `busName`; without a session bus only
    // the socket serves (busError() says why).
    InstanceDoor(platform::SingleInstance& primary, const std::string& busName, Handlers handlers);
    ~InstanceDoor();
    InstanceDoor(const InstanceDoor&) = delete;
    InstanceDoor& operator=(const InstanceDoor&) = delete;

    bool onBus() const { return bus_ != nullptr; }
    const std::string& busError() const { return busError_; }

    // One hand-off taken from the socket, on the main thread.
    void take(std::string handOff);

  private:
    platform::SingleInstance& primary_;
    Handlers handlers_;
    std::unique_ptr<platform::ApplicationBus> bus_;
    std::string busError_;
    platform::Lifetime lifetime_;
};

}  // namespace dorediz::program
