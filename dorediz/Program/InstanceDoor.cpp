/*
 * Brings requests from the instance socket and the session bus to one set of handlers, each of
 * which may be empty. Socket hand-offs arrive on another thread and are posted to the main thread
 * before they are sorted.
 */
#include "dorediz/Program/InstanceDoor.h"

#include "platform/runtime/MainThread.h"

namespace dorediz::program {

InstanceDoor::InstanceDoor(platform::SingleInstance& primary, const std::string& busName, Handlers handlers)
    : primary_(primary), handlers_(std::move(handlers)) {
    platform::MainThread::assertCurrent("InstanceDoor");
    // The posted task checks the guard when it runs, so a hand-off still queued when the door is
    // destroyed is discarded and never touches the dead object.
    primary_.start([this, guard = lifetime_.guard()](std::string handOff) {
        // The listener's own thread: the request waits for the main thread.
        platform::MainThread::post([this, guard, handOff = std::move(handOff)]() mutable {
            if (guard) {
                take(std::move(handOff));
            }
        });
    });
    QString error;
    bus_ = platform::ApplicationBus::claim(
        QString::fromStdString(busName),
        {[this](std::string url) {
             if (handlers_.open) {
                 handlers_.open(std::move(url));
             }
         },
         [this] {
             if (handlers_.reopen) {
                 handlers_.reopen();
             }
         },
         [this](std::string action) {
             if (handlers_.action) {
                 handlers_.action(std::move(action));
             }
         }},
        &error);
    busError_ = error.toStdString();
}

InstanceDoor::~InstanceDoor() {
    // Later launches find no primary from here on.
    lifetime_.end();
    // The lifetime has ended by now, so hand-offs posted until the listener stops do nothing.
    bus_.reset();
    primary_.stop();
}

void InstanceDoor::take(std::string handOff) {
    // A hand-off is a plain string: empty means reopen, the quit command becomes the action
    // "quit", and anything else is passed on as an address.
    if (handOff.empty()) {
        if (handlers_.reopen) {
            handlers_.reopen();
        }
    } else if (handOff == quitCommand) {
        if (handlers_.action) {
            handlers_.action("quit");
        }
    } else if (handlers_.open) {
        handlers_.open(std::move(handOff));
    }
}

}  // namespace dorediz::program
