/*
 * Declares a small aggregate for each analytics event and joins them in a variant, so an Event
 * holds one case at a time. The structs keep values as the reporting site has them; key names,
 * rounding and cutting belong to the fill functions behind properties(). A type's position in
 * EventCases decides its index and so its name, which ties that list to the name table. A new case
 * needs a struct, a place in the list, a name at the same index, a fill overload if it has
 * members, and a new count in the assertion.
 */
#pragma once

// The closed set of analytics events. A reporting site builds one case, reads its name() and
// properties() once and hands them to the analytics client; nothing here sends or keeps events.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "DoredizAgent/Calls/CallLedger.h"
#include "DoredizAgent/DeckBuild/DeckBuild.h"
#include "DoredizAgent/SlideRebuild/SlideRebuild.h"
#include "DoredizCore/Calls/PermissionSnapshot.h"
#include "DoredizCore/Control/BackgroundReport.h"
#include "dorediz/Telemetry/CameraSwapReport.h"
#include "dorediz/Telemetry/DiagnosticsEnvironment.h"
#include "dorediz/Telemetry/QuitReport.h"
#include "dorediz/Telemetry/TelemetryEnums.h"
#include "dorediz/Telemetry/TelemetryProperties.h"
#include "dorediz/Telemetry/TurnStats.h"

