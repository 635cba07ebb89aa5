#pragma once

#include <pthread.h>
#include <time.h>

#include <memory>
#include <string>

#include "dorediz/Listening/LiveTranscriber.h"

namespace dorediz::listening {

struct LiveTranscriberTesting {
    static int convertersMade(const LiveTranscriber& t) { return t.convertersMade_; }
    static const void* decoder(const LiveTranscriber& t) { return t.transcriber_.get(); }
    // The preload's state: started, and the decoder it loaded.
    static bool preloadStarted() { return LiveTranscriber::assetPreload() != nullptr; }
    static const void* preloadIdentity() { return LiveTranscriber::assetPreload().get(); }
    // Who holds the preload's state; the process alone once no make() runs.
    static long preloadHolders() { return LiveTranscriber::assetPreload().use_count(); }
    static const void* preloaded() {
        auto& preload = LiveTranscriber::assetPreload();
        if (!preload) {
            return nullptr;
        }
        std::lock_guard lock(preload->mutex);
        return preload->made;
    }
    // Buffers fed and not yet decoded.
    static std::size_t pending(LiveTranscriber& t) {
        std::lock_guard lock(t.continuation_->mutex);
        return t.continuation_->buffers.size();
    }
    // CPU seconds the decoder thread has used so far; while it runs.
    static double decoderCpuSeconds(LiveTranscriber& t) {
        clockid_t id{};
        timespec used{};
        if (pthread_getcpuclockid(t.collector_.native_handle(), &id) != 0 ||
            clock_gettime(id, &used) != 0) {
            return 0;
        }
        return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
    }
    // Ends the decoder's results as a decoding error would, with `text`.
    static void failDecoding(LiveTranscriber& t, const std::string& text) {
        std::lock_guard lock(t.continuation_->mutex);
        t.continuation_->fault = text;
        t.continuation_->wake.notify_all();
    }
};

}  // namespace dorediz::listening
