#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "dorediz/Listening/AudioBuffer.h"
#include "platform/audio/SampleRateConverter.h"

namespace dorediz::listening {

// One call of `converter` on mono float samples at `fromRate`, into a new buffer of `to` sized
// (to's rate ÷ fromRate × frames) + 32 frames; none when the converter fails or makes nothing.
AudioBufferPtr convertMono(std::span<const float> samples, double fromRate, const AudioFormat& to,
                           platform::audio::SampleRateConverter& converter);

// A converter from mono float at `fromRate` into `to`; none for rates it cannot take.
std::unique_ptr<platform::audio::SampleRateConverter> monoConverter(double fromRate,
                                                                    const AudioFormat& to);

// 0 or the errno of the first failed write; short writes go on where they stopped.
int writeSamples(int fd, std::span<const std::int16_t> samples);

}  // namespace dorediz::listening
