/*
 * Derives what the Studio screen shows from one snapshot of plain inputs, and holds the box and
 * aspect arithmetic that the stage's layout calls. derive() begins with the struct's defaults and
 * overwrites them in order, so later steps can read earlier results, as the test pattern's badge
 * does with the chosen stage. With neither a live call nor a preview frame it takes the
 * placeholder's words from idlePlaceholder() and sets the button flags itself. Nothing is kept
 * between calls.
 */
#include "dorediz/Studio/StudioState.h"

#include "dorediz/Model/TestPatternCamera.h"

#include <unicode/listformatter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace dorediz::studio {

// Works on the width, taking the smaller of what the height allows and what is there. An area of
// 1600 by 450 allows 800 and gives 800 by 450; an area of 0 by 0 gives 1 by 1, so the box is not
// empty.
StudioState::Size StudioState::stageBox(double width, double height) {
    const double fitted = std::min(height * aspect, width);
    return {std::max(fitted, 1.0), std::max(fitted / aspect, 1.0)};
}

// A width of 0 gives an aspect of 0, so the caller must cope with an empty fit, as
// StageArea::place() does by using the whole box.
double StudioState::surfaceAspect(const std::optional<Size>& size) {
    if (!size) {
        return aspect;
    }
    return size->width / std::max(size->height, 1.0);
}

// A pause reason wins over the preview's state. The words are returned with both button flags
// false; derive() fills those in afterwards.
StudioState::Placeholder StudioState::idlePlaceholder(const Inputs& in) {
    if (in.pauseReason) {
        switch (*in.pauseReason) {
            case PauseReason::userOff:
                return {"Preview off", "The camera light stays off until the preview is back on."};
            case PauseReason::windowHidden:
            case PauseReason::offStudio:
                return {"Preview paused", "It runs while the window is visible."};
            case PauseReason::vcamActive: return {"Live", ""};
            case PauseReason::noCamera: return {"No camera", "Connect a camera to see it here."};
            case PauseReason::awaitingCameraAccess:
                return {"Camera access needed", "Allow the camera in Setup (View menu \u2192 Run Setup Again)."};
            case PauseReason::extensionAccessCheck: return {"Checking Dorediz Camera", ""};
        }
    }
    switch (in.previewKind) {
        // derive() asks for these words while there is no preview frame, so even a running preview
        // still counts as starting.
        case PreviewKind::idle:
        case PreviewKind::starting:
        case PreviewKind::running: return {"Starting camera\u2026", ""};
        case PreviewKind::stalled: return {"Camera paused", "Another app may be using your camera."};
        case PreviewKind::permissionDenied:
            // When the settings can't be opened from here derive() offers no button, so the words
            // must name the place to go.
            if (!in.privacySettingsOpen) {
                return {"Camera access is off",
                        "Allow dorediz under Privacy \u203a Camera in your desktop\u2019s settings, or add your "
                        "account to the video group and log in again."};
            }
            return {"Camera access is off", "Allow the camera in your desktop\u2019s privacy settings."};
        case PreviewKind::failed: return {"Camera unavailable", in.previewMessage};
    }
    return {"Starting camera\u2026", ""};
}

std::string StudioState::reopenWords(const std::string& joined) {
    return "Reopen " + joined + " to use Dorediz Camera";
}

// The caller passes `several`, since the count can't be read back reliably from names already
// joined.
std::string StudioState::setAsideWords(const std::string& joined, bool several) {
    return several ? joined + " are off the camera: they kept stopping every card. Change them to try them again."
                   : joined + " is off the camera: it kept stopping every card. Change it to try it again.";
}

std::string StudioState::joinNames(const std::vector<std::string>& names, const char* locale) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale where = locale ? icu::Locale(locale) : icu::Locale::getDefault();
    std::unique_ptr<icu::ListFormatter> formatter(icu::ListFormatter::createInstance(where, status));
    // A failure in either ICU call falls through to the comma list below, where A, B and C give
    // "A, B, C". An empty list of names gives an empty string on both paths.
    if (U_SUCCESS(status) && formatter) {
        std::vector<icu::UnicodeString> items;
        items.reserve(names.size());
        for (const std::string& name : names) {
            items.push_back(icu::UnicodeString::fromUTF8(name));
        }
        icu::UnicodeString joined;
        formatter->format(items.data(), static_cast<int32_t>(items.size()), joined, status);
        if (U_SUCCESS(status)) {
            std::string out;
            return joined.toUTF8String(out);
        }
    }
    // Without the locale's data the names still read as a list.
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        out += (i == 0 ? "" : ", ") + names[i];
    }
    return out;
}

