#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "DoredizAgent/Protocol/RequestMeta.h"
#include "platform/system/Clock.h"

namespace dorediz::agent {

// What the app knows about the user's call when a chat message is sent. The chat turn copies
// it into the request metadata; the workspace snapshot writes its call and overlay lines.
struct CallState {
    // Whether cues can reach the camera.
    enum class OverlayStatus {
        running,  // "running": the overlay renderer works
        off,      // "off": switched off in the app
        stopped,  // "stopped": the renderer stopped and the app gave up restarting it
    };
    static std::string_view rawValue(OverlayStatus status);
    // Exact raw values only.
    static std::optional<OverlayStatus> overlayStatus(std::string_view raw);

    // Sent while the user prepares a future call rather than during one; the app sets it
    // after building the state.
    bool preparingCall = false;
    bool live = false;
    std::optional<platform::Clock::WallTime> since;
    bool listening = false;
    bool speakersSeparated = false;
    bool speakersLabeled = false;
    std::int64_t transcriptLines = 0;
    // The call application that holds the camera.
    std::optional<std::string> consumer;
    OverlayStatus overlay = OverlayStatus::running;

    CallState() = default;
    CallState(bool live, std::optional<platform::Clock::WallTime> since, bool listening,
              bool speakersSeparated, bool speakersLabeled, std::int64_t transcriptLines,
              std::optional<std::string> consumer, OverlayStatus overlay)
        : live(live),
          since(since),
          listening(listening),
          speakersSeparated(speakersSeparated),
          speakersLabeled(speakersLabeled),
          transcriptLines(transcriptLines),
          consumer(std::move(consumer)),
          overlay(overlay) {}

    // The call metadata of a model request: none unless live or listening.
    std::optional<RequestMeta::Call> meta() const;

    friend bool operator==(const CallState&, const CallState&) = default;
};

}  // namespace dorediz::agent
