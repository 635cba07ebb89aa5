#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Overlay/OverlayComposer.h"

namespace dorediz::agent {

// The two test cards put on the camera picture while the user checks how a call application
// shows the virtual camera, and what the user can answer.
namespace CallCheck {
inline constexpr std::int64_t cardWidth = 300;
inline constexpr std::int64_t cardHeight = 420;

// What the call application showed. Stored by its raw text.
enum class Answer {
    whole,    // "whole": both cards whole and sharp
    blurred,  // "blurred": blurred or missing
    cut,      // "cut": the lime edge strips cut off
};
std::string_view rawValue(Answer answer);
std::optional<Answer> answerNamed(std::string_view raw);

// The left card, then the right one, mirrored on the 1920-pixel canvas.
std::vector<OverlayComposer::Extra> cards();
// One card: a dark panel with a lime strip on its `outer` side ("left" or "right"), fine
// bars and a checkerboard.
OverlayComposer::Extra card(std::string_view id, std::int64_t x, std::string_view outer);
}  // namespace CallCheck

}  // namespace dorediz::agent
