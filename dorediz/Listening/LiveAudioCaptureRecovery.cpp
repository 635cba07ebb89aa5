// How the capture keeps going through a broken graph: the watchdog, the listeners on the default
// source, the microphone and logind's sleep signal raise stalls; the health record's verdicts
// tear the graph down and build it again after a delay, or give up; the first buffer after a
// rebuild pads the outage. A failed write of "audio.pcm" ends the capture at once.
#include <cstdio>
#include <cstring>
#include <exception>

#include "dorediz/Listening/AudioLog.h"
#include "dorediz/Listening/LiveAudioCapture.h"
#include "dorediz/Listening/LiveAudioCaptureError.h"
#include "dorediz/Listening/LogindSleep.h"
#include "platform/runtime/MainThread.h"

namespace dorediz::listening {

namespace {

using Health = core::LiveCaptureHealth;
using Reason = Health::StallReason;
using platform::audio::CaptureStream;
using platform::audio::PipeWireConnection;

constexpr std::chrono::seconds watchdogPeriod{1};

// What the person is told when an incident starts.
std::string incidentNote(Reason reason) {
    switch (reason) {
        case Reason::deviceGone:
            return "Microphone disconnected — reconnecting…";
        case Reason::defaultInputChanged:
            return "Microphone changed — reconnecting…";
        case Reason::noCallbacks:
            return "Audio stopped arriving — reconnecting…";
        case Reason::wake:
            return "Woke from sleep — reconnecting the audio capture…";
        case Reason::diskWriteFailed:
            break;  // never passes through stall(); writeDidFail has its own note
    }
    return "Audio stopped arriving — reconnecting…";
}

// The words that open the note when the incident ends.
std::string recoveryOpening(Reason reason) {
    switch (reason) {
        case Reason::deviceGone:
            return "Microphone disconnected";
        case Reason::defaultInputChanged:
            return "Microphone changed";
        case Reason::noCallbacks:
            return "Audio stalled";
        case Reason::wake:
            return "Woke from sleep";
        case Reason::diskWriteFailed:
            return "Audio";
    }
    return "Audio";
}

std::string oneDecimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

}  // namespace

void LiveAudioCapture::startWatchdog() {
    std::lock_guard lock(watchdog_->mutex);
    watchdog_->cancelled = false;
    armWatchdog(clock_.uptime() + watchdogPeriod);
}

void LiveAudioCapture::armWatchdog(platform::Clock::TimePoint deadline) {
    // The caller holds the watchdog's mutex. The timer re-arms itself on the clock, so ticks
    // keep their one-second grid however busy the queue is; the shared record lets a late
    // firing find the watchdog cancelled without touching the capture.
    watchdog_->timer = clock_.schedule(deadline, [this, dog = watchdog_, deadline] {
        std::lock_guard lock(dog->mutex);
        if (dog->cancelled) {
            return;
        }
        queue_.async([this] { watchdogTick(); });
        armWatchdog(deadline + watchdogPeriod);
    });
}

void LiveAudioCapture::stopWatchdog() {
    platform::Clock::TimerId timer = 0;
    {
        std::lock_guard lock(watchdog_->mutex);
        watchdog_->cancelled = true;
        timer = watchdog_->timer;
        watchdog_->timer = 0;
    }
    if (timer != 0) {
        clock_.cancel(timer);
    }
}

void LiveAudioCapture::watchdogTick() {
    if (stopped_) {
        return;
    }
    if (const auto reason = health_.stallReason(nowSeconds())) {
        stall(*reason);
    }
    // Fresh stats every second while an incident is open, given up or not.
    if (health_.status == Health::Status::reconnecting) {
        pushStats();
    }
}

void LiveAudioCapture::installDefaultInputListener() {
    auto listener = std::make_unique<PipeWireConnection>("dorediz-listen-default");
    int status = listener->start();
    if (status == 0) {
        status = listener->connect();
    }
    if (status == 0) {
        listener->defaultValue(defaultInput, status);  // -ENOENT: no "default" metadata to watch
    }
    if (status != 0) {
        audioLog("LiveAudioCapture: default-input listener failed (" + std::to_string(status) +
                 "); the watchdog still covers it");
        return;
    }
    listener->setObserver([this](const PipeWireConnection::Change& change) {
        if (change.kind == PipeWireConnection::Change::Kind::defaultChanged &&
            (change.key.empty() || change.key == defaultInput)) {
            queue_.async([this] { defaultInputFired(); });
        }
    });
    defaultInputListener_ = std::move(listener);
}

void LiveAudioCapture::removeDefaultInputListener() {
    if (defaultInputListener_) {
        defaultInputListener_->setObserver({});
        defaultInputListener_.reset();
    }
}

void LiveAudioCapture::defaultInputFired() {
    if (stopped_ || !defaultInputListener_) {
        return;
    }
    std::uint32_t current = 0;
    try {
        current = defaultDevice(*defaultInputListener_, defaultInput);
    } catch (const LiveAudioCaptureError&) {
        // Unreadable counts as changed.
    }
    if (current == 0 || current != micID_) {
        stall(Reason::defaultInputChanged);
    }
}

void LiveAudioCapture::installAliveListener(std::uint32_t on) {
    if (!connection_ || on == 0 || !connection_->node(on)) {
        return;  // nothing to attach to; the default-input listener and the watchdog remain
    }
    connection_->setObserver([this, on](const PipeWireConnection::Change& change) {
        if (change.kind == PipeWireConnection::Change::Kind::nodeRemoved && change.node == on) {
            queue_.async([this] { aliveFired(); });
        }
    });
    aliveListener_ = true;
    aliveListenerDevice_ = on;
}

void LiveAudioCapture::removeAliveListener() {
    if (aliveListener_ && connection_) {
        connection_->setObserver({});
    }
    aliveListener_ = false;
    aliveListenerDevice_ = 0;
}

void LiveAudioCapture::aliveFired() {
    // Also reached from the microphone stream's state changes, possibly of a graph since torn
    // down: the current graph is what gets read.
    if (stopped_ || micID_ == 0 || aliveListenerDevice_ == 0) {
        return;
    }
    const auto state = micStream_ ? micStream_->state() : CaptureStream::State::unconnected;
    const bool alive = connection_ && connection_->node(aliveListenerDevice_) &&
                       state != CaptureStream::State::error &&
                       state != CaptureStream::State::unconnected;
    if (!alive) {
        stall(Reason::deviceGone);
    }
}

void LiveAudioCapture::installSleepObservers() {
    auto observers = std::make_unique<LogindSleep>(sleepBus_);
    observers->onSleep = [this, guard = lifetime_.guard()] {
        if (guard) {
            queue_.async([this] {
                if (!stopped_) {
                    health_.sleeping(nowSeconds());
                }
            });
        }
    };
    observers->onWake = [this, guard = lifetime_.guard()] {
        if (guard) {
            queue_.async([this] {
                if (!stopped_) {
                    health_.woke(nowSeconds());
                }
            });
        }
    };
    sleepObservers_ = std::move(observers);
}

void LiveAudioCapture::removeSleepObservers() {
    if (!sleepObservers_) {
        return;
    }
    if (platform::MainThread::isCurrent()) {
        sleepObservers_.reset();
    } else {
        // A QObject goes where it lives; its callbacks find the capture gone or stopped.
        platform::MainThread::post([observers = sleepObservers_.release()] { delete observers; });
    }
}

void LiveAudioCapture::stall(Reason reason) {
    if (stopped_) {
        return;
    }
    const Health::Status before = health_.status;
    const auto verdict = health_.stall(reason, nowSeconds());
    if (!verdict) {
        return;  // a rebuild is pending: it will tell
    }
    audioLog("LiveAudioCapture: stall (" + std::string(core::rawValue(reason)) +
             "): " + describeGraph());
    if (before != Health::Status::reconnecting) {
        note(incidentNote(reason));
        emitHealth(LiveAudioCaptureEvent::stalled(reason));
    }
    tearDownGraph();
    apply(*verdict);
}

void LiveAudioCapture::apply(const Health::Verdict& verdict) {
    if (verdict.kind == Health::Verdict::Kind::fail) {
        // The graph stays down; the owner decides whether to stop.
        note("Audio capture couldn't be restored after " + std::to_string(verdict.attempt) +
             " attempts — stopping.");
        emitHealth(LiveAudioCaptureEvent::failed(verdict.reason, verdict.attempt));
        return;
    }
    audioLog("LiveAudioCapture: rebuild " + std::to_string(verdict.attempt) + " in " +
             oneDecimal(verdict.delay) + "s (tap: " + (verdict.withTap ? "true" : "false") + ")");
    const bool withTap = verdict.withTap;
    rebuildTimer_ = queue_.after(
        std::chrono::duration_cast<platform::Clock::Duration>(
            std::chrono::duration<double>(verdict.delay)),
        [this, withTap] { rebuild(withTap); });
}

void LiveAudioCapture::rebuild(bool withTap) {
    if (stopped_) {
        return;
    }
    bool hasTap = false;
    try {
        hasTap = buildGraph(withTap);
    } catch (const std::exception& error) {
        audioLog(std::string("LiveAudioCapture: rebuild failed: ") + error.what());
        apply(health_.rebuildFailed(nowSeconds()));
        return;
    }
    // From now on the record waits for this graph's first buffer.
    health_.graphBuilt(hasTap, nowSeconds());
}

void LiveAudioCapture::recover(const Health::Recovery& recovery) {
    // The silence lands in the file before the returning audio.
    if (recovery.paddingFrames > 0) {
        padGap(recovery.paddingFrames);
    }
    note(recoveryOpening(recovery.reason) + " — reconnected" +
         (recovery.status == Health::Status::degraded
              ? " (microphone only; the system audio tap couldn't be restored)."
              : "."));
    emitHealth(LiveAudioCaptureEvent::recovered(recovery));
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
        health_.stall(Reason::diskWriteFailed, nowSeconds());
        tearDownGraph();
        note(std::string("Couldn't write the session audio (") + std::strerror(error) +
             ") — stopping the capture.");
        emitHealth(LiveAudioCaptureEvent::failed(Reason::diskWriteFailed, 0));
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
