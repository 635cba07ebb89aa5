#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace dorediz::core {

// What a V4L2 capture device tells about itself, as the capture layer reads it from the
// device (VIDIOC_QUERYCAP) and from udev.
struct V4l2DeviceIdentity {
    std::string stableId;   // udev's /dev/v4l/by-id or by-path name, else bus info + card
    std::string card;       // the device's name (QUERYCAP card)
    std::string busInfo;    // QUERYCAP bus_info, e.g. "usb-0000:00:14.0-1", "platform:…"
    std::string driver;     // QUERYCAP driver, e.g. "uvcvideo", "v4l2 loopback"
    std::string udevBus;    // udev ID_BUS, e.g. "usb", "pci"; empty when unknown
    std::string removable;  // sysfs "removable" of the USB port: "fixed", "removable", …
};

// One camera as the ranking sees it.
struct CameraCandidate {
    enum class Kind { builtIn, external, continuity };

    std::string id;
    std::string name;
    Kind kind = Kind::external;
    std::int32_t transport = 0;  // four-character transport code

    // Linux has no phone cameras of its own kind: a phone used as a webcam shows up as a
    // loopback or network device, which ranks as software. A device is built in when its
    // USB port is fixed or it sits on the platform or PCI bus (laptop and MIPI cameras).
    static CameraCandidate fromV4l2(const V4l2DeviceIdentity& device);

    bool operator==(const CameraCandidate&) const = default;
};

struct CameraRanking {
    enum class Tier : int { physicalExternal = 0, builtIn = 1, software = 2, phone = 3 };

    // None outside 0…3.
    static std::optional<Tier> tierFromRawValue(int rawValue);

    // First character in the most significant byte: "usb " is 0x75736220.
    static std::int32_t fourCC(std::string_view code);
    // "usb ", "thun", "pci ", "1394".
    static const std::set<std::int32_t>& hardwareTransports();

    static Tier tier(const CameraCandidate& candidate);
    // By tier, then by name ignoring case in the current locale; stable.
    static std::vector<CameraCandidate> ordered(std::vector<CameraCandidate> candidates);
    // The selected camera when present, whatever its tier; else the best-ranked camera that
    // is not a phone; none when there is no such camera.
    static std::optional<CameraCandidate> preferred(const std::vector<CameraCandidate>& candidates,
                                                    const std::optional<std::string>& selectedID);

    // The same over devices: the first device whose candidate's id is the chosen one.
    template <typename Device, typename ToCandidate>
    static std::optional<Device> preferred(const std::vector<Device>& devices,
                                           const std::optional<std::string>& selectedID,
                                           ToCandidate toCandidate) {
        std::vector<CameraCandidate> candidates;
        candidates.reserve(devices.size());
        for (const Device& device : devices) {
            candidates.push_back(toCandidate(device));
        }
        std::optional<CameraCandidate> choice = preferred(candidates, selectedID);
        if (!choice) {
            return std::nullopt;
        }
        for (std::size_t i = 0; i < devices.size(); ++i) {
            if (candidates[i].id == choice->id) {
                return devices[i];
            }
        }
        return std::nullopt;
    }
};

}  // namespace dorediz::core
