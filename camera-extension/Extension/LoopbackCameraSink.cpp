/*
 * Finds a loopback video device, writes frames to it and reports who reads it. Search, reader news
 * and loss all run as tasks on one serial queue, while send() writes on its caller's thread. Each
 * opened device gets a generation number that its callbacks carry, so news of a closed one is
 * dropped. Reader lists end up in publish(), which stores them and tells the receiver. sendMutex_
 * orders writes against the end of reading and is taken before mutex_, which guards the output,
 * the readers and the callback.
 */
#include "camera-extension/Extension/LoopbackCameraSink.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "camera-extension/Extension/ExtensionLog.h"
#include "platform/video/ProcessFiles.h"

namespace dorediz::camera {

LoopbackCameraSink::LoopbackCameraSink(Options options, platform::Clock& clock)
    : options_(std::move(options)),
      queue_("com.revudizer.dorediz.extension.loopback", platform::QueuePriority::utility, clock) {
    if (!options_.holders) {
        options_.holders = [](const std::string& path) { return platform::processesHolding(path); };
    }
    if (!options_.identity) {
        options_.identity = [](std::int32_t pid) { return platform::executableOf(pid); };
    }
    if (options_.selfPid == 0) {
        options_.selfPid = static_cast<std::int32_t>(::getpid());
    }
}

LoopbackCameraSink::~LoopbackCameraSink() {
    // Run on the queue, this cannot fall between another task's alive.lock() check and its work.
    // Tasks that come later find the weak pointer expired and do nothing.
    auto retire = [this] {
        alive_.reset();
        timer_.cancel();
    };
    if (!queue_.sync(retire)) {
        retire();
    }
    queue_.shutdown(platform::SerialQueue::Shutdown::drop);
    std::shared_ptr<platform::V4l2LoopbackOutput> output;
    {
        std::lock_guard lock(mutex_);
        output = std::move(output_);
        readersChanged_ = nullptr;
    }
    // Joins the output's event thread, whose news now finds the queue shut.
    output.reset();
}

void LoopbackCameraSink::setReadersChanged(ReadersChanged readersChanged) {
    std::lock_guard lock(mutex_);
    readersChanged_ = std::move(readersChanged);
}

void LoopbackCameraSink::start() {
    queue_.async([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock()) {
            search();
        }
    });
}

std::vector<LoopbackCameraSink::Client> LoopbackCameraSink::readers() const {
    std::lock_guard lock(mutex_);
    return readers_;
}

bool LoopbackCameraSink::hasReaders() const {
    std::lock_guard lock(mutex_);
    return !readers_.empty();
}

std::optional<std::string> LoopbackCameraSink::devicePath() const {
    std::lock_guard lock(mutex_);
    if (!output_) {
        return std::nullopt;
    }
    return output_->path();
}

std::error_code LoopbackCameraSink::send(const core::PixelBuffer& frame) {
    std::shared_ptr<platform::V4l2LoopbackOutput> output;
    std::uint64_t generation;
    // Held through the write, so that no frame lands after the black one of a period's end.
    std::lock_guard sending(sendMutex_);
    {
        std::lock_guard lock(mutex_);
        // publish() empties readers_ under the same sendMutex_, so once the last reader is gone no
        // further picture is written.
        if (!output_ || readers_.empty()) {
            return std::error_code(EAGAIN, std::generic_category());
        }
        output = output_;
        generation = generation_;
    }
    const std::error_code error =
        output->write(frame.data(), frame.bytesPerRow(), frame.width(), frame.height());
    // This is the caller's thread, so the loss is posted to the queue. Other errors are only
    // returned and the device stays open.
    if (error.value() == ENODEV) {
        queue_.async([this, generation, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.lock() && generation == generation_) {
                lose("the device went away");
            }
        });
    }
    return error;
}

void LoopbackCameraSink::flush() {
    queue_.sync([] {});
}

void LoopbackCameraSink::search() {
    {
        std::lock_guard lock(mutex_);
        // A repeated start() ends here while a device is open.
        if (output_) {
            return;
        }
    }
    const auto path =
        platform::V4l2LoopbackOutput::find(*options_.io, options_.label, options_.sysfsClass);
    if (!path) {
        scheduleSearch();
        return;
    }
    // Captured by the callbacks below before it becomes current. From a fresh start the first
    // device is 1, its loss moves the counter to 2, and the next device opened is 3.
    const std::uint64_t generation = generation_ + 1;
    platform::V4l2LoopbackOutput::Events events;
    // The output's own thread: the news is handled on the queue.
    events.usageChanged = [this, generation,
                           alive = std::weak_ptr<bool>(alive_)](std::uint32_t count) {
        queue_.async([this, generation, count, alive] {
            if (alive.lock() && generation == generation_) {
                usageChanged(count);
            }
        });
    };
    events.ended = [this, generation,
                    alive = std::weak_ptr<bool>(alive_)](const platform::VideoError& error) {
        const std::string reason = error.what();
        queue_.async([this, generation, reason, alive] {
            if (alive.lock() && generation == generation_) {
                lose(reason);
            }
        });
    };
    std::shared_ptr<platform::V4l2LoopbackOutput> output;
    try {
        // The generation is set first: the driver may report readers before this returns.
        generation_ = generation;
        output = std::make_shared<platform::V4l2LoopbackOutput>(*options_.io, *path,
                                                                options_.format, events);
    } catch (const platform::VideoError& error) {
        // The retry comes every 10 seconds, so an unchanged problem is logged once until the
        // message differs or a device opens.
        logOnce(fmt::format("Loopback device {} not usable (will retry): {}", *path, error.what()));
        scheduleSearch();
        return;
    }
    lastProblem_.clear();
    ExtensionLog::camera().info("Loopback device {}: writing {}x{} YU12{}.", *path,
                                options_.format.width, options_.format.height,
                                output->usageEvents() ? "" : "; readers found by open files");
    const bool polling = !output->usageEvents();
    {
        std::lock_guard lock(mutex_);
        // News posted during construction waits behind this task on the serial queue, so
        // usageChanged() finds the output stored. pollHolders() needs it too, because
        // holderClients() returns nothing without an output.
        output_ = std::move(output);
    }
    if (polling) {
        pollHolders();
    }
}

