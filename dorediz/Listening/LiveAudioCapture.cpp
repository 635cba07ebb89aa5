/*
 * Captures the microphone and, when wanted, the default output's monitor through PipeWire and
 * hands them as paired buffers to handle(). The stream callbacks only set wakePending_ and queue
 * drain(), which does the reading. Building, draining and tearing down share the serial capture
 * queue, so a drain meets either a finished graph or none. A build that fails midway tears down
 * its own parts before the error goes on to start(). A tap that fails costs only the system audio,
 * while a failing microphone fails the whole build.
 */
#include "dorediz/Listening/LiveAudioCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <exception>
#include <system_error>

#include "dorediz/Listening/AudioLog.h"
#include "dorediz/Listening/LiveAudioCaptureError.h"
#include "dorediz/Listening/LogindSleep.h"
#include "platform/runtime/MainThread.h"
#include "platform/system/Uuid.h"

namespace dorediz::listening {

namespace {

using platform::audio::CaptureStream;
using platform::audio::PipeWireConnection;
using platform::audio::SampleRateConverter;

// Used when the microphone's node gives no usable "audio.rate"; a missing rate doesn't fail the
// build.
constexpr double fallbackRate = 48000;

// Only the sample rates and the target's sample type matter here: the source's type and both
// channel counts are ignored, and any target type but int16 yields float32.
std::unique_ptr<SampleRateConverter> converterTo(const AudioFormat& from, const AudioFormat& to) {
    return SampleRateConverter::make(from.sampleRate, to.sampleRate,
                                     to.sample == AudioFormat::Sample::int16
                                         ? SampleRateConverter::Output::int16
                                         : SampleRateConverter::Output::float32);
}

std::string yesNo(bool value) {
    return value ? "yes" : "no";
}

}  // namespace

// Opens nothing yet: the file, the graph and the observers wait for start(). `tracks` may be null,
// in which case no track converters are made and stopOnQueue() has nothing to finish.
LiveAudioCapture::LiveAudioCapture(bool withTap, std::shared_ptr<CallAudioTrackSink> tracks,
                                   platform::Clock& clock, QDBusConnection sleepBus)
    : clock_(clock),
      wantsTap_(withTap),
      tracks_(std::move(tracks)),
      sleepBus_(std::move(sleepBus)),
      writeQueue_("com.revudizer.dorediz.live-audio.write", platform::QueuePriority::utility,
                  clock),
      queue_("com.revudizer.dorediz.live-audio", platform::QueuePriority::userInitiated, clock) {}

LiveAudioCapture::~LiveAudioCapture() {
    // Runs on the capture queue so that a drain in progress ends before the graph goes. The
    // stopped_ check keeps the tracks from being finished again after stop() or a failed build.
    queue_.sync([this] {
        if (!stopped_) {
            stopOnQueue();
        }
    });
    removeSleepObservers();
}

// The steps are reported as they begin, so the last one onStep saw tells where a failed start
// ended. There is no co_await: the graph is built, or has failed, before the body returns.
platform::Task<void> LiveAudioCapture::start(std::filesystem::path appendingTo) {
    step("microphone");
    audioLog("LiveAudioCapture: asking for the microphone");
    // Outside a sandbox nothing gates a process's microphone on Linux, so there is no one to ask.
    audioLog("LiveAudioCapture: microphone allowed (no per-application permission here)");

    step("graph");
    audioLog("LiveAudioCapture: building the graph");
    std::exception_ptr error;
    // Capturing by reference is sound because sync() returns only after the block has run.
    queue_.sync([&] {
        try {
            startOnQueue(appendingTo);
        } catch (...) {
            // Carried out of the queue's block and rethrown below, so the caller gets the original
            // exception. The sleep observers are then never installed.
            error = std::current_exception();
        }
    });
    if (error) {
        std::rethrow_exception(error);
    }
    audioLog("LiveAudioCapture: graph built");
    step("observers");
    if (platform::MainThread::isCurrent()) {
        installSleepObservers();
    } else {
        // The sleep observers belong to the main thread. The posted block may run after this
        // object is gone, so it checks the guard before touching any member.
        platform::MainThread::post([this, guard = lifetime_.guard()] {
            if (guard) {
                installSleepObservers();
            }
        });
    }
    co_return;
}

void LiveAudioCapture::stop() {
    queue_.sync([this] { stopOnQueue(); });
    removeSleepObservers();
}

// A failed open or seek throws before fileHandle_ is set and leaves stopped_ false, so the
// destructor still does the full stop. A failed build stops here instead.
void LiveAudioCapture::startOnQueue(const std::filesystem::path& url) {
    // The file must exist: the session made it; appending keeps what it holds.
    const int fd = ::open(url.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "open " + url.string());
    }
    // Takes ownership before the seek, so that a failing seek closes the descriptor as the
    // exception leaves.
    platform::FileDescriptor file(fd);
    if (::lseek(fd, 0, SEEK_END) < 0) {
        throw std::system_error(errno, std::generic_category(), "seek " + url.string());
    }
    fileHandle_ = std::move(file);
    stats_ = LiveAudioCaptureStats{};

