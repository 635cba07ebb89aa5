/*
 * Turns the service's activity snapshot into JSON text and stores it on disk, with write()
 * building the text through encoded() and handing it to the atomic file writer. Optional members
 * are left out rather than written as null, and several of them also depend on the active flag, so
 * the text can hold less than the struct does.
 */
#include "DoredizCore/Control/ActivityDocument.h"

#include "DoredizCore/Control/JsonText.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/Folders.h"
#include "platform/system/Iso8601.h"

namespace dorediz::core {

std::string ActivityDocument::encoded() const {
    using nlohmann::json;
    json document = json::object();
    document["active"] = active;
    document["clientCount"] = clientCount;
    document["updatedAt"] = platform::formatInternetDateTime(updatedAt);
    document["heartbeatAt"] = platform::formatInternetDateTime(heartbeatAt);
    json list = json::array();
    for (const ActivityClient& client : clients) {
        json entry = {{"pid", client.pid}};
        // An identity that is absent or empty leaves the key out, so a client with pid 42 and no
        // identity becomes just {"pid": 42}.
        if (client.signingID && !client.signingID->empty()) {
            entry["signingID"] = *client.signingID;
        }
        list.push_back(std::move(entry));
    }
    document["clients"] = std::move(list);
    if (active && streamStatus) {
        document["streamStatus"] = *streamStatus;
    }
    // Not tied to active: the answer to an access request, like the presence and background
    // members below, is published while the camera is idle too.
    if (cameraAccess) {
        json access = {{"request", cameraAccess->requestID}, {"status", cameraAccess->status}};
        if (cameraAccess->extensionVersion) {
            access["extensionVersion"] = *cameraAccess->extensionVersion;
        }
        document["cameraAccess"] = std::move(access);
    }
    if (active && overlay) {
        document["overlay"] = {{"composited", overlay->composited}, {"visible", overlay->visible}};
    }
    if (presence) {
        json extension = {{"pid", presence->pid},
                          {"launchedAt", platform::formatInternetDateTime(presence->launchedAt)}};
        if (presence->version) {
            extension["version"] = *presence->version;
        }
        document["extension"] = std::move(extension);
    }
    if (background) {
        document["background"] = background->json();
    }
    if (active && format) {
        document["format"] = {{"width", format->width}, {"height", format->height}};
    }
    return prettyJson(document);
}

std::error_code ActivityDocument::write(const std::filesystem::path& to) const {
    // The folder has to exist before the file can be put into it, so a failure here is returned
    // and no write is attempted.
    if (const auto error = platform::Folders::ensurePrivate(to.parent_path())) {
        return error;
    }
    return platform::AtomicFile::write(to, encoded());
}

}  // namespace dorediz::core
