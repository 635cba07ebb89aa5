/*
 * Turns a capture issue into words: forIssue() gives the card text with its stream status, and
 * captureIssueName() gives a fixed identifier. Both switches name every issue and treat
 * captureFailure as the fallback after the switch.
 */
#include "camera-extension/Extension/CaptureIssue.h"

#include "DoredizCore/Control/ActivityDocument.h"

namespace dorediz::camera {

namespace StreamStatus = core::StreamStatus;

StatusCardText StatusCardText::forIssue(std::optional<CaptureIssue> issue) {
    // An absent issue is turned into captureFailure here, so the switch needs no separate case for
    // it.
    switch (issue.value_or(CaptureIssue::captureFailure)) {
        case CaptureIssue::permissionDenied:
            // Linux asks no settings pane: the device node's permissions (the video group, or
            // the seat's access rights) or the desktop's camera portal decide.
            return {StreamStatus::cameraPermissionDenied, "dorediz needs camera access",
                    "Allow dorediz to open the camera: join the video group or allow it in your "
                    "desktop's privacy settings"};
        case CaptureIssue::noCamera:
            return {StreamStatus::noCamera, "No camera found",
                    "Connect a camera and dorediz will resume automatically"};
        case CaptureIssue::cameraBusy:
            return {StreamStatus::cameraBusy, "Your camera is in use",
                    "dorediz will resume when the camera is free"};
        case CaptureIssue::captureFailure:
            // Breaks instead of returning, so that the function still returns a card for a value
            // outside the enum. Without a default label, compilers can warn when a new issue is
            // not handled.
            break;
    }
    return {StreamStatus::captureFailure, "Reconnecting your camera",
            "dorediz is retrying automatically"};
}

std::string_view captureIssueName(CaptureIssue issue) {
    switch (issue) {
        case CaptureIssue::permissionDenied:
            return "permissionDenied";
        case CaptureIssue::noCamera:
            return "noCamera";
        case CaptureIssue::cameraBusy:
            return "cameraBusy";
        case CaptureIssue::captureFailure:
            break;
    }
    return "captureFailure";
}

}  // namespace dorediz::camera
