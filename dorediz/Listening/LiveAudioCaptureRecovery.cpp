// How the capture reacts to a recovered outage and to a failed write of "audio.pcm". The
// watchdog, the device listeners and the rebuilds that raise recoveries come with capture
// recovery.
#include <cstring>

#include "dorediz/Listening/LiveAudioCapture.h"
#include "platform/runtime/MainThread.h"

namespace dorediz::listening {

void LiveAudioCapture::recover(const core::LiveCaptureHealth::Recovery& recovery) {
    // The silence lands in the file before the returning audio.
    if (recovery.paddingFrames > 0) {
        padGap(recovery.paddingFrames);
    }
}

void LiveAudioCapture::writeDidFail(int error) {
    {
        std::lock_guard lock(backlogLock_);
        if (writeFailed_) {
            return;  // only the first failure is told; every later write is refused
        }
        writeFailed_ = true;
    }
    queue_.async([this, error] {
        if (stopped_) {
            return;
        }
        health_.stall(core::LiveCaptureHealth::StallReason::diskWriteFailed, nowSeconds());
        tearDownGraph();
        note(std::string("Couldn't write the session audio (") + std::strerror(error) +
             ") — stopping the capture.");
        emitHealth(LiveAudioCaptureEvent::failed(
            core::LiveCaptureHealth::StallReason::diskWriteFailed, 0));
    });
}

void LiveAudioCapture::emitHealth(const LiveAudioCaptureEvent& event) {
    platform::MainThread::post([this, guard = lifetime_.guard(), event] {
        if (guard && onHealth) {
            onHealth(event);
        }
    });
}

}  // namespace dorediz::listening
