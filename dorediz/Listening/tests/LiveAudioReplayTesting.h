#pragma once

#include <functional>

#include "dorediz/Listening/LiveAudioReplay.h"

namespace dorediz::listening {

struct LiveAudioReplayTesting {
    // Queues `work` on the replay's queue, ahead of the loop when called before start().
    static void onQueue(LiveAudioReplay& replay, std::function<void()> work) {
        replay.queue_.async(std::move(work));
    }
};

}  // namespace dorediz::listening
