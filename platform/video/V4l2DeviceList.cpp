/*
 * Keeps a cached list of capture devices and rebuilds it from a udev enumeration when the monitor
 * has queued events, when there is no monitor, or on the first call. devices() takes the mutex,
 * drains the monitor, rescans if needed and returns a copy of the cache. A rescan probes each
 * video4linux node, fills in the udev details and passes the result through reuse(), which
 * compares it with the previous cache. The methods of Impl do no locking themselves and rely on
 * devices() holding the mutex.
 */
#include "platform/video/V4l2DeviceList.h"

#include <libudev.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <sstream>

#include "platform/video/V4l2Camera.h"

namespace dorediz::platform {

namespace {

// A missing property becomes an empty string, since a std::string must not be built from a null
// pointer.
std::string property(udev_device* device, const char* key) {
    const char* value = udev_device_get_property_value(device, key);
    return value ? value : "";
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

struct V4l2DeviceList::Impl {
    explicit Impl(VideoIo& io) : io(io) {
        udev = udev_new();
        // Without a running udevd (containers, early boot) the monitor would stay silent and
        // hide every hot-plug; then the list is read afresh on every call instead.
        if (udev && ::access("/run/udev/control", F_OK) == 0) {
            // The "udev" source delivers events after udevd has applied its rules, so the links
            // and properties that rescan() reads are already in place by then.
            monitor = udev_monitor_new_from_netlink(udev, "udev");
            // The filter goes in before receiving is enabled, so events of other subsystems don't
            // queue up. If either step fails the monitor is dropped, and changed() then reports
            // true on every call.
            if (monitor && (udev_monitor_filter_add_match_subsystem_devtype(monitor, "video4linux",
                                                                            nullptr) < 0 ||
                            udev_monitor_enable_receiving(monitor) < 0)) {
                udev_monitor_unref(monitor);
                monitor = nullptr;
            }
        }
    }
    ~Impl() {
        if (monitor) {
            udev_monitor_unref(monitor);
        }
        if (udev) {
            udev_unref(udev);
        }
    }

    // Drains the monitor; true when something changed.
    bool changed() {
        if (!monitor) {
            return true;
        }
        bool any = false;
        pollfd fd{udev_monitor_get_fd(monitor), POLLIN, 0};
        // The zero timeout makes this a check that never waits. All queued events are taken in one
        // go, so a burst from one plugged device costs a single rescan.
        while (::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN)) {
            udev_device* device = udev_monitor_receive_device(monitor);
            if (!device) {
                break;
            }
            udev_device_unref(device);
            any = true;
        }
        return any;
    }

    void rescan() {
        std::vector<CaptureDeviceRef> found;
        if (!udev) {
            cached = found;
            return;
        }
        udev_enumerate* enumerate = udev_enumerate_new(udev);
        udev_enumerate_add_match_subsystem(enumerate, "video4linux");
        udev_enumerate_scan_devices(enumerate);
        std::vector<std::string> paths;
        udev_list_entry* entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
            paths.emplace_back(udev_list_entry_get_name(entry));
        }
        // Sorted paths give the same order on each scan of the same nodes. The order is by text,
        // so within one folder video10 comes before video2.
        std::sort(paths.begin(), paths.end());
        for (const std::string& syspath : paths) {
            udev_device* device = udev_device_new_from_syspath(udev, syspath.c_str());
            if (!device) {
                continue;
            }
            const char* node = udev_device_get_devnode(device);
            if (node) {
                if (auto info = V4l2Camera::probe(io, node)) {
                    std::vector<std::string> links;
                    // DEVLINKS is one string of links separated by spaces. An empty one yields no
                    // links, and stableID() then falls back to bus info and card.
                    std::istringstream words(property(device, "DEVLINKS"));
                    for (std::string link; words >> link;) {
                        links.push_back(link);
                    }
                    info->uniqueID = stableID(links, info->busInfo, info->name);
                    info->udevBus = property(device, "ID_BUS");
                    // The parent belongs to the child device and is released with it, so it gets
                    // no unref of its own.
                    if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(
                            device, "usb", "usb_device")) {
                        const char* removable = udev_device_get_sysattr_value(usb, "removable");
                        info->removable = removable ? removable : "";
                    }
                    found.push_back(reuse(*info));
                }
            }
            udev_device_unref(device);
        }
        udev_enumerate_unref(enumerate);
        // Replaced after the loop and not during it, because reuse() still searches the previous
        // list for each node found.
        cached = std::move(found);
    }

    // The same object for the same node and id, so holders of a device keep talking to it.
    CaptureDeviceRef reuse(const VideoDeviceInfo& info) {
        for (const auto& device : cached) {
            const VideoDeviceInfo old = device->info();
            if (old.path == info.path && old.uniqueID == info.uniqueID && old.name == info.name) {
                return device;
            }
        }
        return std::make_shared<V4l2Camera>(io, info);
    }

    VideoIo& io;
    struct udev* udev = nullptr;
    udev_monitor* monitor = nullptr;
    std::mutex mutex;
    bool scanned = false;
    std::vector<CaptureDeviceRef> cached;
};

V4l2DeviceList::V4l2DeviceList(VideoIo& io) : impl_(std::make_unique<Impl>(io)) {}

V4l2DeviceList::~V4l2DeviceList() = default;

std::vector<CaptureDeviceRef> V4l2DeviceList::devices() {
    std::lock_guard lock(impl_->mutex);
    // The monitor is drained before the scan: an event that arrives while scanning stays queued
    // and causes another scan on the next call. In the opposite order a change could be swallowed.
    if (impl_->changed() || !impl_->scanned) {
        impl_->rescan();
        impl_->scanned = true;
    }
    return impl_->cached;
}

std::string V4l2DeviceList::stableID(const std::vector<std::string>& links,
                                     const std::string& busInfo, const std::string& card) {
    // The folder is the outer loop, so a by-id link wins wherever it stands in the list. With
    // links "/dev/v4l/by-path/pci-1" and "/dev/v4l/by-id/usb-Cam" the result is "usb-Cam",
    // although the by-path link comes first.
    for (const char* folder : {"/dev/v4l/by-id/", "/dev/v4l/by-path/"}) {
        for (const std::string& link : links) {
            if (link.rfind(folder, 0) == 0) {
                return baseName(link);
            }
        }
    }
    return busInfo + ":" + card;
}

}  // namespace dorediz::platform