StudioState StudioState::derive(const Inputs& in) {
    StudioState s;
    const bool drawing = in.drawing;
    // A live call overrides an open guide, so the normal columns come back during the call.
    s.guiding = in.guideOpen && !in.live;
    const bool aside = drawing || s.guiding;
    s.libraryColumn = aside ? 0 : libraryWidth;
    // Drawing closes both side columns; guiding closes the library and widens the conversation
    // from 340 to 480.
    s.conversationColumn = drawing ? 0 : s.guiding ? guidingConversationWidth : conversationWidth;
    s.libraryDivider = !aside;
    s.conversationDivider = !drawing;
    s.stageTools = !aside;
    s.filmstrip = in.deckOpen && !aside;
    s.stagePill = !drawing;
    s.drawToolbar = drawing;

    const bool cues = in.overlayEnabled;
    if (in.live) {
        if (cues) {
            s.stage = Stage::canvas;
            s.surfaceFrame = in.canvasFrame;
            s.surfaceInteractive = in.canvasFrame.has_value();
            s.selectionOverlay = in.canvasFrame && !drawing;
            s.canvasBacking = true;
            s.surfaceOpacity = in.canvasFrame ? 1 : 0;
        }
        // Live with cues but no canvas frame sets both the canvas stage and a placeholder: the
        // surface stays shown, its opacity of 0 keeps the stage's backing off, and the words lie
        // over it.
        if (!cues || !in.canvasFrame) {
            Placeholder p;
            p.title = in.consumerSummary.value_or("Live");
            p.detail = in.feedIssue.value_or(cues ? "Nothing on camera yet."
                                                  : "Cues hidden. The call sees your plain camera.");
            p.openPrivacySettings = in.previewKind == PreviewKind::permissionDenied && in.privacySettingsOpen;
            s.placeholder = std::move(p);
        }
    } else if (!in.previewFrame) {
        Placeholder p = idlePlaceholder(in);
        // The buttons are decided apart from the words: a preview the user turned off while
        // permission is denied reads "Preview off" and offers both, provided the settings can be
        // opened.
        p.turnPreviewOn = in.pauseReason == PauseReason::userOff;
        p.openPrivacySettings = in.previewKind == PreviewKind::permissionDenied && in.privacySettingsOpen;
        s.placeholder = std::move(p);
    } else {
        s.stage = Stage::preview;
        s.surfaceFrame = in.previewFrame;
        s.surfaceInteractive = cues;
        s.selectionOverlay = cues && !drawing;
    }

    // A picture of the camera service's test pattern says what it stands in for.
    if (s.stage != Stage::placeholder && in.selectedCamera && in.selectedCamera->id == model::testPatternCameraID) {
        s.testPatternNote = std::string(model::testPatternNote);
    }

    // Drawing is tested first, so its label shows even when cues are hidden.
    if (drawing) {
        s.stageLabel = "Drawing on camera";
        s.stageSymbol = "pencil.tip";
    } else if (!cues) {
        s.stageLabel = "Cues hidden";
        s.stageSymbol = "eye.slash";
    } else {
        s.stageLabel = in.live ? "Camera in use" : "Preview";
        s.stageSymbol = "video";
    }
    s.clearDrawing = !drawing && in.strokeCount >= 1;

    s.cameraLabel = in.selectedCamera ? in.selectedCamera->name : "No camera";
    s.cameraValue = in.selectedCamera ? in.selectedCamera->id : "";
    // The entry's empty value matches cameraValue, so the picker has a current item while no
    // camera is selected.
    if (!in.selectedCamera) {
        s.cameraItems.push_back({"No camera", ""});
    }
    for (const Camera& camera : in.cameras) {
        s.cameraItems.push_back({camera.name, camera.id});
    }
    s.cuesShown = cues;
    s.drawEnabled = cues;
    s.drawOn = drawing;
    s.drawHelp = cues ? "Draw on camera (Ctrl+Alt+D)" : "Show cues to participants to draw on camera";
    s.stripOn = in.cameraLayout == core::CameraLayout::strip;
    s.stripValue = s.stripOn ? "On" : "Off";
    if (in.slideOnCamera) {
        s.stripHelp = s.stripOn ? "Fill the frame with the camera on this slide" : "Put the camera in a strip on this slide";
    } else {
        s.stripHelp = s.stripOn ? "Fill the frame with the camera" : "Put the camera in a strip on the left";
    }

    if (in.reopenNames) {
        s.reopenText = reopenWords(*in.reopenNames);
    }
    if (in.setAsideNames) {
        s.setAsideLine = setAsideWords(*in.setAsideNames, in.severalSetAside);
    }
    s.dotLit = in.live;
    // The first match wins: a feed issue replaces the usage label even during a live call, and a
    // stale service is mentioned only when nothing is live.
    if (in.feedIssue) {
        s.statusText = *in.feedIssue;
    } else if (in.live) {
        s.statusText = in.cameraUsageLabel;
    } else if (in.stale) {
        s.statusText = "The camera service stopped responding.";
    } else if (cues) {
        s.statusText = "Preview \u00b7 Pick Dorediz Camera in your call app.";
    } else {
        s.statusText = "Cues hidden \u00b7 Library kept.";
    }
    // While the account is being restored its message is held back.
    if (in.accountMessage && !in.accountRestoring) {
        s.accountNote = in.accountMessage;
    }
    // The note is kept for states worth telling: idle listening gets one only with a live cue on
    // camera, while starting or healthy listening leaves it empty.
    switch (in.listening) {
        case ListeningKind::idle:
            if (in.liveCueOnCamera) {
                s.listeningNote = "Live updates paused \u00b7 Listening off";
            }
            break;
        case ListeningKind::failed:
            s.listeningNote = "Listening failed";
            s.listeningNoteStrong = true;
            break;
        case ListeningKind::listening:
            if (in.listeningHealth == Health::reconnecting) {
                s.listeningNote = "Reconnecting\u2026";
                s.listeningNoteStrong = true;
            } else if (in.listeningHealth == Health::degraded) {
                s.listeningNote = "Mic only";
                s.listeningNoteStrong = true;
            }
            break;
        case ListeningKind::starting: break;
    }
    return s;
}

}  // namespace dorediz::studio