    bool withTap = false;
    try {
        withTap = buildGraph(wantsTap_);
    } catch (...) {
        // buildGraph() has already dropped its graph; this call finishes the tracks, closes the
        // file and marks the capture stopped.
        stopOnQueue();
        throw;
    }
    // Takes what buildGraph() achieved, not wantsTap_: when the tap was wanted but failed, health
    // starts out as microphone-only.
    health_ = core::LiveCaptureHealth(withTap, nowSeconds());
    installDefaultInputListener();
    startWatchdog();
}

void LiveAudioCapture::stopOnQueue() {
    // Set first, so a drain still queued returns at once. The watchdog, the rebuild timer and the
    // listener go before the graph, so that none of them asks for a new one during the teardown.
    stopped_ = true;
    stopWatchdog();
    rebuildTimer_.cancel();
    removeDefaultInputListener();
    tearDownGraph();
    // After everything already queued there, so the file gets every block before it closes.
    writeQueue_.sync([this] {
        if (tracks_) {
            tracks_->finish(3);
        }
    });
    fileHandle_.reset();
}

// Returns whether the tap really runs, which can be false although `withTap` was true. On any
// exception the parts built so far are torn down, so the caller never sees half a graph.
bool LiveAudioCapture::buildGraph(bool withTap) {
    try {
        graphUid_ = platform::makeUuid();
        connection_ = std::make_unique<PipeWireConnection>("dorediz-listen");
        if (const int started = connection_->start(); started < 0) {
            throw LiveAudioCaptureError::coreAudio("pw_thread_loop_start", started);
        }
        // A refused connection shows in the first lookup, as "default device".
        connection_->connect();

        const std::uint32_t mic = defaultDevice(*connection_, defaultInput);
        if (mic == 0) {
            throw LiveAudioCaptureError::noInputDevice();
        }
        micName_ = deviceUID(*connection_, mic);

        double rate = fallbackRate;
        try {
            // Deliberately ignored: `rate` still holds the fallback, since the assignment never
            // took place.
            rate = nominalSampleRate(*connection_, mic);
        } catch (const LiveAudioCaptureError&) {
        }

        const AudioFormat capture{AudioFormat::Sample::float32, rate, 1};
        converter_ = converterTo(capture, pcmFormat);
        micConverter_ = converterTo(capture, pcmFormat);
        tapConverter_ = converterTo(capture, pcmFormat);
        if (!converter_ || !micConverter_ || !tapConverter_) {
            throw LiveAudioCaptureError::coreAudio("converter", -1);
        }
        // Needed only with a sink for tracks. Unlike the three converters above, a null one here
        // doesn't fail the build.
        if (tracks_) {
            micTrackConverter_ = converterTo(capture, trackFormat);
            tapTrackConverter_ = converterTo(capture, trackFormat);
        }

        const auto streamRate = static_cast<std::uint32_t>(std::lround(rate));
        auto wake = [this] {
            // Only the callback that turns the flag from false to true queues a drain, so a burst
            // of callbacks leaves one drain waiting rather than one each.
            if (!wakePending_.exchange(true)) {
                queue_.async([this] { drain(); });
            }
        };
        CaptureStream::Description micDescription;
        micDescription.nodeName = "com.revudizer.dorediz.listen." + graphUid_ + ".mic";
        micDescription.target = micName_;
        micDescription.rate = streamRate;
        // A hundredth of a second per cycle and a ring of one second: at 44100 Hz that is 441 and
        // 44100 frames. The lower bound of 1 keeps rates under 100 Hz from giving a quantum of 0.
        micDescription.quantum = std::max<std::uint32_t>(streamRate / 100, 1);
        micDescription.ringFrames = streamRate;
        micStream_ = std::make_unique<CaptureStream>(*connection_, micDescription, wake);
        // A microphone stream that fails or is dropped is a gone device, if the node agrees.
        micStream_->setStateObserver([this](CaptureStream::State state) {
            if (state == CaptureStream::State::error ||
                state == CaptureStream::State::unconnected) {
                // Hops to the capture queue, which owns the graph, rather than acting inside the
                // stream's callback. The observer is set before connect() so that early state
                // changes reach it too.
                queue_.async([this] { aliveFired(); });
            }
        });
        if (const int connected = micStream_->connect(); connected < 0) {
            throw LiveAudioCaptureError::coreAudio("pw_stream_connect", connected);
        }

        if (withTap) {
            // From here on errors are collected in `status` instead of thrown: without a sink it
            // becomes -ENOENT, the note below goes out and the microphone carries on alone.
            int status = 0;
            std::uint32_t sink = 0;
            std::string sinkName;
            try {
                sink = defaultDevice(*connection_, defaultOutput);
                if (sink == 0) {
                    status = -ENOENT;
                } else {
                    sinkName = deviceUID(*connection_, sink);
                }
            } catch (const LiveAudioCaptureError& error) {
                status = error.status();
            }
            if (status == 0) {
                // Copied from the microphone's description so that rate, quantum and ring size
                // agree; drain() relies on this when it takes equal frame counts from both rings.
                CaptureStream::Description tap = micDescription;
                tap.nodeName = "com.revudizer.dorediz.listen." + graphUid_ + ".system";
                tap.target = sinkName;
                tap.captureSink = true;
                // Only the microphone wakes the queue: it clocks the pair.
                tapStream_ = std::make_unique<CaptureStream>(*connection_, tap, nullptr);
                status = tapStream_->connect();
                if (status < 0) {
                    tapStream_.reset();
                } else {
                    tapID_ = sink;
                }
            }
            if (status != 0) {
                note("System audio capture unavailable (" + std::to_string(status) +
                     ") — capturing the microphone only. Check that an output device is "
                     "available.");
            }
        }

        inputFormat_ = capture;
        micID_ = mic;
        emptyBufferNoted_ = false;
        installAliveListener(mic);

        const bool hasTap = tapStream_ != nullptr;
        stats_.sampleRate = rate;
        stats_.label = hasTap ? "mic + system" : "mic only";
        // tearDownGraph() leaves tapHeard_ alone, so a rebuild with the tap reports separated
        // channels at once if the tap was heard before.
        stats_.separated = hasTap ? tapHeard_ : false;
        audioLog("LiveAudioCapture: running at " + std::to_string(std::llround(rate)) +
                 " Hz, system tap: " + (hasTap ? "true" : "false") +
                 ", heard: " + (tapHeard_ ? "true" : "false") + "; " + describeGraph());
        return hasTap;
    } catch (...) {
        tearDownGraph();
        throw;
    }
}

