// dorediz-capture: lists cameras and captures frames through the app's capture session.
//
//   dorediz-capture --list
//   dorediz-capture --device synthetic:pattern --frames 90 --out DIR
//   dorediz-capture --device scripted:webcam --size 1280x720 --fps 30 --frames 30
//   dorediz-capture --device /dev/video0 --frames 90 --out DIR     (a real webcam)
//
// Devices: a V4L2 unique id or node, "synthetic:pattern" / "synthetic:photo" (see
// SyntheticCamera::fromSpec), or "scripted:webcam", a scripted V4L2 webcam driven through
// the real V4L2 backend. --fault busy|denied|unplug|stall plays a failure on the synthetic
// and scripted devices.

#include <fcntl.h>
#include <linux/videodev2.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DoredizCore/Capture/CameraCapture.h"
#include "DoredizCore/Imaging/PngFile.h"
#include "platform/system/CommandLine.h"
#include "platform/video/ScriptedV4l2Device.h"
#include "platform/video/SyntheticCamera.h"
#include "platform/video/SystemVideoDevices.h"
#include "platform/video/V4l2Camera.h"

using namespace dorediz;

namespace {

// The defaults ask for 90 frames at 30 fps, about three seconds of video. The photo is used only
// with a synthetic device.
struct Options {
    bool list = false;
    std::string device;
    int width = 1280;
    int height = 720;
    int fps = 30;
    int frames = 90;
    std::optional<std::filesystem::path> out;
    std::optional<std::filesystem::path> photo;
    // Empty means no fault; main accepts only the four names in the usage text.
    std::string fault;
};

constexpr const char* usageText =
    "usage: dorediz-capture --list\n"
    "       dorediz-capture --device SPEC [--size WxH] [--fps N] [--frames N] [--out DIR]\n"
    "                       [--photo PNG] [--fault busy|denied|unplug|stall]\n";
const dorediz::platform::CommandLine commandLine("dorediz-capture", usageText);

int usage(const std::string& problem) {
    return commandLine.wrong(problem);
}

// A range with equal ends is printed as one number: 30-30 and 5-15 together give "30, 5-15 fps".
std::string ratesText(const platform::VideoFormat& format) {
    if (format.rateRanges.empty()) {
        return "rate not given";
    }
    std::vector<std::string> parts;
    for (const auto& range : format.rateRanges) {
        parts.push_back(range.minRate == range.maxRate
                            ? fmt::format("{:g}", range.maxRate)
                            : fmt::format("{:g}-{:g}", range.minRate, range.maxRate));
    }
    return fmt::format("{} fps", fmt::join(parts, ", "));
}

void printDevice(const platform::CaptureDevice& device) {
    const auto info = device.info();
    fmt::print("{}\n  name: {}\n  node: {}\n  driver: {}  bus: {}\n", info.uniqueID, info.name,
               info.path, info.driver, info.busInfo);
    for (const auto& format : device.formats()) {
        fmt::print("  {} {}x{}: {}\n", platform::videoFourCCName(format.pixelFormat), format.width,
                   format.height, ratesText(format));
    }
}

// Takes frames from the capture, passes them to writer queues and lets main wait for the outcome.
// The mutex guards the counters, stamps and failure, which the delegate calls, the writer jobs and
// main all touch. The writer list itself is not guarded: it changes only in the constructor and in
// finish.
class Recorder final : public core::CameraCaptureDelegate {
  public:
    Recorder(int wanted, std::optional<std::filesystem::path> out)
        : wanted_(wanted), out_(std::move(out)) {
        for (int i = 0; i < 4; ++i) {
            writers_.push_back(
                std::make_unique<platform::SerialQueue>(fmt::format("capture.writer{}", i)));
        }
    }
    // Waits for the writers.
    void finish() { writers_.clear(); }

