#pragma once

#include <optional>
#include <string_view>

namespace dorediz::camera {

// Why the camera picture is missing, decided by the capture side and shown by status cards.
enum class CaptureIssue { permissionDenied, noCamera, cameraBusy, captureFailure };

// What a status card says for an issue, and the stream status word reported with it.
struct StatusCardText {
    std::string_view streamStatus;
    std::string_view title;
    std::string_view subtitle;

    // A camera that stops without a named issue shows the reconnecting card.
    static StatusCardText forIssue(std::optional<CaptureIssue> issue);
};

std::string_view captureIssueName(CaptureIssue issue);

}  // namespace dorediz::camera