// Works on a partly built graph too, since resetting an empty member does nothing. The connection
// goes after the streams, which were constructed on it. Converters not reset here stay until the
// next build replaces them.
void LiveAudioCapture::tearDownGraph() {
    removeAliveListener();
    // Streams first: once they are gone no PipeWire callback wakes the queue again.
    tapStream_.reset();
    micStream_.reset();
    connection_.reset();
    tapID_ = 0;
    converter_.reset();
    inputFormat_.reset();
    micID_ = 0;
}

// Reads the live state for the log. Each "a/b" pair goes from strict to loose: the microphone
// streaming, then either stream; the node running, then running or idle. A suspended node thus
// gives "no/no alive true".
std::string LiveAudioCapture::describeGraph() const {
    if (!micStream_ || !connection_) {
        return "no aggregate";
    }
    const bool micStreaming = micStream_->state() == CaptureStream::State::streaming;
    const bool tapStreaming = tapStream_ && tapStream_->state() == CaptureStream::State::streaming;
    const int streams = tapStream_ ? 2 : 1;
    std::string text = "subdevices [\"" + micName_ + "\"]";
    text += ", taps " + std::to_string(tapStream_ ? 1 : 0);
    text += ", input streams " + std::to_string(streams);
    text += ", output streams 0";
    text +=
        ", aggregate running " + yesNo(micStreaming) + "/" + yesNo(micStreaming || tapStreaming);
    if (micID_ != 0) {
        const auto node = connection_->node(micID_);
        text += ", mic running " + yesNo(node && node->state == "running") + "/" +
                yesNo(node && (node->state == "running" || node->state == "idle")) + " alive " +
                (node ? "true" : "false");
    }
    return text;
}

