/*
 * Reads the control settings from JSON and writes them back. Decoding is forgiving: apart from
 * text that is no JSON object, a missing or bad part falls back on its own without spoiling the
 * rest, and a document of schema version 2 or above yields plain defaults. Encoding leaves out the
 * access request and the background when they are unset, which decoding reads as unset again.
 */
#include "DoredizCore/Control/ControlConfig.h"

#include <cmath>

#include "DoredizCore/Control/JsonText.h"
#include "platform/system/Iso8601.h"

namespace dorediz::core {

namespace {

using nlohmann::json;
namespace field = json_field;

// The part after the last "/", a trailing "/" ignored; "", "." and ".." are no name.
std::optional<std::string> lastPathComponent(std::string_view text) {
    // Reduces a path to a bare name, so the stored image cannot point into another folder:
    // "/pictures/beach.png/" gives "beach.png", while "/" shrinks to nothing and gives no value.
    while (!text.empty() && text.back() == '/') {
        text.remove_suffix(1);
    }
    const auto slash = text.rfind('/');
    if (slash != std::string_view::npos) {
        text.remove_prefix(slash + 1);
    }
    if (text.empty() || text == "." || text == "..") {
        return std::nullopt;
    }
    return std::string(text);
}

std::optional<CameraAccessRequest> decodeAccessRequest(const json& document) {
    const json* request = field::object(document, "cameraAccessRequest");
    if (request == nullptr) {
        return std::nullopt;
    }
    auto id = field::text(*request, "id");
    const auto requestedAtText = field::text(*request, "requestedAt");
    // The request counts only as a whole: without a non-empty id and a readable time it is
    // dropped, and the other settings are still decoded.
    if (!id || id->empty() || !requestedAtText) {
        return std::nullopt;
    }
    const auto requestedAt = platform::parseInternetDateTime(*requestedAtText);
    if (!requestedAt) {
        return std::nullopt;
    }
    return CameraAccessRequest{std::move(*id), *requestedAt};
}

BackgroundSetting decodeBackground(const json& document) {
    const json* background = field::object(document, "background");
    if (background == nullptr) {
        return BackgroundSetting::none();
    }
    const auto mode = field::word(*background, "mode", backgroundModeFromRaw);
    // The mode decides whether there is a background at all, so an unknown one gives none; an
    // unknown blur or a missing strength merely takes its default below.
    if (!mode) {
        return BackgroundSetting::none();
    }
    const auto blur = field::word(*background, "blur", blurStyleFromRaw);
    const auto strength = field::number(*background, "strength");
    const auto imageText = field::text(*background, "image");
    // An image text without a usable name leaves the mode in place and just drops the image.
    return BackgroundSetting(*mode, imageText ? lastPathComponent(*imageText) : std::nullopt,
                             blur.value_or(BlurStyle::soft),
                             strength.value_or(BackgroundSetting::defaultStrength));
}

// strength x 100 rounded half away from zero, over 100.
double roundedStrength(double strength) {
    // For example, 0.567 becomes 56.7, then 57, then 0.57. A strength can therefore shift by up to
    // about 0.005 between writing and reading back.
    return std::round(strength * 100) / 100;
}

}  // namespace

std::optional<ControlConfig> ControlConfig::decode(std::string_view bytes) {
    const auto document = parseJsonObject(bytes);
    if (!document) {
        return std::nullopt;
    }
    ControlConfig config;
    if (const auto version = field::integer(*document, "schemaVersion"); version && *version >= 2) {
        // Still a value, not a failure: the caller gets the defaults and cannot tell them from a
        // document that set nothing. A missing version does not stop the reading.
        return config;
    }
    if (const json* source = field::object(*document, "source")) {
        if (auto cameraId = field::text(*source, "cameraId"); cameraId && !cameraId->empty()) {
            config.cameraID = std::move(*cameraId);
        }
    }
    if (const json* overlay = field::object(*document, "overlay")) {
        if (const auto enabled = field::boolean(*overlay, "enabled")) {
            config.overlayEnabled = *enabled;
        } else if (const auto number = field::number(*overlay, "enabled")) {
            // Numbers are accepted as switches too: 0 turns the overlay off, 1 or 0.5 turns it on.
            // A value of another type keeps the default.
            config.overlayEnabled = *number != 0;
        }
    }
    if (const auto layoutText = field::text(*document, "cameraLayout")) {
        // An unknown layout word means full, whereas a missing key leaves the member's own
        // default.
        config.cameraLayout = cameraLayoutFromString(*layoutText).value_or(CameraLayout::full);
    }
    config.cameraAccessRequest = decodeAccessRequest(*document);
    config.background = decodeBackground(*document);
    return config;
}

std::string ControlConfig::encoded(platform::Clock::WallTime updatedAt) const {
    json document = json::object();
    document["schemaVersion"] = schemaVersion;
    // The key is always written, with an explicit null when no camera is chosen, unlike the
    // optional parts below.
    document["source"] = {{"cameraId", cameraID ? json(*cameraID) : json(nullptr)}};
    document["overlay"] = {{"enabled", overlayEnabled}};
    document["cameraLayout"] = std::string(toString(cameraLayout));
    // Stamped from the argument and not kept in the config; decode does not read it back, so two
    // writes of equal settings can differ in this line alone.
    document["updatedAt"] = platform::formatInternetDateTime(updatedAt);
    if (cameraAccessRequest) {
        document["cameraAccessRequest"] = {
            {"id", cameraAccessRequest->id},
            {"requestedAt", platform::formatInternetDateTime(cameraAccessRequest->requestedAt)}};
    }
    if (background != BackgroundSetting::none()) {
        json object = {{"mode", std::string(rawValue(background.mode()))},
                       {"blur", std::string(rawValue(background.blur()))},
                       {"strength", roundedStrength(background.strength())}};
        if (background.image()) {
            object["image"] = *background.image();
        }
        document["background"] = std::move(object);
    }
    return prettyJson(document);
}

}  // namespace dorediz::core
