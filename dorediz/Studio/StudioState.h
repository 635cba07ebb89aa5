#pragma once

#include <optional>
#include <string>
#include <vector>

#include "DoredizCore/Listening/LiveCaptureHealth.h"
#include "DoredizCore/Pipeline/CameraLayout.h"
#include "dorediz/Model/Services.h"

namespace dorediz::studio {

// Everything the Studio screen shows, derived from the models' values in one pure function so
// the rules can be read (and tested) without a display. The widget only paints it.
struct StudioState {
    static constexpr double aspect = 1.7777777777777777;
    static constexpr int libraryWidth = 232;
    static constexpr int conversationWidth = 340;
    static constexpr int guidingConversationWidth = 480;
    static constexpr int drawingMilliseconds = 200;

    using PauseReason = model::PreviewPauseReason;
    enum class PreviewKind { idle, starting, running, stalled, permissionDenied, failed };
    enum class ListeningKind { idle, starting, listening, failed };
    using Health = core::LiveCaptureHealth::Status;

    struct Size {
        double width = 0;
        double height = 0;
        bool operator==(const Size&) const = default;
    };
    struct Camera {
        std::string id;
        std::string name;
        bool operator==(const Camera&) const = default;
    };

    // What the screen reads, as plain values.
    struct Inputs {
        // The virtual camera's activity.
        bool live = false;
        bool stale = false;
        std::optional<std::string> consumerSummary;
        std::optional<std::string> feedIssue;
        std::string cameraUsageLabel;
        // The control document.
        bool overlayEnabled = true;
        core::CameraLayout cameraLayout = core::CameraLayout::full;
        // Drawing.
        bool drawing = false;
        int strokeCount = 0;
        // The next-call guide: open and not closed.
        bool guideOpen = false;
        // The agent session.
        bool deckOpen = false;
        bool slideOnCamera = false;
        bool liveCueOnCamera = false;
        // The canvas and the preview.
        std::optional<Size> canvasFrame;
        std::optional<Size> previewFrame;
        std::optional<PauseReason> pauseReason;
        PreviewKind previewKind = PreviewKind::idle;
        std::string previewMessage;  // failed only
        // The desktop's camera privacy settings can be opened from here.
        bool privacySettingsOpen = true;
        // The app model.
        std::vector<Camera> cameras;
        std::optional<Camera> selectedCamera;
        std::optional<std::string> accountMessage;
        bool accountRestoring = false;
        ListeningKind listening = ListeningKind::idle;
        Health listeningHealth = Health::healthy;
        // The apps to reopen after a camera update, already joined for the reader; none: none.
        std::optional<std::string> reopenNames;
        // The cues the overlay left off because they kept stopping every card: their names,
        // quoted and joined for the reader, and whether there are several; none: none.
        std::optional<std::string> setAsideNames;
        bool severalSetAside = false;
    };

    enum class Stage { placeholder, canvas, preview };
    struct Placeholder {
        std::string title;
        std::string detail;
        bool turnPreviewOn = false;
        bool openPrivacySettings = false;
        bool operator==(const Placeholder&) const = default;
    };
    struct PickerItem {
        std::string title;
        std::string value;  // "" for no camera
        bool operator==(const PickerItem&) const = default;
    };

    // ---- Layout
    bool guiding = false;
    int libraryColumn = libraryWidth;
    int conversationColumn = conversationWidth;
    bool libraryDivider = true;
    bool conversationDivider = true;
    bool stageTools = true;
    bool filmstrip = false;
    bool stagePill = true;
    bool drawToolbar = false;  // else the change notice
    // ---- The stage
    Stage stage = Stage::placeholder;
    bool surfaceInteractive = false;
    bool selectionOverlay = false;
    bool canvasBacking = false;  // the rounded bar-coloured fill behind the live canvas
    double surfaceOpacity = 1;
    std::optional<Size> surfaceFrame;
    std::optional<Placeholder> placeholder;
    // The line over the stage naming the cues left off the camera; none: none.
    std::optional<std::string> setAsideLine;
    // The badge on a picture of the test pattern standing in for a camera; none: none.
    std::optional<std::string> testPatternNote;
    // ---- The stage strip
    std::string stageLabel;
    std::string stageSymbol;
    bool clearDrawing = false;
    // ---- The stage tools
    std::string cameraLabel;
    std::vector<PickerItem> cameraItems;
    std::string cameraValue;
    bool cuesShown = true;
    bool drawEnabled = true;
    bool drawOn = false;
    std::string drawHelp;
    bool stripOn = false;
    std::string stripHelp;
    std::string stripValue;  // "On" or "Off"
    // ---- The call bar
    std::optional<std::string> reopenText;
    bool dotLit = false;  // the brand dot; else dim
    std::string statusText;
    std::optional<std::string> accountNote;
    std::optional<std::string> listeningNote;
    bool listeningNoteStrong = false;  // medium ink, else muted

    static StudioState derive(const Inputs& in);

    // The 16:9 stage box inside a measured area of `width` × `height`, never below 1 × 1.
    static Size stageBox(double width, double height);
    // The surface's aspect for a frame of `size`: 16/9 without one, a height of 0 counting as 1.
    static double surfaceAspect(const std::optional<Size>& size);
    static Placeholder idlePlaceholder(const Inputs& in);
    // The reopen link's words for the names joined by the locale's list formatter.
    static std::string reopenWords(const std::string& joined);
    // The set-aside line for cue names already joined, one cue or several.
    static std::string setAsideWords(const std::string& joined, bool several);
    // `names` joined by ICU's list formatter of `locale` ("Zoom and Teams"; none: the default).
    static std::string joinNames(const std::vector<std::string>& names, const char* locale = nullptr);
};

}  // namespace dorediz::studio