void LiveAudioCapture::drain() {
    // Cleared before the rings are read: frames arriving during the loop can then queue another
    // drain. Clearing it afterwards could lose a wake and leave frames lying until the next one.
    wakePending_.store(false);
    if (stopped_ || !micStream_) {
        return;
    }
    auto& micRing = micStream_->ring();
    const std::size_t most = micRing.capacity();
    // The tap may run ahead of the microphone by at most this much before its oldest goes.
    const std::size_t tapLead =
        inputFormat_ ? static_cast<std::size_t>(inputFormat_->sampleRate / 10) : 4800;
    for (;;) {
        const std::size_t n = std::min(micRing.available(), most);
        if (n == 0) {
            return;
        }
        // The chunks only grow, to avoid reallocating, and may be longer than `n`; that is why
        // sizes below come from `n` and not from the vector.
        micChunk_.resize(std::max(micChunk_.size(), n));
        micRing.read(micChunk_.data(), n);
        InputBuffer list[2];
        list[0] = {1, static_cast<std::uint32_t>(n * sizeof(float)), micChunk_.data()};
        std::size_t count = 1;
        if (tapStream_) {
            auto& tapRing = tapStream_->ring();
            if (const std::size_t held = tapRing.available(); held > n + tapLead) {
                // Drops the oldest tap frames to bound the delay. With n = 480, a lead of 4800 and
                // 6000 held, 720 are skipped; the read then takes 480 and leaves 4800.
                tapRing.skip(held - n - tapLead);
            }
            tapChunk_.resize(std::max(tapChunk_.size(), n));
            const std::size_t got = tapRing.read(tapChunk_.data(), n);
            // The chunk still holds samples from the last round, which would be heard again
            // without this. With n = 480 and 300 read, the last 180 become zero.
            std::fill(tapChunk_.begin() + static_cast<std::ptrdiff_t>(got),
                      tapChunk_.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
            list[1] = {1, static_cast<std::uint32_t>(n * sizeof(float)), tapChunk_.data()};
            count = 2;
        }
        handle(std::span<const InputBuffer>(list, count));
    }
}

std::uint32_t LiveAudioCapture::defaultDevice(PipeWireConnection& connection,
                                              std::string_view selector) {
    int status = 0;
    const std::optional<std::string> value = connection.defaultValue(selector, status);
    if (status != 0) {
        // A lookup error throws, while the cases below return 0, so buildGraph() can tell a
        // failing connection from a computer without a microphone.
        throw LiveAudioCaptureError::coreAudio("default device", status);
    }
    if (!value) {
        return 0;
    }
    const std::optional<std::string> name = platform::audio::metadataNodeName(*value);
    if (!name) {
        return 0;
    }
    const auto node = connection.nodeNamed(*name);
    if (!node) {
        return 0;
    }
    // With no source left the session manager may name a sink as the default source: that is
    // no microphone.
    const std::string_view wanted = selector == defaultInput ? "Audio/Source" : "Audio/Sink";
    // Compares only the beginning, so "Audio/Source/Virtual" also counts as a source.
    // "Audio/Duplex" serves both directions.
    const std::string_view kind = node->mediaClass;
    const bool fits = kind.substr(0, wanted.size()) == wanted || kind == "Audio/Duplex";
    return fits ? node->id : 0;
}

std::string LiveAudioCapture::deviceUID(PipeWireConnection& connection, std::uint32_t device) {
    const auto node = connection.node(device);
    if (!node || node->name.empty()) {
        throw LiveAudioCaptureError::coreAudio("device name", -ENOENT);
    }
    return node->name;
}

double LiveAudioCapture::nominalSampleRate(PipeWireConnection& connection, std::uint32_t device) {
    const auto node = connection.node(device);
    if (!node) {
        throw LiveAudioCaptureError::coreAudio("sample rate", -ENOENT);
    }
    const auto found = node->properties.find("audio.rate");
    if (found == node->properties.end()) {
        throw LiveAudioCaptureError::coreAudio("sample rate", -ENOENT);
    }
    double rate = 0;
    const std::string& text = found->second;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rate);
    // The whole text must be a number: "48000" passes, while "48000 Hz" stops early and is
    // refused. !(rate > 0) also catches NaN, which `rate <= 0` would let through; infinity needs
    // its own check.
    if (error != std::errc() || end != text.data() + text.size() || !(rate > 0) ||
        !std::isfinite(rate)) {
        throw LiveAudioCaptureError::coreAudio("sample rate", -EINVAL);
    }
    return rate;
}

