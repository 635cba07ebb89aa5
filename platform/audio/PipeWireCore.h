#pragma once

// Small pieces every PipeWire client of the platform shares (the camera node and the audio
// streams). Header-only: its users already build against PipeWire.
#include <pipewire/pipewire.h>

#include <mutex>

namespace dorediz::platform::pipewire {

// pw_init once per process, from whichever thread gets there first.
inline void initialise() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// Drops the registry and then the core connection, with their listeners; either may be absent.
// The loop's lock must be held.
inline void disconnect(pw_registry*& registry, spa_hook& registryListener, pw_core*& core,
                       spa_hook& coreListener) {
    if (registry != nullptr) {
        spa_hook_remove(&registryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        registry = nullptr;
    }
    if (core != nullptr) {
        spa_hook_remove(&coreListener);
        pw_core_disconnect(core);
        core = nullptr;
    }
}

}  // namespace dorediz::platform::pipewire
