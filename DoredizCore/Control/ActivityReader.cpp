/*
 * Loads the activity document and turns it into a state for the caller, with read() fetching the
 * bytes and parse() judging them. The active claim is checked against the heartbeat first, and
 * that verdict decides whether the clients, overlay, format and stream status are looked at.
 * Camera access, presence and background are taken whatever the verdict. A member that is missing
 * or malformed is dropped without failing the whole document.
 */
#include "DoredizCore/Control/ActivityReader.h"

#include "DoredizCore/Control/JsonText.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/Iso8601.h"

namespace dorediz::core {

namespace {

using nlohmann::json;
namespace field = json_field;

std::optional<platform::Clock::WallTime> time(const json& parent, const char* key) {
    return field::word(parent, key, platform::parseInternetDateTime);
}

}  // namespace

ActivityState ActivityReader::read(platform::Clock::WallTime now) const {
    const auto bytes = platform::AtomicFile::read(url_, maxActivityDocumentBytes);
    if (!bytes) {
        return ActivityState::inactive();
    }
    return parse(*bytes, now);
}

ActivityState ActivityReader::parse(std::string_view bytes, platform::Clock::WallTime now) const {
    const auto parsed = parseJsonObject(bytes);
    if (!parsed) {
        return ActivityState::inactive();
    }
    const json& document = *parsed;
    ActivityState state;

    const bool claimed = field::boolean(document, "active").value_or(false);
    const auto heartbeat = time(document, "heartbeatAt");
    bool streaming = false;
    if (claimed) {
        // Without a heartbeat nothing backs the claim, so the state is stale and stays inactive.
        if (!heartbeat) {
            state.stale = true;
        } else {
            // Subtracts the earlier time from the later one, so a heartbeat ahead of now counts
            // like one behind it. With the default interval of 3 seconds, a heartbeat exactly 3
            // seconds away is still fresh and one 4 seconds away is stale.
            const auto distance = *heartbeat > now ? *heartbeat - now : now - *heartbeat;
            state.stale = staleInterval_ < distance;
            streaming = !state.stale;
        }
    }
    state.active = streaming;

    const auto count = field::integer(document, "clientCount").value_or(0);
    // Clamped before the narrowing cast so that the value fits an int: -4 becomes 0 and 3000000000
    // becomes 2147483647. It is kept even when the state is not active, so it need not match the
    // size of the client list.
    state.clientCount = count < 0 ? 0 : count > INT32_MAX ? INT32_MAX : static_cast<int>(count);

    if (streaming) {
        if (const json* clients = field::array(document, "clients")) {
            for (const json& element : *clients) {
                const auto pid = field::integer32(element, "pid");
                // An entry without a usable pid is skipped alone; the rest of the list still
                // counts.
                if (!pid) {
                    continue;
                }
                state.clients.push_back({*pid, field::text(element, "signingID")});
            }
        }
        if (const json* overlay = field::object(document, "overlay")) {
            state.overlay = ActivityDocument::OverlayReport{
                field::boolean(*overlay, "composited").value_or(false),
                field::boolean(*overlay, "visible").value_or(false)};
        }
        if (const json* format = field::object(document, "format")) {
            const auto width = field::integer(*format, "width");
            const auto height = field::integer(*format, "height");
            // Both sides must be positive and fit an int, otherwise there is no format: 1920 by 0
            // is dropped whole.
            if (width && height && *width > 0 && *height > 0 && *width <= INT32_MAX &&
                *height <= INT32_MAX) {
                state.format = ActivityDocument::StreamFormat{static_cast<int>(*width),
                                                              static_cast<int>(*height)};
            }
        }
        state.streamStatus = field::text(document, "streamStatus");
    }

    if (const json* access = field::object(document, "cameraAccess")) {
        auto request = field::text(*access, "request");
        auto status = field::text(*access, "status");
        // The request id and the status are needed together; the extension version may be missing.
        if (request && status) {
            state.cameraAccess = CameraAccessReport{std::move(*request), std::move(*status),
                                                    field::text(*access, "extensionVersion")};
        }
    }
    if (const json* extension = field::object(document, "extension")) {
        const auto pid = field::integer32(*extension, "pid");
        const auto launchedAt = time(*extension, "launchedAt");
        if (pid && launchedAt) {
            state.presence =
                ExtensionPresence{field::text(*extension, "version"), *pid, *launchedAt};
        }
    }
    if (const json* background = field::object(document, "background")) {
        state.background = BackgroundReport::fromJson(*background);
    }
    return state;
}

}  // namespace dorediz::core