// A missing node or key gives one "err" item with the negative error number, whereas text that
// isn't a JSON array gives an empty list. ["FL", 2] becomes "FL" and "2", as items that aren't
// strings are dumped as JSON.
std::vector<std::string> LiveAudioCapture::stringList(PipeWireConnection& connection,
                                                      std::uint32_t device, std::string_view key) {
    const auto node = connection.node(device);
    const auto found = node ? node->properties.find(std::string(key))
                            : std::map<std::string, std::string>::const_iterator();
    // `node` is tested first: without one, `found` is a default-constructed iterator that must not
    // be compared.
    if (!node || found == node->properties.end()) {
        return {"err" + std::to_string(-ENOENT)};
    }
    const nlohmann::json parsed =
        nlohmann::json::parse(found->second, nullptr, /*allow_exceptions=*/false);
    std::vector<std::string> items;
    if (parsed.is_array()) {
        for (const auto& item : parsed) {
            items.push_back(item.is_string() ? item.get<std::string>() : item.dump());
        }
    }
    return items;
}

std::string LiveAudioCapture::flag(PipeWireConnection& connection, std::uint32_t device,
                                   std::string_view key) {
    const auto node = connection.node(device);
    const auto found = node ? node->properties.find(std::string(key))
                            : std::map<std::string, std::string>::const_iterator();
    if (!node || found == node->properties.end()) {
        return "err" + std::to_string(-ENOENT);
    }
    // Anything but "0" and "false" counts as yes, even an empty value.
    return found->second == "0" || found->second == "false" ? "no" : "yes";
}

void LiveAudioCapture::note(const std::string& text) {
    audioLog("LiveAudioCapture: " + text);
    // The text is copied because the block runs later. Both the guard and onNote are checked on
    // the main thread at that time, so a capture gone by then or an unset handler just drops the
    // note.
    platform::MainThread::post([this, guard = lifetime_.guard(), text] {
        if (guard && onNote) {
            onNote(text);
        }
    });
}

void LiveAudioCapture::step(const std::string& name) {
    platform::MainThread::post([this, guard = lifetime_.guard(), name] {
        if (guard && onStep) {
            onStep(name);
        }
    });
}

// Uses the injected clock, so health times follow the same clock as the queues. The double keeps
// fractions: 1500 ms gives 1.5.
double LiveAudioCapture::nowSeconds() const {
    return std::chrono::duration<double>(clock_.now().time_since_epoch()).count();
}

}  // namespace dorediz::listening
