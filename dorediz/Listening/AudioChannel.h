#pragma once

#include <string_view>

namespace dorediz::listening {

// The two sides a run listens to: the user's microphone and the call's audio from the tap.
enum class AudioChannel { mic, system };

// "mic" or "system", as logs, evidence names and the results file write them.
constexpr std::string_view rawValue(AudioChannel channel) {
    return channel == AudioChannel::mic ? "mic" : "system";
}

}  // namespace dorediz::listening