    void cameraCaptureDidOutput(core::CameraCapture&, const core::PixelBufferRef& frame,
                                platform::Clock::TimePoint timestamp) override {
        std::unique_lock lock(mutex_);
        // Frames beyond the wanted number are dropped, so written_ cannot exceed wanted_ and the
        // stamps cover only accepted frames.
        if (count_ >= wanted_) {
            return;
        }
        stamps_.push_back(timestamp);
        // The index names the file and picks the writer: with four writers, frames 0, 4 and 8 go
        // to writer 0. Files can therefore be finished out of order, but their numbers follow the
        // order of capture.
        const int index = count_++;
        // Released before the job is queued, so that handing over a frame does not hold up the
        // writers, which need the same mutex to report.
        lock.unlock();
        // PNG writing is slower than a camera: it runs beside the capture queue, spread over
        // a few writers, so that no frame is dropped for it.
        writers_[std::size_t(index) % writers_.size()]->async([this, frame, index] {
            // Without an output folder the job only counts, so waiting works the same way in both
            // cases.
            if (out_) {
                std::string error;
                if (!core::writePng(*out_ / fmt::format("frame-{:04d}.png", index), *frame,
                                    &error)) {
                    fmt::print(stderr, "could not write frame {}: {}\n", index, error);
                }
            }
            std::lock_guard lock(mutex_);
            // Counts finished jobs, including one whose write failed, so that wait can still reach
            // its target.
            ++written_;
            changed_.notify_all();
        });
    }
    // Wakes main at once instead of letting it sit out the time limit. A later failure replaces
    // the text of an earlier one.
    void cameraCaptureDidFail(core::CameraCapture&, const core::CaptureError& error) override {
        std::lock_guard lock(mutex_);
        failure_ = error.description();
        changed_.notify_all();
    }
    void cameraCaptureDidUpdateSourceDiagnostics(core::CameraCapture&,
                                                 const core::CameraSourceDiagnostics& d) override {
        fmt::print(
            "diagnostics: {} ({}), position {}, frames {} {}x{}, requested {}x{}@{}, "
            "active format {}x{}@{:.2f}, mirrored {}, origin {}, display mirroring {}\n",
            d.deviceName, d.deviceUniqueID, d.devicePosition,
            core::CameraSourceContract::pixelFormatName(d.pixelFormat), d.frameWidth, d.frameHeight,
            d.requestedWidth, d.requestedHeight, d.requestedFPS, d.activeFormatWidth,
            d.activeFormatHeight, d.activeFPS, d.connectionMirrored ? "yes" : "no",
            d.processingOrigin, d.displayMirroring);
    }

    // Until all frames are written, a failure, or the time is up.
    bool wait(std::chrono::seconds limit) {
        // The condition is tested under the lock before sleeping, so frames or a failure that came
        // before the call are not missed. A failure is never cleared, so every wait after it
        // returns immediately.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return written_ >= wanted_ || failure_; });
    }
    // Gives the finished jobs, not the accepted frames, so it can lag behind the number of stamps
    // until finish has run.
    int count() {
        std::lock_guard lock(mutex_);
        return written_;
    }
    std::optional<std::string> failure() {
        std::lock_guard lock(mutex_);
        return failure_;
    }
    std::vector<platform::Clock::TimePoint> stamps() {
        std::lock_guard lock(mutex_);
        return stamps_;
    }

  private:
    const int wanted_;
    const std::optional<std::filesystem::path> out_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Frames accepted so far, and the next index. At all times written_ <= count_ <= wanted_.
    int count_ = 0;
    int written_ = 0;
    std::vector<platform::Clock::TimePoint> stamps_;
    std::optional<std::string> failure_;
    // Declared last and so destroyed first: jobs still running use the mutex, the condition and
    // the counters above.
    std::vector<std::unique_ptr<platform::SerialQueue>> writers_;
};

// Derives the rate from the gaps, not the frames: 31 stamps spaced 1/30 s apart make 30 gaps over
// 1 s, which is 30 fps and not 31. With fewer than two stamps there is no gap, and nothing is
// printed.
void printTiming(const std::vector<platform::Clock::TimePoint>& stamps) {
    if (stamps.size() < 2) {
        return;
    }
    std::vector<double> gaps;
    for (std::size_t i = 1; i < stamps.size(); ++i) {
        gaps.push_back(
            std::chrono::duration<double, std::milli>(stamps[i] - stamps[i - 1]).count());
    }
    const double total = std::chrono::duration<double>(stamps.back() - stamps.front()).count();
    fmt::print(
        "timing: {} frames over {:.3f} s, {:.2f} fps, interval min {:.1f} ms, max {:.1f} ms\n",
        stamps.size(), total, double(gaps.size()) / total,
        *std::min_element(gaps.begin(), gaps.end()), *std::max_element(gaps.begin(), gaps.end()));
}

// An error from the device gives the most exact name, so it is preferred. Otherwise the failure
// text decides; rfind with position 0 matches only at the start of the text.
std::string issueOf(const core::CameraCapture& capture, const std::string& failure) {
    if (auto device = capture.lastDeviceError()) {
        return std::string(platform::videoErrorKindName(device->kind()));
    }
    return failure.rfind("No camera available", 0) == 0 ? "noCamera" : "captureFailure";
}

}  // namespace

