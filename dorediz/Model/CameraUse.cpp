/*
 * Finds out which cameras other processes are using and whether one was taken up since a settings
 * window opened. CameraUse lists the devices and narrows them to the busy ones by stream state or
 * by scanning the process table. That scan is slow, so CameraUse::held() goes through one shared
 * CameraUseScanner, which repeats it on its own queue and hands out copies of the latest snapshot.
 * The scanner's mutex guards the snapshot, the time of the last ask and the renewal flag, and is
 * released during scans.
 */
#include "dorediz/Model/CameraUse.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "platform/video/PipeWireVideoNodes.h"
#include "platform/video/ProcessFiles.h"
#include "platform/video/SystemVideoDevices.h"

namespace dorediz::model {
namespace {

// Must stay lower case, since isDorediz() searches for it in a lowered uid.
constexpr std::string_view deviceID = "7c1e2b3a-4f5d-4e6a-9b8c-0d1e2f3a4b5c";

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// Only device nodes under /dev are looked at: an id or path from a broken device list
// (relative, with "..") never makes the scan stat another file.
bool isDeviceNode(const std::filesystem::path& node) {
    if (!node.is_absolute() || node.lexically_normal() != node) {
        return false;
    }
    // An absolute path starts with the root, so the part after it decides: "/dev/video0" passes,
    // "/" alone has no such part and fails.
    const auto first = std::next(node.begin());
    return first != node.end() && *first == "dev" &&
           std::none_of(node.begin(), node.end(), [](const auto& part) { return part == ".."; });
}

}  // namespace

// Names must match whole, ignoring case, while a uid matches on a part of it, so prefixes around
// the id do no harm.
bool CameraUse::isDorediz(std::string_view uid, std::string_view name) {
    const std::string n = lower(name);
    const std::string u = lower(uid);
    return n == "dorediz camera" || n == "zedudove" || u.find(deviceID) != std::string::npos ||
           u.find("zedudove") != std::string::npos;
}

// While the window is open, the baseline can just shrink. With {A} held at opening, A released and
// then taken again counts as newly opened, because the release removed it from the baseline. If
// the first call comes with the window already open, the devices held then become the baseline and
// the answer is false.
bool CameraUse::openedSinceSettings(bool settingsOpen, const std::set<std::string>& held) {
    if (settingsOpen) {
        std::set<std::string> kept;
        const std::set<std::string>& base = before ? *before : held;
        std::set_intersection(held.begin(), held.end(), base.begin(), base.end(),
                              std::inserter(kept, kept.end()));
        before = std::move(kept);
    } else {
        before = held;
    }
    return std::any_of(held.begin(), held.end(),
                       [&](const std::string& id) { return !before->count(id); });
}

std::vector<CameraDevice> CameraUse::devices() {
    std::vector<CameraDevice> found;
    for (const auto& device : platform::systemVideoDevices().devices()) {
        const auto& info = device->info();
        if (isDeviceNode(info.path)) {
            found.push_back({info.uniqueID, info.name, info.path, false});
        }
    }
    for (const auto& node : platform::pipeWireVideoSources()) {
        // V4L2 entries above carry false for running, as their use shows up later in busy(); here
        // the state is known at once.
        found.push_back({"pipewire:" + node.name, node.description, {}, node.running});
    }
    return found;
}

std::set<std::string> CameraUse::busy(const std::vector<CameraDevice>& devices,
                                      const std::filesystem::path& proc, std::int32_t ownPID) {
    std::set<std::string> held;
    std::vector<const CameraDevice*> nodes;
    std::vector<std::filesystem::path> paths;
    for (const CameraDevice& device : devices) {
        if (device.uid.empty() || device.name.empty() || isDorediz(device.uid, device.name)) {
            continue;
        }
        if (device.node.empty()) {
            if (device.running) {
                held.insert(device.uid);
            }
        } else if (isDeviceNode(device.node)) {
            // `nodes` and `paths` grow together, so holders[i] below belongs to nodes[i].
            nodes.push_back(&device);
            paths.push_back(device.node);
        }
    }
    if (paths.empty()) {
        return held;
    }
    const auto holders = platform::processesHoldingEach(paths, proc);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (std::any_of(holders[i].begin(), holders[i].end(),
                        [&](std::int32_t pid) { return pid != ownPID; })) {
            held.insert(nodes[i]->uid);
        }
    }
    return held;
}

std::set<std::string> CameraUse::held() {
    return CameraUseScanner::shared().held();
}

CameraUseScanner::CameraUseScanner(Scan scan, platform::Clock& clock)
    : scan_(std::move(scan)),
      clock_(clock),
      queue_(std::make_unique<platform::SerialQueue>("app.dorediz.camera-use",
                                                     platform::QueuePriority::utility, clock)) {}

CameraUseScanner::~CameraUseScanner() {
    // Pending renewals capture `this`, so they are dropped before the members go.
    queue_->shutdown(platform::SerialQueue::Shutdown::drop);
}

CameraUseScanner& CameraUseScanner::shared() {
    static CameraUseScanner scanner(
        [] { return CameraUse::busy(CameraUse::devices(), "/proc", std::int32_t(::getpid())); },
        platform::Clock::system());
    return scanner;
}

std::set<std::string> CameraUseScanner::held() {
    std::unique_lock lock(mutex_);
    lastAsked_ = clock_.uptime();
    if (!snapshot_) {
        // Scanning without the lock lets others in; two first asks may both scan, and the one that
        // stores first wins.
        lock.unlock();
        auto first = scan_();
        lock.lock();
        if (!snapshot_) {
            snapshot_ = std::move(first);
        }
    }
    // The flag keeps a single chain of renewals alive however many callers ask.
    if (!renewing_) {
        renewing_ = true;
        queue_->after(period, [this] { renew(); });
    }
    return *snapshot_;
}

void CameraUseScanner::renew() {
    auto fresh = scan_();
    std::lock_guard lock(mutex_);
    snapshot_ = std::move(fresh);
    // With the last ask at 10.0 s, a renewal ending at 11.9 s schedules another, and one ending at
    // 12.0 s stops the chain.
    if (clock_.uptime() - lastAsked_ < interest) {
        queue_->after(period, [this] { renew(); });
    } else {
        // Nobody asks any more: the next ask starts from a fresh scan.
        renewing_ = false;
        snapshot_.reset();
    }
}

}  // namespace dorediz::model
