/*
 * Prepares mono float audio for a target format and writes 16-bit samples to a descriptor.
 * monoConverter builds the resampler for a pair of rates, and convertMono then runs it on each
 * block, so both must be given the same fromRate and target format.
 */
#include "dorediz/Listening/MonoConversion.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>

namespace dorediz::listening {

constexpr std::size_t spareFrames = 32;

AudioBufferPtr convertMono(std::span<const float> samples, double fromRate, const AudioFormat& to,
                           platform::audio::SampleRateConverter& converter) {
    // Written as a negation so that a NaN rate is refused too, along with zero and negative ones.
    if (samples.empty() || !(fromRate > 0)) {
        return nullptr;
    }
    const double resampled = to.sampleRate / fromRate * static_cast<double>(samples.size());
    // 480 frames from 48000 to 16000 Hz give 160, so the buffer holds 192.
    const std::size_t capacity = static_cast<std::size_t>(std::trunc(resampled)) + spareFrames;
    auto output = std::make_shared<AudioBuffer>(to, capacity);
    const auto made =
        converter.process(samples.data(), samples.size(), output->storage(), capacity);
    if (!made || *made == 0) {
        return nullptr;
    }
    output->setFrameLength(*made);
    return output;
}

std::unique_ptr<platform::audio::SampleRateConverter> monoConverter(double fromRate,
                                                                    const AudioFormat& to) {
    using Converter = platform::audio::SampleRateConverter;
    if (!std::isfinite(fromRate) || to.channels != 1) {
        return nullptr;
    }
    return Converter::make(fromRate, to.sampleRate,
                           to.sample == AudioFormat::Sample::int16 ? Converter::Output::int16
                                                                   : Converter::Output::float32);
}

int writeSamples(int fd, std::span<const std::int16_t> samples) {
    const auto* bytes = reinterpret_cast<const char*>(samples.data());
    const std::size_t total = samples.size_bytes();
    std::size_t done = 0;
    while (done < total) {
        const ssize_t wrote = ::write(fd, bytes + done, total - done);
        // A signal came before any byte was written, so the same range is tried again.
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in and the loop cannot spin.
            return wrote < 0 ? errno : EIO;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return 0;
}

}  // namespace dorediz::listening