void LoopbackCameraSink::scheduleSearch() {
    // The search retry and the reader poll share timer_: one is needed only without a device, the
    // other only with one.
    timer_ = queue_.after(searchInterval, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock()) {
            search();
        }
    });
}

void LoopbackCameraSink::usageChanged(std::uint32_t count) {
    // A count of zero is taken as it is, without looking through the processes.
    publish(count == 0 ? std::vector<Client>{} : holderClients(count));
}

void LoopbackCameraSink::pollHolders() {
    // There is no driver count here, so 0 adds no unknown readers and only visible processes are
    // listed.
    publish(holderClients(0));
    timer_ = queue_.after(holdersInterval,
                          [this, generation = generation_, alive = std::weak_ptr<bool>(alive_)] {
                              if (alive.lock() && generation == generation_) {
                                  pollHolders();
                              }
                          });
}

std::vector<LoopbackCameraSink::Client> LoopbackCameraSink::holderClients(
    std::uint32_t atLeast) const {
    std::string path;
    {
        std::lock_guard lock(mutex_);
        if (!output_) {
            return {};
        }
        path = output_->path();
    }
    std::vector<Client> clients;
    for (std::int32_t pid : options_.holders(path)) {
        // This process holds the device open for writing and would otherwise count as its own
        // reader.
        if (pid != options_.selfPid) {
            // Process 1234 gets key 1099511627776 + 1234 = 1099511629010. A process id is below
            // 2^31, so these keys stay under unknownReaderKey.
            clients.push_back(
                Client{clientKeyBase + std::uint32_t(pid), pid, options_.identity(pid)});
        }
    }
    // Readers whose descriptors are not ours to see still count.
    for (std::uint64_t unknown = 0; clients.size() < atLeast; ++unknown) {
        // If the driver counts 3 and one process is visible, two entries with offsets 0 and 1 are
        // added. The keys repeat from call to call, so an unchanged situation compares equal in
        // publish().
        clients.push_back(Client{unknownReaderKey + unknown, 0, std::nullopt});
    }
    return clients;
}

void LoopbackCameraSink::lose(const std::string& reason) {
    std::shared_ptr<platform::V4l2LoopbackOutput> output;
    {
        std::lock_guard lock(mutex_);
        output = std::move(output_);
    }
    // Nothing is stored when an output reported its end but its constructor then threw.
    if (!output) {
        return;
    }
    // A failed send() and the output's own ended event can both report one loss; this makes the
    // second stale and also stops the reader poll.
    ++generation_;
    timer_.cancel();
    ExtensionLog::camera().error("Lost loopback device {}: {}", output->path(), reason);
    // output_ is already empty here, so publish() writes no black frame to the lost device.
    publish({});
    output.reset();
    scheduleSearch();
}

void LoopbackCameraSink::publish(std::vector<Client> readers) {
    ReadersChanged readersChanged;
    {
        std::lock_guard sending(sendMutex_);
        std::shared_ptr<platform::V4l2LoopbackOutput> output;
        bool stopped;
        {
            std::lock_guard lock(mutex_);
            // Polling calls this every second, so an unchanged list must not be logged or
            // announced again.
            if (readers == readers_) {
                return;
            }
            stopped = !readers_.empty() && readers.empty();
            readers_ = readers;
            readersChanged = readersChanged_;
            output = output_;
        }
        if (stopped && output) {
            // The next reader must not see the last picture of this one's call.
            output->writeBlack();
        }
    }
    ExtensionLog::camera().info("Loopback readers: {}.", readers.size());
    // Called on a copy with both locks released, because the receiver may call readers(), which
    // takes mutex_.
    if (readersChanged) {
        readersChanged(readers);
    }
}

void LoopbackCameraSink::logOnce(const std::string& message) {
    if (message != lastProblem_) {
        ExtensionLog::camera().error("{}", message);
        lastProblem_ = message;
    }
}

}  // namespace dorediz::camera
