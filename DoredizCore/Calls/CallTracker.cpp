/*
 * Turns periodic readings of the camera, the listening state and call audio into call events. Each
 * tick first settles who holds the camera, then expires a stopped call, starts a call, handles
 * listening starting or stopping, tests whether the call is over, and last asks for automatic
 * listening. A call is running (inCall_), stopped but resumable (stoppedAt_ and callStartedAt_
 * set), or absent. Time comes only from the `now` passed in.
 */
#include "DoredizCore/Calls/CallTracker.h"

#include <algorithm>
#include <chrono>

namespace dorediz::core {

namespace {

double secondsBetween(CallTracker::Time from, CallTracker::Time to) {
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

void CallTracker::dropCall() {
    inCall_ = false;
    stoppedAt_.reset();
    callStartedAt_.reset();
    callAppGoneSince_.reset();
    callConsumer_.reset();
    autoSuppressed_ = false;
    sawCallApp_ = false;
    listenedThisCall_ = false;
}

void CallTracker::clearCall(std::vector<Event>& events) {
    dropCall();
    events.push_back(Event::forgetSession());
}

void CallTracker::startCall(Time now, std::vector<Event>& events) {
    inCall_ = true;
    callAppGoneSince_.reset();
    // A resumed call keeps its first start time, so its final length includes the pause.
    if (stoppedAt_ && callStartedAt_) {
        stoppedAt_.reset();
        events.push_back(Event::callResumed());
        return;
    }
    callStartedAt_ = now;
    sawCallApp_ = false;
    listenedThisCall_ = false;
    callConsumer_.reset();
    events.push_back(Event::callStarted());
}

void CallTracker::endCall(Time now, std::vector<Event>& events) {
    // Taken before dropCall clears the start time.
    const double length = secondsBetween(callStartedAt_.value_or(now), now);
    if (listening_) {
        listening_ = false;
        listeningStartedAt_.reset();
        events.push_back(Event::stopListening());
    } else if (sessionStarting_) {
        sessionStarting_ = false;
        events.push_back(Event::stopListening());
    }
    dropCall();
    events.push_back(Event::callEnded(length));
    events.push_back(Event::forgetSession());
}

// Leaves holder_ and cameraConsumer_ alone; a caller that needs them cleared does so itself.
void CallTracker::dropHolding() {
    heldSince_.reset();
    releasedAt_.reset();
    cameraEngaged_ = false;
    autoAttempted_ = false;
}

std::vector<CallTracker::Event> CallTracker::tick(CameraHolder camera, bool listening,
                                                  bool listeningStarting, bool autoListen,
                                                  bool callAppAudioActive,
                                                  const std::optional<std::string>& consumer,
                                                  Time now) {
    std::vector<Event> events;
    const auto since = [&](Time t) { return secondsBetween(t, now); };
    sessionStarting_ = listeningStarting && !listening;

    bool ended = false;
    if (camera != CameraHolder::nobody) {
        if (consumer && cameraConsumer_ && *cameraConsumer_ != *consumer) {
            // Another application holds the camera: its holding starts over.
            dropHolding();
            if (!stoppedAt_) {
                autoSuppressed_ = false;
            }
        }
        // The call belongs to a different application, so it cannot go on. A running call gets its
        // end events; a stopped one already sent callEnded and is only forgotten.
        if (consumer && callConsumer_ && callStartedAt_ && *consumer != *callConsumer_) {
            dropHolding();
            if (inCall_) {
                endCall(now, events);
                ended = true;
            } else {
                clearCall(events);
            }
        }
        if (!heldSince_) {
            heldSince_ = now;
        }
        releasedAt_.reset();
        holder_ = camera;
        if (consumer) {
            cameraConsumer_ = consumer;
        }
    } else if (heldSince_) {
        // A short loss of the camera keeps the holding and its engaged state; only a gap of
        // releaseGrace or more ends it.
        if (!releasedAt_) {
            releasedAt_ = now;
        }
        if (since(*releasedAt_) >= releaseGrace) {
            heldSince_.reset();
            releasedAt_.reset();
            cameraConsumer_.reset();
        }
    }

    if (!heldSince_) {
        cameraEngaged_ = false;
        holder_ = CameraHolder::nobody;
        cameraConsumer_.reset();
        if (!inCall_) {
            autoAttempted_ = false;
            if (!stoppedAt_) {
                autoSuppressed_ = false;
            }
        }
    } else if (camera != CameraHolder::nobody && !cameraEngaged_ &&
               since(*heldSince_) >= engageDelay) {
        cameraEngaged_ = true;
    }

    // While the camera stays engaged, a stopped call is kept past the rejoin window.
    if (!cameraEngaged_ && stoppedAt_ && since(*stoppedAt_) > rejoinWindow) {
        clearCall(events);
    }

    // Without this return, `listening` still being true would open a new call in the same tick
    // that ended the old one.
    if (ended) {
        return events;
    }

    if (!inCall_ && cameraEngaged_ && holder_ == CameraHolder::callApp) {
        // Clearing the stopped call first makes startCall open a new one instead of resuming it.
        if (callStartedAt_) {
            clearCall(events);
        }
        startCall(now, events);
    }

    if (listening && !listening_) {
        listening_ = true;
        listeningStartedAt_ = now;
        autoAttempted_ = false;
        if (!inCall_) {
            startCall(now, events);
        } else if (listenedThisCall_) {
            // Listening that begins for the first time in a running call sends no event; only a
            // later restart counts as a resume.
            events.push_back(Event::callResumed());
        }
        listenedThisCall_ = true;
    } else if (!listening && listening_) {
        listening_ = false;
        listeningStartedAt_.reset();
        // With no call application seen, listening is all that marks the call, so its end stops
        // the call. The start time stays, and no forgetSession is sent, so that it can resume.
        if (!sawCallApp_) {
            inCall_ = false;
            stoppedAt_ = now;
            callAppGoneSince_.reset();
            events.push_back(Event::callEnded(callStartedAt_ ? since(*callStartedAt_) : 0));
        }
    }

    if (inCall_) {
        // Stays true for the rest of the call and selects which ending rule applies below.
        if (camera == CameraHolder::callApp || callAppAudioActive ||
            (cameraEngaged_ && holder_ == CameraHolder::callApp)) {
            sawCallApp_ = true;
        }
        if (!callConsumer_) {
            if (camera != CameraHolder::nobody && consumer) {
                callConsumer_ = consumer;
            } else if (cameraEngaged_ && cameraConsumer_) {
                callConsumer_ = cameraConsumer_;
            }
        }
        bool over = false;
        if (sawCallApp_) {
            if (camera == CameraHolder::callApp || callAppAudioActive) {
                callAppGoneSince_.reset();
            } else {
                if (!callAppGoneSince_) {
                    callAppGoneSince_ = now;
                }
                over = since(*callAppGoneSince_) >= callEndGrace;
            }
        } else {
            callAppGoneSince_.reset();
            if (listening_ && !cameraEngaged_) {
                // The later of the two times counts, so speech heard before listening began cannot
                // use up the timeout: last heard at 10 s and listening from 50 s counts from 50 s.
                const Time reference =
                    std::max(lastHeardAt_.value_or(Time::min()), listeningStartedAt_.value_or(now));
                over = since(reference) >= quietTimeout;
            }
        }
        if (over) {
            endCall(now, events);
            // During the release grace the holding could still be engaged for the call
            // application, and the next tick would start a new call from it.
            if (camera == CameraHolder::nobody) {
                dropHolding();
                holder_ = CameraHolder::nobody;
                cameraConsumer_.reset();
            }
            return events;
        }
    }

    // Asked once per holding, since listening may take several ticks to begin; the attempt is
    // cleared when listening starts or the holding is dropped.
    if (!listening_ && autoListen && cameraEngaged_ && holder_ == CameraHolder::callApp &&
        !autoSuppressed_ && !autoAttempted_) {
        autoAttempted_ = true;
        events.push_back(Event::startListening());
    }
    return events;
}

}  // namespace dorediz::core