namespace dorediz::Telemetry {

using Text = std::string;
using OptionalText = std::optional<std::string>;
using Integer = std::int64_t;
using MacLoad = DiagnosticsEnvironment::MacLoad;

// --- App lifecycle, presence and sign-in.
struct AppLaunched { bool firstLaunch = false; bool openAtLogin = false; };
// The report supplies the event's whole property bag.
struct AppQuit { QuitReport report; };
struct AppActive {
    Integer daysSinceFirstLaunch = 0;
    // Held with its fraction; it is rounded when the properties are built.
    double uptimeHours = 0;
    bool windowOpen = false;
    bool onboardingDone = false;
    // Two empty arguments let an AppActive be made before a snapshot is at hand.
    core::PermissionSnapshot snapshot{{}, {}};
};
// afterUpdate and fromVersion are independent members, and both are sent: leaving the flag false
// does not hold the version back.
struct PermissionChanged { core::PermissionSnapshot::Change change; bool afterUpdate = false; Text fromVersion; };
struct SignedIn { Text provider; };
struct SignInStarted { Text provider; };
// Like its neighbours an aggregate, so a positional initializer depends on the member order. With
// two Text members side by side, swapped arguments still compile.
struct SignInFailed { Text provider; Text reason; };

// --- Setup, onboarding and practice.
struct ExtensionActivation { ExtensionActivationResult result = ExtensionActivationResult::requested; OptionalText error; };
// The RawEnum types have no default constructor, so the member needs an initializer for the struct
// to be default constructible. An event built without setting it reports camera.
struct PermissionGranted { PermissionKind kind = PermissionKind::camera; };
struct PermissionDenied { PermissionKind kind = PermissionKind::camera; Text reason; };
struct ListeningChoice { bool on = false; ListeningChoicePlace place = ListeningChoicePlace::setup; };
struct ExtensionCameraAccess {
    ExtensionAccessResult result = ExtensionAccessResult::granted;
    ExtensionAccessPath path = ExtensionAccessPath::extension;
    Integer seconds = 0;
};
struct LookPicked { Text base; bool hasBrand = false; };
// An empty other means there is none, and its key is then left out.
struct CallKindPicked { Text kind; Text other; };
struct OnboardingCompleted { Integer secondsSinceFirstLaunch = 0; };
struct OnboardingStep { Text step; Text outcome; Integer seconds = 0; };
struct OnboardingStepStarted { Text step; Integer visit = 0; Text from; };
// starter stands before round here but comes after it among the keys.
struct PracticeCueAsk { Text outcome; Integer seconds = 0; OptionalText starter; Integer round = 0; };
struct PracticeBeat { Text beat; Text outcome; Integer seconds = 0; };
struct PracticeMediaFailed { Text beat; Text reason; Integer seconds = 0; };
struct CallAppPicked { Text app; };

// --- Calendar and next call.
struct CalendarConnect { Text outcome; OptionalText reason; Integer calls = 0; Text from; };
// hoursAhead is optional, so a choice without a figure is not mistaken for a call zero hours away.
struct NextCallPicked { Text choice; Integer calls = 0; std::optional<Integer> hoursAhead; Text from; };
struct NextCallSource { Text source; bool forCall = false; Text from; };
// The optional members stand between the fixed ones here, but their keys are added last.
struct NextCallInterview {
    Text step;
    Text interview;
    OptionalText goal;
    Integer question = 0;
    OptionalText how;
    std::optional<Integer> words;
    Integer seconds = 0;
    bool forCall = false;
    Text from;
};
struct NextCallAskCopied { bool forCall = false; };
struct NextCallMade {
    Text outcome;
    Text source;
    OptionalText kind;
    Integer slides = 0;
    Integer seconds = 0;
    Integer round = 0;
    bool forCall = false;
    Text from;
};
struct NextCallReminder { Text step; std::optional<bool> ready; };
struct NextCallOffer { Text step; Text source; Text kind; bool forCall = false; };
struct NextCallShown { Text source; Text kind; bool forCall = false; Integer hoursSincePrepared = 0; };
// done is an integer, not a flag.
struct GettingStartedStep { Text step; Integer done = 0; OptionalText choice; };
struct TourReplayed { Text from; };
struct CallAppCheck { Text app; Text step; Integer round = 0; Text from; };

// --- Cues, decks, look, files and drawing.
struct CueWritten { CueSource source = CueSource::agent; bool live = false; bool first = false; };
// Has the same members as CueHidden but is a type of its own, because the variant tells cases
// apart by type and the name depends on it. One template fills both, so these members have to
// change in both structs together.
struct CueShown { VisibilitySource source = VisibilitySource::hand; bool nameTag = false; bool inCall = false; Integer cuesVisible = 0; };
struct CueHidden { VisibilitySource source = VisibilitySource::hand; bool nameTag = false; bool inCall = false; Integer cuesVisible = 0; };
struct DeckMade { Text source; Integer slides = 0; Integer backups = 0; };
struct BrandApplied { BrandPlace source = BrandPlace::chat; };
struct BrandRemoved { BrandPlace place = BrandPlace::chat; };
struct StyleRestored { Text place; };
struct BrandRefused { Text token; };
struct SlidesImportFinished {
    Text outcome;
    OptionalText reason;
    Integer slides = 0;
    Integer originals = 0;
    Integer linkedCharts = 0;
    // Text, although counts surround it.
    Text sheets;
    Integer chartsRead = 0;
    Integer seconds = 0;
};
// kinds is a single text, while files and pictures are counts.
struct DriveAttachFinished { Text outcome; OptionalText reason; Integer files = 0; Text kinds; Integer pictures = 0; Integer seconds = 0; };
// Holds the rebuild's summary whole, so a field renamed in that type has to be followed in the
// fill overload.
struct DeckRebuilt { agent::SlideRebuild::Summary summary; };
struct DeckBuilt { agent::DeckBuild::Summary summary; };
struct DeckOpened { Integer slides = 0; Integer backups = 0; Integer cues = 0; Integer alwaysOn = 0; Integer oneCueSteps = 0; bool inCall = false; };
struct CueQuickEdit {
    Text action;
    Text path;
    Integer ms = 0;
    // The two ends are independent optionals at full precision, and they are rounded when sent.
    std::optional<double> from;
    std::optional<double> to;
    OptionalText limit;
    OptionalText source;
};
struct SlideShown {
    Text via;
    Integer slide = 0;
    Integer slides = 0;
    bool backup = false;
    bool strip = false;
    Integer extra = 0;
    Integer clashes = 0;
    bool inCall = false;
};
struct DeckEdited { Text edit; Integer slides = 0; Integer backups = 0; };
struct SlideSwitched { Text to; Text from; bool backup = false; };

// --- Calls, the agent and live following.
struct CameraUsed { ConsumerKind consumerKind = ConsumerKind::unknown; OptionalText bundleID; Integer cuesVisible = 0; bool first = false; OptionalText appName; };
struct CallStarted { OptionalText consumer; Integer liveCues = 0; bool listening = false; OptionalText transcription; OptionalText listeningFrom; };
// durationSeconds and the ledger are separate inputs. The duration is sent as given, while the
// real property is judged from the ledger, so the caller has to supply both for the same call.
struct CallEnded {
    OptionalText consumer;
    Integer durationSeconds = 0;
    Integer liveCues = 0;
    bool listening = false;
    OptionalText transcription;
    // Held by value, so the event has a ledger of its own to question when properties() runs.
    agent::CallLedger ledger;
};
// Shares its payload type with WatcherTick; being separate structs gives the two an index and a
// name each.
struct TurnCompleted { TurnStats stats; };
struct WatcherTick { TurnStats stats; };
// These times are doubles, unlike the whole seconds in CallEnded.
struct LiveChanged { Text kind; double seconds = 0; std::optional<double> spokenSeconds; };
struct ChipShown { Text kind; };
struct ChipAction { Text kind; Text action; };
struct WidgetOpened { WidgetOpenSource source = WidgetOpenSource::pill; bool inCall = false; };

// --- Overlay, camera service, background and preview health.
// One of the overlay host supervision's events: its name and properties pass unchanged.
struct OverlayHost { Text event; Properties properties; };
// A flag, although the name reads like a count.
struct OverlayPreviewComposited { bool visiblePixels = false; };
struct OverlayOnCamera { ConsumerKind consumerKind = ConsumerKind::unknown; OptionalText bundleID; bool nameTagOnly = false; Integer secondsToVisible = 0; };
struct OverlayMissingOnCamera { ConsumerKind consumerKind = ConsumerKind::unknown; OptionalText bundleID; Integer cuesVisible = 0; Text hostState; Integer scriptedCues = 0; };
struct OverlayLostOnCamera {
    // unknown is a proper case with its own text, so leaving the default in place still sends a
    // consumer_kind.
    ConsumerKind consumerKind = ConsumerKind::unknown;
    OptionalText bundleID;
    Integer cuesVisible = 0;
    Text hostState;
    // The member that sets this case apart from OverlayMissingOnCamera.
    Integer secondsVisible = 0;
    Integer scriptedCues = 0;
};

// --- Support (64–67).
struct DiagnosticsUploaded { Text reason; Text object; Integer bytes = 0; };
struct DiagnosticsFailed { Text reason; Text error; };
struct FeedbackSent { Text source; Integer characters = 0; };
struct FeedbackNotificationsAnswered { bool granted = false; };

// tools is a plain vector and nothing here removes repeats, so the caller decides whether a tool
// used twice is listed twice.
struct DrawingUsed { Integer strokes = 0; std::vector<std::string> tools; Integer seconds = 0; };

// --- Camera service health (69–73).
struct ExtensionUnhealthy { Text reason; std::optional<bool> processAlive; MacLoad load; };
struct CameraFrozen {
    // Borrows the outcome type of ExtensionNotRunning, so the texts are recovered and gave_up here
    // too.
    ExtensionNotRunningOutcome outcome = ExtensionNotRunningOutcome::recovered;
    Integer restarts = 0;
    Integer seconds = 0;
    OptionalText handoff;
    OptionalText kick;
    OptionalText consumer;
    // Declared last but sent first, since its properties form the bag the other keys are added to.
    MacLoad load;
};
struct ExtensionNotRunning {
    ExtensionNotRunningOutcome outcome = ExtensionNotRunningOutcome::recovered;
    Integer attempts = 0;
    // Optional here, while CameraFrozen always has a figure.
    std::optional<Integer> seconds;
    // Left empty, it is sent as none.
    OptionalText foundVersion;
    bool foundAlive = false;
    OptionalText result;
    Integer helperFailures = 0;
    bool afterSwap = false;
    Integer secondsSinceLaunch = 0;
    Text macModel;
};
// The report's `oldPid` is not sent.
struct CameraSwap {
    CameraSwapReport report;
    Text result;
    Integer kicks = 0;
    // Unlike the whole seconds of CameraFrozen, this is a double that may be absent; when present
    // it is rendered through rounded.
    std::optional<double> seconds;
    OptionalText error;
    Text macModel;
};
struct CameraRestarted { OptionalText version; Integer uptimeSeconds = 0; bool wasStreaming = false; bool afterKick = false; Integer secondsSinceLaunch = 0; Text macModel; };

struct ListeningStarted {
    // The optional times lead the struct, but their keys follow the fixed ones.
    std::optional<Integer> audioMs;
    std::optional<Integer> credentialMs;
    Integer transcriberMs = 0;
    Integer totalMs = 0;
    Text engine;
    OptionalText from;
    bool recorded = false;
};
struct ListeningFailed { Text reason; };
struct PreviewFailed { Text reason; };
struct FileRefused { Text fileExtension; Text via; };

// --- Updates.
struct UpdateInstalled { Text from; Text to; Text how; Text camera; };
struct UpdateReady { Text to; Text kind; };
// hoursWaiting keeps its fraction until the properties are built, whereas the minutes of the other
// update events are whole numbers.
struct UpdateBlocked { Text to; Text kind; Text reason; double hoursWaiting = 0; };
struct UpdateChoice { Text choice; Text to; Integer minutes = 0; };
struct CameraUpdateHeld { Text from; Text to; Integer minutes = 0; };
struct CameraUpdateInstalled { Text from; Text to; Text how; Integer minutes = 0; };

// strength is stored unrounded.
struct BackgroundSet { Text mode; Text blur; double strength = 0; };
// mode and blur are stored beside the report and are not read from it, so the caller sets them as
// well.
struct CameraBackground { Text mode; Text blur; core::BackgroundReport report; };

// --- The six without payload.
struct SlidesImportStarted {};
// An empty struct is served by the constrained fill template and yields an empty bag. Giving one
// of these a member takes that template away, and the struct then needs an overload of its own.
struct DriveAttachStarted {};
struct SlideOffAfterCall {};
struct FeedbackReplyNotified {};
struct FeedbackReplyOpened {};
struct FeedbackBookingOpened {};

// The cases in declaration order: the index of each is its number in the event tables.
using EventCases = std::variant<
    AppLaunched, AppQuit, AppActive, PermissionChanged, SignedIn, SignInStarted, SignInFailed,  // 0–6
    ExtensionActivation, PermissionGranted, PermissionDenied, ListeningChoice,                  // 7–10
    ExtensionCameraAccess, LookPicked, CallKindPicked, OnboardingCompleted, OnboardingStep,     // 11–15
    OnboardingStepStarted, PracticeCueAsk, PracticeBeat, PracticeMediaFailed, CallAppPicked,    // 16–20
    CalendarConnect, NextCallPicked, NextCallSource, NextCallInterview, NextCallAskCopied,      // 21–25
    NextCallMade, NextCallReminder, NextCallOffer, NextCallShown, GettingStartedStep,           // 26–30
    TourReplayed, CallAppCheck, CueWritten, CueShown, CueHidden, DeckMade, BrandApplied,        // 31–37
    BrandRemoved, StyleRestored, BrandRefused, SlidesImportFinished, DriveAttachFinished,       // 38–42
    DeckRebuilt, DeckBuilt, DeckOpened, CueQuickEdit, SlideShown, DeckEdited, SlideSwitched,    // 43–49
    CameraUsed, CallStarted, CallEnded, TurnCompleted, WatcherTick, LiveChanged, ChipShown,     // 50–56
    ChipAction, WidgetOpened, OverlayHost, OverlayPreviewComposited, OverlayOnCamera,           // 57–61
    OverlayMissingOnCamera, OverlayLostOnCamera, DiagnosticsUploaded, DiagnosticsFailed,        // 62–65
    FeedbackSent, FeedbackNotificationsAnswered, DrawingUsed, ExtensionUnhealthy, CameraFrozen,  // 66–70
    ExtensionNotRunning, CameraSwap, CameraRestarted, ListeningStarted, ListeningFailed,        // 71–75
    PreviewFailed, FileRefused, UpdateInstalled, UpdateReady, UpdateBlocked, UpdateChoice,      // 76–81
    CameraUpdateHeld, CameraUpdateInstalled, BackgroundSet, CameraBackground,                   // 82–85
    SlidesImportStarted, DriveAttachStarted, SlideOffAfterCall, FeedbackReplyNotified,          // 86–89
    FeedbackReplyOpened, FeedbackBookingOpened>;                                                // 90–91

// Stops the build when a case is added or removed and the count is left as it was, a reminder to
// bring the name table along. It can't notice two cases that trade places, so a reordering has to
// be carried over to the names by hand.
static_assert(std::variant_size_v<EventCases> == 92, "the event set has 92 cases");

// One event. Built fresh from a case at the reporting site and used once.
struct Event : EventCases {
    using EventCases::EventCases;

    // Gives the plain variant behind the event, for std::get_if and std::visit. The inherited
    // constructors let an Event be built straight from one of the case structs; a default one
    // holds the first case, AppLaunched.
    const EventCases& cases() const { return *this; }
    // The snake_case name of the case; for OverlayHost, its own event text.
    std::string name() const;
    // Built afresh on each call, keys in the order the event adds them.
    Properties properties() const;
};

}  // namespace dorediz::Telemetry
