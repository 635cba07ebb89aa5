/*
 * Turns one analytics event into its name and its property bag. Event::name() looks up the
 * variant's index in a table that runs parallel to the case list, except for OverlayHost, which
 * carries its own name. Event::properties() visits the held case, and overload resolution picks
 * the fill function for its type, which adds keys to a fresh bag. Keys follow the order of the add
 * calls, which often differs from the order of the struct's members. Some cases instead replace
 * the empty bag with one built elsewhere.
 */
#include "dorediz/Telemetry/TelemetryEvent.h"

#include <array>
#include <string_view>
#include <type_traits>

namespace dorediz::Telemetry {

namespace {

// By case index; the OverlayHost slot is never read.
constexpr std::array<std::string_view, 92> names{
    "app_launched", "app_quit", "app_active", "permission_changed", "signed_in",
    "sign_in_started", "sign_in_failed", "extension_activation", "permission_granted",
    "permission_denied", "listening_choice", "extension_camera_access", "look_picked",
    "call_kind_picked", "onboarding_completed", "onboarding_step", "onboarding_step_started",
    "practice_cue_ask", "practice_beat", "practice_media_failed", "call_app_picked",
    "calendar_connect", "next_call_picked", "next_call_source", "next_call_interview",
    "next_call_ask_copied", "next_call_made", "next_call_reminder", "next_call_offer",
    "next_call_shown", "getting_started_step", "tour_replayed", "call_app_check", "cue_written",
    "cue_shown", "cue_hidden", "deck_made", "brand_applied", "brand_removed", "style_restored",
    "brand_refused", "slides_import_finished", "drive_attach_finished", "deck_rebuilt",
    "deck_built", "deck_opened", "cue_quick_edit", "slide_shown", "deck_edited",
    "slide_switched", "camera_used", "call_started", "call_ended", "turn_completed",
    "watcher_tick", "live_changed", "chip_shown", "chip_action", "widget_opened", "overlay_host",
    "overlay_preview_composited", "overlay_on_camera", "overlay_missing_on_camera",
    "overlay_lost_on_camera", "diagnostics_uploaded", "diagnostics_failed", "feedback_sent",
    "feedback_notifications_answered", "drawing_used", "extension_unhealthy", "camera_frozen",
    "extension_not_running", "camera_swap", "camera_restarted", "listening_started",
    "listening_failed", "preview_failed", "file_refused", "update_installed", "update_ready",
    "update_blocked", "update_choice", "camera_update_held", "camera_update_installed",
    "background_set", "camera_background", "slides_import_started", "drive_attach_started",
    "slide_off_after_call", "feedback_reply_notified", "feedback_reply_opened",
    "feedback_booking_opened"};

// The cuts the tables name.
constexpr std::size_t reasonCut = 200;
// For the handoff detail and the error of a camera swap.
constexpr std::size_t swapCut = 120;
// For the reasons of slides imports and drive attachments, and the error of failed diagnostics.
constexpr std::size_t shortCut = 100;
// For the refused brand token.
constexpr std::size_t tokenCut = 60;

// A case without properties: the six without payload.
template <typename Case>
    requires std::is_empty_v<Case>
void fill(const Case&, Properties&) {}

// AppLaunched has members, so the constrained template above drops out and this overload is
// chosen. A case with members but no overload of its own stops the build at the visit in
// properties().
void fill(const AppLaunched& e, Properties& p) {
    p.add("first_launch", e.firstLaunch);
    p.add("open_at_login", e.openAtLogin);
}
// The report builds the whole bag, so it is assigned, not added to. Nothing is lost, because p is
// still empty here.
void fill(const AppQuit& e, Properties& p) { p = e.report.properties(); }
void fill(const AppActive& e, Properties& p) {
    p.add("days_since_first_launch", e.daysSinceFirstLaunch);
    p.add("uptime_hours", rounded(e.uptimeHours, 1));
    // Sent as a word instead of a bool: true gives open, false gives closed.
    p.add("window", e.windowOpen ? "open" : "closed");
    p.add("onboarding_done", e.onboardingDone);
    // Pairs of the key to send and the key to look up in the snapshot. The first three gain a
    // perm_ prefix, so call_audio is read and perm_call_audio is sent; camera_installed keeps its
    // name.
    static constexpr std::array<std::pair<const char*, const char*>, 4> perms{
        {{"perm_camera", "camera"},
         {"perm_microphone", "microphone"},
         {"perm_call_audio", "call_audio"},
         {"camera_installed", "camera_installed"}}};
    // A kind the snapshot lacks is sent as unknown, so all four keys are added whatever the
    // snapshot holds. If it has camera alone, perm_camera carries that value and the other three
    // say unknown.
    for (const auto& [key, kind] : perms) {
        const auto found = e.snapshot.values.find(kind);
        p.add(key, found == e.snapshot.values.end() ? std::string("unknown") : found->second);
    }
}
void fill(const PermissionChanged& e, Properties& p) {
    p.add("kind", e.change.kind);
    p.add("from", e.change.from);
    p.add("to", e.change.to);
    p.add("after_update", e.afterUpdate);
    // Added whether or not after_update is true, with whatever text the member holds; it starts
    // out empty.
    p.add("from_version", e.fromVersion);
}
void fill(const SignedIn& e, Properties& p) { p.add("provider", e.provider); }
void fill(const SignInStarted& e, Properties& p) { p.add("provider", e.provider); }
void fill(const SignInFailed& e, Properties& p) {
    p.add("provider", e.provider);
    // The reason is cut at reasonCut, while the provider goes out as given.
    p.add("reason", firstCharacters(e.reason, reasonCut));
}
void fill(const ExtensionActivation& e, Properties& p) {
    p.add("result", e.result.raw());
    // The cut needs the text itself, so the optional is tested and dereferenced here instead of
    // being handed whole to addIf.
    if (e.error) {
        p.add("error", firstCharacters(*e.error, reasonCut));
    }
}
void fill(const PermissionGranted& e, Properties& p) { p.add("kind", e.kind.raw()); }
void fill(const PermissionDenied& e, Properties& p) {
    p.add("kind", e.kind.raw());
    // Uncut, unlike the reason of sign_in_failed.
    p.add("reason", e.reason);
}
void fill(const ListeningChoice& e, Properties& p) {
    p.add("on", e.on);
    p.add("place", e.place.raw());
}
void fill(const ExtensionCameraAccess& e, Properties& p) {
    p.add("result", e.result.raw());
    // The path enum is declared without fromRaw; sending needs raw() alone.
    p.add("path", e.path.raw());
    p.add("seconds", e.seconds);
}
void fill(const LookPicked& e, Properties& p) {
    p.add("base", e.base);
    p.add("has_brand", e.hasBrand);
}
void fill(const CallKindPicked& e, Properties& p) {
    p.add("kind", e.kind);
    // other is plain text and not an optional, so empty stands for absent: the key is left out
    // instead of being sent blank.
    if (!e.other.empty()) {
        p.add("other", e.other);
    }
}
void fill(const OnboardingCompleted& e, Properties& p) {
    p.add("seconds_since_first_launch", e.secondsSinceFirstLaunch);
}
void fill(const OnboardingStep& e, Properties& p) {
    p.add("step", e.step);
    p.add("outcome", e.outcome);
    p.add("seconds", e.seconds);
}
void fill(const OnboardingStepStarted& e, Properties& p) {
    p.add("step", e.step);
    p.add("visit", e.visit);
    p.add("from", e.from);
}
void fill(const PracticeCueAsk& e, Properties& p) {
    p.add("outcome", e.outcome);
    p.add("seconds", e.seconds);
    p.add("round", e.round);
    // Added last, although the struct declares starter before round. Moving this call would change
    // the order of the keys.
    p.addIf("starter", e.starter);
}
void fill(const PracticeBeat& e, Properties& p) {
    p.add("beat", e.beat);
    p.add("outcome", e.outcome);
    p.add("seconds", e.seconds);
}
void fill(const PracticeMediaFailed& e, Properties& p) {
    p.add("beat", e.beat);
    p.add("reason", e.reason);
    p.add("seconds", e.seconds);
}
void fill(const CallAppPicked& e, Properties& p) { p.add("app", e.app); }
void fill(const CalendarConnect& e, Properties& p) {
    p.add("outcome", e.outcome);
    p.add("calls", e.calls);
    p.add("from", e.from);
    p.addIf("reason", e.reason);
}
void fill(const NextCallPicked& e, Properties& p) {
    p.add("choice", e.choice);
    p.add("calls", e.calls);
    p.add("from", e.from);
    // Passed on as an optional, so zero hours ahead stays distinct from having no figure.
    p.addIf("hours_ahead", e.hoursAhead);
}
void fill(const NextCallSource& e, Properties& p) {
    p.add("source", e.source);
    p.add("for_call", e.forCall);
    p.add("from", e.from);
}
void fill(const NextCallInterview& e, Properties& p) {
    p.add("step", e.step);
    p.add("interview", e.interview);
    p.add("question", e.question);
    p.add("seconds", e.seconds);
    p.add("for_call", e.forCall);
    p.add("from", e.from);
    // The six keys above are added for any step of the interview; these three are optional and
    // follow them.
    p.addIf("goal", e.goal);
    p.addIf("how", e.how);
    p.addIf("words", e.words);
}
void fill(const NextCallAskCopied& e, Properties& p) { p.add("for_call", e.forCall); }
void fill(const NextCallMade& e, Properties& p) {
    p.add("outcome", e.outcome);
    p.add("source", e.source);
    p.add("slides", e.slides);
    p.add("seconds", e.seconds);
    p.add("round", e.round);
    p.add("for_call", e.forCall);
    p.add("from", e.from);
    // Optional here, whereas next_call_offer and next_call_shown take the kind as plain text.
    p.addIf("kind", e.kind);
}
void fill(const NextCallReminder& e, Properties& p) {
    p.add("step", e.step);
    // An optional bool has three states, so not ready stays distinct from not stated.
    p.addIf("ready", e.ready);
}
void fill(const NextCallOffer& e, Properties& p) {
    p.add("step", e.step);
    p.add("source", e.source);
    p.add("kind", e.kind);
    p.add("for_call", e.forCall);
}
void fill(const NextCallShown& e, Properties& p) {
    p.add("source", e.source);
    p.add("kind", e.kind);
    p.add("for_call", e.forCall);
    p.add("hours_since_prepared", e.hoursSincePrepared);
}
void fill(const GettingStartedStep& e, Properties& p) {
    p.add("step", e.step);
    p.add("done", e.done);
    p.addIf("choice", e.choice);
}
void fill(const TourReplayed& e, Properties& p) { p.add("from", e.from); }
void fill(const CallAppCheck& e, Properties& p) {
    p.add("app", e.app);
    p.add("step", e.step);
    p.add("round", e.round);
    p.add("from", e.from);
}
void fill(const CueWritten& e, Properties& p) {
    p.add("source", e.source.raw());
    p.add("live", e.live);
    p.add("first", e.first);
}
// Written once for cue_shown and cue_hidden, so the two events keep the same keys in the same
// order. It works with any type that has these four members; a member renamed in one of the
// structs stops the build here.
template <typename Visibility>
void fillVisibility(const Visibility& e, Properties& p) {
    p.add("source", e.source.raw());
    p.add("name_tag", e.nameTag);
    p.add("in_call", e.inCall);
    p.add("cues_visible", e.cuesVisible);
}
void fill(const CueShown& e, Properties& p) { fillVisibility(e, p); }
void fill(const CueHidden& e, Properties& p) { fillVisibility(e, p); }
void fill(const DeckMade& e, Properties& p) {
    p.add("source", e.source);
    p.add("slides", e.slides);
    p.add("backups", e.backups);
}
// The member is a BrandPlace, so the values are chat, settings or sync, yet the key is source.
// brand_removed sends the same set of words under place.
void fill(const BrandApplied& e, Properties& p) { p.add("source", e.source.raw()); }
void fill(const BrandRemoved& e, Properties& p) { p.add("place", e.place.raw()); }
// Free text here, not one of the BrandPlace words.
void fill(const StyleRestored& e, Properties& p) { p.add("place", e.place); }
void fill(const BrandRefused& e, Properties& p) { p.add("token", firstCharacters(e.token, tokenCut)); }
void fill(const SlidesImportFinished& e, Properties& p) {
    p.add("outcome", e.outcome);
    p.add("slides", e.slides);
    p.add("originals", e.originals);
    p.add("linked_charts", e.linkedCharts);
    p.add("sheets", e.sheets);
    p.add("charts_read", e.chartsRead);
    p.add("seconds", e.seconds);
    // Unwrapped by hand because of the cut, here at shortCut, which is half of reasonCut.
    if (e.reason) {
        p.add("reason", firstCharacters(*e.reason, shortCut));
    }
}
void fill(const DriveAttachFinished& e, Properties& p) {
    p.add("outcome", e.outcome);
    p.add("files", e.files);
    p.add("kinds", e.kinds);
    p.add("pictures", e.pictures);
    p.add("seconds", e.seconds);
    if (e.reason) {
        p.add("reason", firstCharacters(*e.reason, shortCut));
    }
}
void fill(const DeckRebuilt& e, Properties& p) {
    // A reference is enough, since the event outlives this call.
    const agent::SlideRebuild::Summary& s = e.summary;
    p.add("recommended", s.recommended);
    p.add("agreed", s.agreed);
    p.add("rebuilt", s.rebuilt);
    p.add("pictures", s.pictures);
    p.add("empty", s.empty);
    p.add("kept", s.kept);
    p.add("fell_back", s.fellBack);
    p.add("skipped", s.skipped);
    p.add("notes", s.notes);
    p.add("stopped", s.stopped);
    // The duration is the one figure converted on the way; the rest of the summary is passed on as
    // it stands.
    p.add("seconds", wholeRounded(s.seconds));
}
void fill(const DeckBuilt& e, Properties& p) {
    const agent::DeckBuild::Summary& s = e.summary;
    p.add("built", s.built);
    p.add("refusals", s.refusals);
    p.add("slides", s.slides);
    p.add("on_camera", s.onCamera);
    p.add("backup_cards", s.backupCards);
    p.add("original_backups", s.originalBackups);
    p.add("types", s.types);
    p.add("seconds", wholeRounded(s.seconds));
    // Added for both kinds of build, so that a reader can tell why the group below is absent.
    p.add("staged", s.staged);
    // These eight keys describe a staged build and are left out for any other. A plain build
    // therefore makes nine add calls and a staged one seventeen.
    if (s.staged) {
        p.add("fallbacks", s.fallbacks);
        p.add("requests", s.requests);
        p.add("slowest_request_seconds", wholeRounded(s.slowestRequest));
        p.add("read_seconds", wholeRounded(s.readSeconds));
        p.add("outline_seconds", wholeRounded(s.outlineSeconds));
        p.add("cards_seconds", wholeRounded(s.cardsSeconds));
        p.add("resumed", s.resumed);
        p.add("stopped", s.stopped);
    }
}
void fill(const DeckOpened& e, Properties& p) {
    p.add("slides", e.slides);
    p.add("backups", e.backups);
    p.add("cues", e.cues);
    p.add("always_on", e.alwaysOn);
    p.add("one_cue_steps", e.oneCueSteps);
    p.add("in_call", e.inCall);
}
void fill(const CueQuickEdit& e, Properties& p) {
    p.add("action", e.action);
    p.add("path", e.path);
    p.add("ms", e.ms);
    // from and to are tested separately, so an edit can carry both, one or neither. They are
    // unwrapped here for rounding, while limit and source go to addIf untouched.
    if (e.from) {
        p.add("from", rounded(*e.from, 2));
    }
    if (e.to) {
        p.add("to", rounded(*e.to, 2));
    }
    p.addIf("limit", e.limit);
    p.addIf("source", e.source);
}
void fill(const SlideShown& e, Properties& p) {
    p.add("via", e.via);
    p.add("slide", e.slide);
    p.add("slides", e.slides);
    p.add("backup", e.backup);
    p.add("strip", e.strip);
    p.add("extra", e.extra);
    p.add("clashes", e.clashes);
    p.add("in_call", e.inCall);
}
void fill(const DeckEdited& e, Properties& p) {
    p.add("edit", e.edit);
    p.add("slides", e.slides);
    p.add("backups", e.backups);
}
void fill(const SlideSwitched& e, Properties& p) {
    p.add("to", e.to);
    p.add("from", e.from);
    p.add("backup", e.backup);
}
void fill(const DrawingUsed& e, Properties& p) {
    p.add("strokes", e.strokes);
    // The whole list of names goes out as one property.
    p.add("tools", e.tools);
    p.add("seconds", e.seconds);
}
void fill(const FileRefused& e, Properties& p) {
    // The member is called fileExtension, but the key is extension.
    p.add("extension", e.fileExtension);
    p.add("via", e.via);
}
void fill(const CameraUsed& e, Properties& p) {
    // Added even when the kind is unknown, which is a case with a text of its own. The bundle id
    // and the app name are optional.
    p.add("consumer_kind", e.consumerKind.raw());
    p.add("cues_visible", e.cuesVisible);
    p.add("first", e.first);
    p.addIf("bundle_id", e.bundleID);
    p.addIf("app_name", e.appName);
}
void fill(const CallStarted& e, Properties& p) {
    p.add("live_cues", e.liveCues);
    p.add("listening", e.listening);
    p.addIf("consumer", e.consumer);
    p.addIf("transcription", e.transcription);
    p.addIf("listening_from", e.listeningFrom);
}
// Adds the call's own figures first, then those asked of the ledger, then the line counts. The
// early return can skip the last group, so a key that must go out for any call belongs above it.
void fill(const CallEnded& e, Properties& p) {
    const agent::CallLedger& ledger = e.ledger;
    p.add("duration_seconds", e.durationSeconds);
    p.add("live_cues", e.liveCues);
    p.add("listening", e.listening);
    p.addIf("consumer", e.consumer);
    p.addIf("transcription", e.transcription);
    p.add("setup", ledger.setup());
    p.add("own_seconds", wholeTruncated(ledger.ownSeconds()));
    // All three conditions must hold: the call was not a setup one, it has some own time, and its
    // length reaches CallLedger::needed. The own time is tested as the ledger gives it, not as
    // truncated for own_seconds, and the length is the ledger's, not durationSeconds.
    p.add("real", !ledger.setup() && ledger.ownSeconds() > 0 && ledger.length() >= agent::CallLedger::needed);
    p.addIf("camera_format_first", ledger.firstFormat());
    p.addIf("camera_format_max", ledger.largestFormat());
    const agent::CallLedger::LineCounts lines = ledger.lines();
    // The counts are left out when there is neither a transcription nor a line. With a
    // transcription but no lines they still go out, as zeros and an empty map; lines without a
    // transcription are sent too.
    if (!e.transcription && lines.empty()) {
        return;
    }
    std::int64_t total = 0;
    std::int64_t them = 0;
    for (const auto& [speaker, count] : lines) {
        total += count;
        if (speaker.starts_with("them")) {
            them += count;
        }
    }
    const auto you = lines.find("you");
    p.add("lines", total);
    // The end check guards the dereference: a call in which you has no entry sends 0.
    p.add("lines_you", you == lines.end() ? std::int64_t{0} : you->second);
    p.add("lines_them", them);
    // Copied into a std::map, so the speakers are ordered by name whatever container the ledger
    // uses.
    p.add("lines_by_speaker", std::map<std::string, std::int64_t>(lines.begin(), lines.end()));
}
// Built by TurnStats, just as for watcher_tick; the event name tells the two apart.
void fill(const TurnCompleted& e, Properties& p) { p = e.stats.properties(); }
void fill(const WatcherTick& e, Properties& p) { p = e.stats.properties(); }
void fill(const LiveChanged& e, Properties& p) {
    p.add("kind", e.kind);
    p.add("seconds", rounded(e.seconds, 2));
    // Unwrapped by hand so that it gets the same rounding as seconds.
    if (e.spokenSeconds) {
        p.add("spoken_seconds", rounded(*e.spokenSeconds, 2));
    }
}
void fill(const ChipShown& e, Properties& p) { p.add("kind", e.kind); }
void fill(const ChipAction& e, Properties& p) {
    p.add("kind", e.kind);
    p.add("action", e.action);
}
void fill(const WidgetOpened& e, Properties& p) {
    p.add("source", e.source.raw());
    p.add("in_call", e.inCall);
}
void fill(const ListeningStarted& e, Properties& p) {
    p.add("transcriber_ms", e.transcriberMs);
    p.add("total_ms", e.totalMs);
    p.add("engine", e.engine);
    p.add("recorded", e.recorded);
    // The transcriber and total times are there for any start; the audio and credential times are
    // optional.
    p.addIf("audio_ms", e.audioMs);
    p.addIf("credential_ms", e.credentialMs);
    p.addIf("from", e.from);
}
void fill(const ListeningFailed& e, Properties& p) { p.add("reason", firstCharacters(e.reason, reasonCut)); }
// The event is const here, so its bag is copied and the event keeps its own.
void fill(const OverlayHost& e, Properties& p) { p = e.properties; }
void fill(const OverlayPreviewComposited& e, Properties& p) { p.add("visible_pixels", e.visiblePixels); }
void fill(const OverlayOnCamera& e, Properties& p) {
    p.add("consumer_kind", e.consumerKind.raw());
    p.add("name_tag_only", e.nameTagOnly);
    p.add("seconds_to_visible", e.secondsToVisible);
    p.addIf("bundle_id", e.bundleID);
}
void fill(const OverlayMissingOnCamera& e, Properties& p) {
    p.add("consumer_kind", e.consumerKind.raw());
    p.add("cues_visible", e.cuesVisible);
    p.add("host_state", e.hostState);
    p.add("scripted_cues", e.scriptedCues);
    p.addIf("bundle_id", e.bundleID);
}
// The keys of overlay_missing_on_camera plus seconds_visible, which sits before scripted_cues.
void fill(const OverlayLostOnCamera& e, Properties& p) {
    p.add("consumer_kind", e.consumerKind.raw());
    p.add("cues_visible", e.cuesVisible);
    p.add("host_state", e.hostState);
    p.add("seconds_visible", e.secondsVisible);
    p.add("scripted_cues", e.scriptedCues);
    p.addIf("bundle_id", e.bundleID);
}
void fill(const ExtensionUnhealthy& e, Properties& p) {
    // Must stay the first step: the assignment replaces the whole bag, so a key added before it
    // would be lost. The load's keys therefore come ahead of the event's own.
    p = e.load.properties();
    p.add("reason", e.reason);
    p.addIf("process_alive", e.processAlive);
}
void fill(const CameraFrozen& e, Properties& p) {
    // Assigned before any add, for the same reason as in extension_unhealthy.
    p = e.load.properties();
    p.add("outcome", e.outcome.raw());
    p.add("restarts", e.restarts);
    p.add("seconds", e.seconds);
    p.addIf("handoff", e.handoff);
    p.addIf("kick", e.kick);
    p.addIf("consumer", e.consumer);
}
void fill(const ExtensionNotRunning& e, Properties& p) {
    p.add("outcome", e.outcome.raw());
    p.add("attempts", e.attempts);
    // A missing version is sent as the word none, so the key is added in either case. The optional
    // seconds and result below are treated differently and go through addIf.
    p.add("found_version", e.foundVersion.value_or("none"));
    p.add("found_alive", e.foundAlive);
    // A constant, not read from the event.
    p.add("method", "kick");
    p.add("helper_failures", e.helperFailures);
    p.add("after_swap", e.afterSwap);
    p.add("seconds_since_launch", e.secondsSinceLaunch);
    p.add("mac_model", e.macModel);
    p.addIf("seconds", e.seconds);
    p.addIf("result", e.result);
}
// Draws on two places: the versions, handoff figures and timings sit in the report, while result,
// kicks, seconds, error and the Mac model belong to the event.
void fill(const CameraSwap& e, Properties& p) {
    const CameraSwapReport& r = e.report;
    p.addIf("from", r.from);
    p.addIf("to", r.to);
    p.add("result", e.result);
    p.add("kicks", e.kicks);
    p.add("handoff", r.handoff);
    p.add("wait_ms", r.waitMs);
    p.add("clients", r.clients);
    p.add("background", r.background);
    p.add("seconds_since_launch", r.secondsSinceLaunch);
    p.add("mac_model", e.macModel);
    p.addIf("handoff_ms", r.handoffMs);
    p.addIf("bootout_ms", r.bootoutMs);
    // From here on the optionals need a cut or a rounding, so they are unwrapped by hand; the ones
    // above go to addIf as they are.
    if (r.detail) {
        p.add("handoff_detail", firstCharacters(*r.detail, swapCut));
    }
    if (e.seconds) {
        p.add("seconds", rounded(*e.seconds, 1));
    }
    if (e.error) {
        p.add("error", firstCharacters(*e.error, swapCut));
    }
}
void fill(const CameraRestarted& e, Properties& p) {
    // The word none stands for a missing version, as in extension_not_running.
    p.add("version", e.version.value_or("none"));
    p.add("uptime_seconds", e.uptimeSeconds);
    p.add("was_streaming", e.wasStreaming);
    p.add("after_kick", e.afterKick);
    p.add("seconds_since_launch", e.secondsSinceLaunch);
    p.add("mac_model", e.macModel);
}
void fill(const PreviewFailed& e, Properties& p) { p.add("reason", firstCharacters(e.reason, reasonCut)); }
void fill(const BackgroundSet& e, Properties& p) {
    p.add("mode", e.mode);
    p.add("blur", e.blur);
    p.add("strength", rounded(e.strength, 2));
}
void fill(const CameraBackground& e, Properties& p) {
    const core::BackgroundReport& r = e.report;
    // mode and blur are the event's own; the keys after them come from the report.
    p.add("mode", e.mode);
    p.add("blur", e.blur);
    p.add("state", core::rawValue(r.state));
    // A missing model or fallback is sent as none, so both keys are added for any state. The
    // timings, operation counts and load error after them are optional.
    p.add("model", r.model.value_or("none"));
    p.add("fallback", r.fallback.value_or("none"));
    p.addIf("load_ms", r.loadMs);
    p.addIf("p50_ms", r.p50Ms);
    p.addIf("p95_ms", r.p95Ms);
    p.addIf("ne_ops", r.neuralEngineOps);
    p.addIf("other_ops", r.otherOps);
    p.addIf("load_error", r.loadError);
}
void fill(const DiagnosticsUploaded& e, Properties& p) {
    // A constant that both diagnostics events share.
    p.add("kind", "overlay");
    p.add("reason", e.reason);
    p.add("object", e.object);
    p.add("bytes", e.bytes);
}
void fill(const DiagnosticsFailed& e, Properties& p) {
    p.add("kind", "overlay");
    p.add("reason", e.reason);
    // The error is cut at shortCut, the reason is not.
    p.add("error", firstCharacters(e.error, shortCut));
}
void fill(const FeedbackSent& e, Properties& p) {
    p.add("source", e.source);
    p.add("characters", e.characters);
}
void fill(const FeedbackNotificationsAnswered& e, Properties& p) { p.add("granted", e.granted); }
void fill(const UpdateInstalled& e, Properties& p) {
    p.add("from", e.from);
    p.add("to", e.to);
    p.add("how", e.how);
    p.add("camera", e.camera);
}
void fill(const UpdateReady& e, Properties& p) {
    p.add("to", e.to);
    p.add("kind", e.kind);
}
void fill(const UpdateBlocked& e, Properties& p) {
    p.add("to", e.to);
    p.add("kind", e.kind);
    p.add("reason", e.reason);
    // A double, so it is rounded here in the same way as uptime_hours.
    p.add("hours_waiting", rounded(e.hoursWaiting, 1));
}
void fill(const UpdateChoice& e, Properties& p) {
    p.add("choice", e.choice);
    p.add("to", e.to);
    p.add("minutes", e.minutes);
}
void fill(const CameraUpdateHeld& e, Properties& p) {
    p.add("from", e.from);
    p.add("to", e.to);
    p.add("minutes", e.minutes);
}
// The keys of camera_update_held, with how added before minutes.
void fill(const CameraUpdateInstalled& e, Properties& p) {
    p.add("from", e.from);
    p.add("to", e.to);
    p.add("how", e.how);
    p.add("minutes", e.minutes);
}

}  // namespace

std::string Event::name() const {
    // Handled ahead of the table, because this case brings its own name. Its slot in the table
    // still has to exist, or the names after it would shift by one.
    if (const OverlayHost* host = std::get_if<OverlayHost>(&cases())) {
        return host->event;
    }
    // The index is the case's position in EventCases, so the table has to follow that list
    // exactly: DeckOpened has index 45, and names[45] is deck_opened. Swapping two entries in just
    // one of the two would send both events under each other's names, and it would still build.
    return std::string(names[index()]);
}

Properties Event::properties() const {
    // Starts empty, which the overloads that assign a ready bag to p rely on.
    Properties p;
    // The lambda receives the case under its real type, and that is what selects the fill
    // overload. Since it is generic, it is compiled for all the cases, so a missing overload shows
    // up at build time.
    std::visit([&](const auto& c) { fill(c, p); }, cases());
    return p;
}

}  // namespace dorediz::Telemetry
