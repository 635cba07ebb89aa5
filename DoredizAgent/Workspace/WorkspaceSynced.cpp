// The cue-library sync's writers: a cue or its live data received from another device goes
// in as received, without the content checks the model's writes pass.

#include <algorithm>
#include <filesystem>

#include "DoredizAgent/Workspace/Workspace.h"

namespace dorediz::agent {

namespace fs = std::filesystem;

void Workspace::applySynced(const CueRecord& received, std::string_view html) const {
    if (!CueRecord::isValidID(received.id)) {
        throw WorkspaceError::invalidID(received.id);
    }
    const fs::path folder = cueFolderURL(received.id);
    createFolder(root_, folder);
    CueRecord stored = received;
    stored.x = std::clamp<std::int64_t>(stored.x, 0, canvasWidth);
    stored.y = std::clamp<std::int64_t>(stored.y, 0, canvasHeight);
    const auto currentHTML = cueHTML(received.id);
    const auto current = cue(received.id);
    if (currentHTML && *currentHTML == html && current) {
        // The page is the same: a size measured here still holds unless the scale moved.
        if (current->scale == received.scale) {
            stored.width = current->width;
            stored.height = current->height;
        } else {
            stored.width.reset();
            stored.height.reset();
        }
    } else {
        writeDocument(root_, folder / "cue.html", html);
        stored.width.reset();
        stored.height.reset();
    }
    writeRecord(stored);
}

void Workspace::applySyncedData(std::string_view id, const std::optional<JSONValue>& data) const {
    if (!cue(id)) {
        throw WorkspaceError::cueNotFound(std::string(id));
    }
    const fs::path folder = cueFolderURL(id);
    if (!data) {
        std::error_code ignored;
        fs::remove(folder / "data.json", ignored);
        fs::remove(folder / "baseline.json", ignored);
        return;
    }
    // During a call a live cue that has moved away from its starting data keeps its progress;
    // only the starting data follows the other device.
    const bool keepData = state().callOpen && cueHasProgress(id);
    const std::string document = encodeData(*data);
    writeDocument(root_, folder / "baseline.json", document);
    if (!keepData) {
        writeDocument(root_, folder / "data.json", document);
    }
}

}  // namespace dorediz::agent
