/*
 * Turns what a V4L2 device reports into a camera candidate, gives each candidate a tier from its
 * kind and transport code, and uses tier and name to order cameras and pick a default. The kind
 * and transport set from the device are what the tier is later read from, so a change to one side
 * affects the other. A transport of 0 belongs to no hardware bus and puts an external camera in
 * the software tier.
 */
#include "DoredizCore/Pipeline/CameraRanking.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <memory>

namespace dorediz::core {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::int32_t transportOf(const V4l2DeviceIdentity& device) {
    std::string_view bus = device.udevBus;
    if (bus.empty()) {
        // QUERYCAP's bus_info names the bus before the first colon or dash.
        std::string_view info = device.busInfo;
        // "usb-0000:00:14.0-1" gives "usb". Without a colon or dash the search returns npos and
        // the whole text is taken.
        bus = info.substr(0, info.find_first_of(":-"));
    }
    if (bus == "usb") {
        return CameraRanking::fourCC("usb ");
    }
    if (bus == "pci" || bus == "PCI" || bus == "PCIe") {
        return CameraRanking::fourCC("pci ");
    }
    if (bus == "thunderbolt") {
        return CameraRanking::fourCC("thun");
    }
    if (bus == "ieee1394" || bus == "firewire") {
        return CameraRanking::fourCC("1394");
    }
    return 0;
}

}  // namespace

CameraCandidate CameraCandidate::fromV4l2(const V4l2DeviceIdentity& device) {
    CameraCandidate candidate;
    // The id is what a stored selection is matched against, so it has to come out the same each
    // time the device is read.
    candidate.id = !device.stableId.empty() ? device.stableId : device.busInfo + ":" + device.card;
    candidate.name = device.card;
    // Loopback and other virtual devices say "platform:" too, so look at the driver first.
    const bool virtualDevice = device.driver == "v4l2 loopback" || device.driver == "vivid" ||
                               startsWith(device.busInfo, "platform:v4l2loopback");
    // A transport of 0 keeps a virtual device out of the hardware tier even when its bus name
    // would match one.
    candidate.transport = virtualDevice ? 0 : transportOf(device);
    if (!virtualDevice &&
        (device.removable == "fixed" || startsWith(device.busInfo, "platform:"))) {
        candidate.kind = Kind::builtIn;
    } else {
        // External covers plugged-in and virtual cameras alike; tier tells them apart by the
        // transport.
        candidate.kind = Kind::external;
    }
    return candidate;
}

std::optional<CameraRanking::Tier> CameraRanking::tierFromRawValue(int rawValue) {
    if (rawValue < 0 || rawValue > 3) {
        return std::nullopt;
    }
    return static_cast<Tier>(rawValue);
}

std::int32_t CameraRanking::fourCC(std::string_view code) {
    std::uint32_t value = 0;
    // The unsigned type keeps a byte above 0x7F from being sign-extended over the earlier ones.
    // With more than four characters the first ones are shifted out.
    for (unsigned char byte : code) {
        value = (value << 8) | byte;
    }
    return static_cast<std::int32_t>(value);
}

const std::set<std::int32_t>& CameraRanking::hardwareTransports() {
    static const std::set<std::int32_t> codes{fourCC("usb "), fourCC("thun"), fourCC("pci "),
                                              fourCC("1394")};
    return codes;
}

CameraRanking::Tier CameraRanking::tier(const CameraCandidate& candidate) {
    switch (candidate.kind) {
        case CameraCandidate::Kind::builtIn:
            return Tier::builtIn;
        case CameraCandidate::Kind::continuity:
            return Tier::phone;
        case CameraCandidate::Kind::external:
            break;
    }
    return hardwareTransports().count(candidate.transport) ? Tier::physicalExternal
                                                           : Tier::software;
}

std::vector<CameraCandidate> CameraRanking::ordered(std::vector<CameraCandidate> candidates) {
    // Case-insensitive in the current locale: collation that ignores case but not accents.
    UErrorCode status = U_ZERO_ERROR;
    // Made once for the whole sort and shared by its comparisons, as creating a collator is
    // costly.
    std::unique_ptr<icu::Collator> collator(
        icu::Collator::createInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status)) {
        collator.reset();
    } else {
        // Secondary strength leaves out the third level, where case differs: "cam" equals "CAM",
        // but "é" differs from "e".
        collator->setStrength(icu::Collator::SECONDARY);
    }
    auto nameLess = [&](const std::string& a, const std::string& b) {
        // Without a collator, or when a comparison reports an error, names are compared byte by
        // byte in lower case.
        if (collator) {
            UErrorCode error = U_ZERO_ERROR;
            UCollationResult result = collator->compareUTF8(a, b, error);
            if (U_SUCCESS(error)) {
                return result == UCOL_LESS;
            }
        }
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(),
            [](unsigned char x, unsigned char y) { return std::tolower(x) < std::tolower(y); });
    };
    // Cameras with the same tier and an equal name keep the order they came in, so the default
    // does not flip between them for the same input.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](const CameraCandidate& a, const CameraCandidate& b) {
                         Tier ta = tier(a);
                         Tier tb = tier(b);
                         // The numeric values of Tier are the ranking itself; renumbering them
                         // reorders the cameras.
                         if (ta != tb) {
                             return ta < tb;
                         }
                         return nameLess(a.name, b.name);
                     });
    return candidates;
}

std::optional<CameraCandidate> CameraRanking::preferred(
    const std::vector<CameraCandidate>& candidates, const std::optional<std::string>& selectedID) {
    // A selected camera that is no longer in the list falls through to the ranking instead of
    // giving none.
    if (selectedID) {
        for (const CameraCandidate& candidate : candidates) {
            if (candidate.id == *selectedID) {
                return candidate;
            }
        }
    }
    // The list is copied for sorting, so the caller's order stays. Phones are skipped here, so one
    // is returned only when it was selected by id.
    for (const CameraCandidate& candidate : ordered(candidates)) {
        if (tier(candidate) != Tier::phone) {
            return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace dorediz::core