int main(int argc, char** argv) {
    commandLine.answerStandardOptions(argc, argv);
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument and moves the loop on past it. The conditions below call it only
        // after the option name has matched, so other arguments are not swallowed. An option at
        // the end without a value gets nullopt and ends up as an unknown argument.
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) {
                return std::nullopt;
            }
            return std::string(argv[++i]);
        };
        std::optional<std::string> v;
        if (arg == "--list") {
            options.list = true;
        } else if (arg == "--device" && (v = value())) {
            options.device = *v;
        } else if (arg == "--size" && (v = value())) {
            if (std::sscanf(v->c_str(), "%dx%d", &options.width, &options.height) != 2 ||
                options.width < 1 || options.height < 1 || options.width > 7680 ||
                options.height > 4320) {
                return usage("bad size " + *v);
            }
        } else if (arg == "--fps" && (v = value())) {
            // atoi gives 0 for text without digits, which the lower bound then rejects.
            options.fps = std::atoi(v->c_str());
            if (options.fps < 1 || options.fps > 240) {
                return usage("bad rate " + *v);
            }
        } else if (arg == "--frames" && (v = value())) {
            options.frames = std::atoi(v->c_str());
            if (options.frames < 1 || options.frames > 100000) {
                return usage("bad frame count " + *v);
            }
        } else if (arg == "--out" && (v = value())) {
            options.out = *v;
        } else if (arg == "--photo" && (v = value())) {
            options.photo = *v;
        } else if (arg == "--fault" && (v = value())) {
            options.fault = *v;
            if (options.fault != "busy" && options.fault != "denied" && options.fault != "unplug" &&
                options.fault != "stall") {
                return usage("unknown fault " + *v);
            }
        } else {
            return usage("unknown argument " + arg);
        }
    }

    // The capture is given this list and so sees only the device picked here. At most one of the
    // two pointers below gets set, and the fault code tests them to find the device to act on.
    platform::StaticVideoDevices chosen;
    std::shared_ptr<platform::SyntheticCamera> synthetic;
    std::unique_ptr<platform::ScriptedV4l2Device> scripted;

    // Listing wins over all the capture options and returns before any of them is used.
    if (options.list) {
        fmt::print("System cameras:\n");
        for (const auto& device : platform::systemVideoDevices().devices()) {
            printDevice(*device);
        }
        fmt::print("Synthetic cameras:\n");
        for (const char* spec : {"synthetic:pattern", "synthetic:photo"}) {
            printDevice(*platform::SyntheticCamera::fromSpec(spec));
        }
        fmt::print("Scripted V4L2 webcam:\n");
        platform::ScriptedV4l2Device io(platform::ScriptedV4l2Device::webcam());
        auto info = platform::V4l2Camera::probe(io, io.script().path);
        // Replaced so that the list shows the very text that --device accepts.
        info->uniqueID = "scripted:webcam";
        printDevice(platform::V4l2Camera(io, *info));
        return 0;
    }
    if (options.device.empty()) {
        return usage("give --list or --device");
    }

    if (platform::SyntheticCamera::isSpec(options.device)) {
        synthetic = platform::SyntheticCamera::fromSpec(options.device);
        if (!synthetic) {
            return usage("bad synthetic camera " + options.device);
        }
        if (options.photo) {
            auto picture = core::readPng(*options.photo);
            if (!picture) {
                return usage("cannot read photo " + options.photo->string());
            }
            // Rebuild with the photo as the picture.
            platform::SyntheticCamera::Options o;
            o.picture = platform::SyntheticCamera::Picture::photo;
            o.name = synthetic->info().name;
            // Name and ID are carried over, so the camera is reported the same way with or without
            // a photo.
            o.uniqueID = synthetic->info().uniqueID;
            platform::SyntheticCamera::Photo photo;
            photo.width = picture->width();
            photo.height = picture->height();
            photo.bytesPerRow = picture->bytesPerRow();
            // The bytes are copied row padding and all, which is why bytesPerRow has to go with
            // them.
            photo.pixels.assign(picture->data(), picture->data() + picture->byteCount());
            o.photo = std::move(photo);
            synthetic = platform::SyntheticCamera::create(std::move(o));
        }
        // Comes after a possible rebuild, since a fault set on the first camera would be lost with
        // it.
        if (options.fault == "busy")
            synthetic->setBusy(true);
        if (options.fault == "denied")
            synthetic->setDenied(true);
        chosen.add(synthetic);
    } else if (options.device == "scripted:webcam") {
        scripted =
            std::make_unique<platform::ScriptedV4l2Device>(platform::ScriptedV4l2Device::webcam());
        auto info = platform::V4l2Camera::probe(*scripted, scripted->script().path);
        info->uniqueID = "scripted:webcam";
        // Busy lets the device open and fails when the format is set; denied fails the opening
        // itself. Both are set after the probe on the same device, so they affect the capture and
        // not the probe.
        if (options.fault == "busy")
            scripted->setError(VIDIOC_S_FMT, EBUSY);
        if (options.fault == "denied")
            scripted->setOpenError(EACCES);
        chosen.add(std::make_shared<platform::V4l2Camera>(*scripted, *info));
    } else {
        for (const auto& device : platform::systemVideoDevices().devices()) {
            const auto info = device->info();
            // Either the unique ID or the node path selects a camera. The option is then changed
            // to the unique ID.
            if (info.uniqueID == options.device || info.path == options.device) {
                options.device = info.uniqueID;
                chosen.add(device);
            }
        }
    }
    // An existing folder is no error here. It is made before the capture starts, so the writers
    // find it in place.
    if (options.out) {
        std::error_code error;
        std::filesystem::create_directories(*options.out, error);
        if (error) {
            return usage("cannot create " + options.out->string() + ": " + error.message());
        }
    }

    // Stays empty when no system camera matched. The capture then starts with an empty device
    // list, and the line below prints the device as it was typed.
    std::optional<std::string> cameraID;
    if (auto devices = chosen.devices(); !devices.empty()) {
        cameraID = devices.front()->info().uniqueID;
    }
    fmt::print("capturing {} at {}x{}@{}\n", cameraID.value_or(options.device), options.width,
               options.height, options.fps);
    auto recorder = std::make_shared<Recorder>(options.frames, options.out);
    int status = 0;
    {
        // The inner scope ends the capture before finish empties the writer list, while the
        // recorder lives on to be read.
        core::CameraCapture capture(cameraID, options.width, options.height, options.fps, true, {},
                                    chosen);
        // Set before the start, so that an early frame or failure has a receiver.
        capture.setDelegate(recorder);
        capture.start();
        // Five seconds to start up, plus the frames at no more than 15 fps, so a camera running at
        // half of 30 fps still makes it. 90 frames at 30 fps allow 5 + 90 / 15 = 11 s; at 5 fps
        // they allow 5 + 18 = 23 s.
        const auto limit =
            std::chrono::seconds(5 + options.frames / std::max(1, std::min(options.fps, 15)));
        if (options.fault == "unplug" || options.fault == "stall") {
            // Lets the stream run normally before the fault. This wait also ends once all frames
            // are in: with --frames 30 at 30 fps that is after about a second, and the count after
            // the fault is then 0. Busy and denied were set before the start and take the other
            // branch.
            recorder->wait(std::chrono::seconds(2));
            if (synthetic && options.fault == "unplug")
                synthetic->unplug();
            if (synthetic && options.fault == "stall")
                synthetic->setStalled(true);
            if (scripted && options.fault == "unplug")
                scripted->unplug();
            if (scripted && options.fault == "stall")
                scripted->setStalled(true);
            const int before = recorder->count();
            recorder->wait(std::chrono::seconds(2));
            fmt::print("after the {}: {} frames more\n", options.fault, recorder->count() - before);
        } else {
            recorder->wait(limit);
        }
        // An empty job run synchronously returns only after the work queued before it, so a
        // failure still on its way is recorded before it is read.
        core::CameraCapture::sharedQueue().sync([] {});
        // A failure told to the recorder comes first. Failing that, the device error kept by the
        // capture shows a stream that ended. Either one makes the exit status 1.
        if (auto failure = recorder->failure()) {
            fmt::print("failed: {}\nissue: {}\n", *failure, issueOf(capture, *failure));
            status = 1;
        } else if (auto ended = capture.lastDeviceError()) {
            fmt::print("stream ended: {}\nissue: {}\n", ended->what(),
                       platform::videoErrorKindName(ended->kind()));
            status = 1;
        }
        capture.stop();
    }
    // Has to come before the count below, which would otherwise miss frames still being written.
    recorder->finish();
    printTiming(recorder->stamps());
    fmt::print("frames: {}{}\n", recorder->count(),
               options.out ? " written to " + options.out->string() : std::string());
    // Only for a run without a reported failure, which has already set the status and printed its
    // reason.
    if (status == 0 && recorder->count() < options.frames) {
        fmt::print("fewer frames than asked for\n");
        status = 1;
    }
    return status;
}
