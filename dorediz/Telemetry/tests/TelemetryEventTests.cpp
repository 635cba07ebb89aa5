/*
 * Checks how telemetry events turn into a name and a JSON set of properties. Most tests hand
 * expectRows a table whose rows hold a label, an event, the expected name and the expected JSON
 * text, so key order, rounding, length limits and left-out keys can be read straight from the
 * rows. Small helpers build the larger inputs (a quit report, a call ledger, a machine load), and
 * a test usually changes a copy of one to reach a second case. The later tests leave the tables:
 * they walk the event variant by index to compare names with a hand-kept list, then check how raw
 * text maps to and from the small value types.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <set>
#include <utility>

#include "DoredizAgent/Protocol/ConversationEntry.h"
#include "dorediz/Telemetry/TelemetryEvent.h"
#include "dorediz/Telemetry/tests/TelemetryTesting.h"

namespace dorediz::Telemetry {
namespace {

using testing::EventRow;
using testing::expectRows;
using namespace std::chrono_literals;

// Gives the quit rows a shared baseline: user quit, 42 seconds up, window open in the studio. The
// call flag and the onboarding step keep their defaults, which the first quit row shows as in_call
// false and no onboarding_step key. Changing a value here changes the expected text of the rows
// built on it.
QuitReport quitReport(std::vector<std::string> running) {
    QuitReport report;
    report.reason = QuitReport::Reason::user;
    report.uptimeSeconds = 42;
    report.windowOpen = true;
    report.place = "studio";
    // The list is taken by value and moved in, so a caller can pass a braced list without a
    // further copy.
    report.running = std::move(running);
    return report;
}

// The rows pin two ways of handling a missing value. A quit without an onboarding step drops both
// step keys, while a permission snapshot without camera_installed still writes that key, as
// "unknown".
TEST(TelemetryEvents, LifecycleAndSignInEventsCarryTheirKeysInOrder) {
    // The flows are given as deck_build, agent_turn, but the row expects "agent_turn,deck_build":
    // the joined text does not keep the order in which the flows were listed.
    QuitReport duringWork = quitReport({"deck_build", "agent_turn"});
    duringWork.reason = QuitReport::Reason::update;
    duringWork.windowOpen = false;
    duringWork.place = "none";
    duringWork.inCall = true;
    // One optional step yields two keys, onboarding_step and step_seconds, at the end of the
    // object; here they read next_call and 13.
    duringWork.onboardingStep = QuitReport::OnboardingStep{"next_call", 13};
    // Uptime of 5.25 hours is expected as 5.3, one decimal with the half going up. The sign-in
    // failure passes 230 characters and expects 200, so the input has to stay longer than the
    // limit for the row to prove the cut.
    expectRows({
        {"launch", AppLaunched{true, false}, "app_launched", R"({"first_launch":true,"open_at_login":false})"},
        {"quit with nothing running", AppQuit{quitReport({})}, "app_quit",
         R"({"reason":"user","uptime_seconds":42,"window":"open","place":"studio","in_call":false,"running":""})"},
        {"quit during two flows and the tour", AppQuit{duringWork}, "app_quit",
         R"({"reason":"update","uptime_seconds":42,"window":"closed","place":"none","in_call":true,)"
         R"("running":"agent_turn,deck_build","onboarding_step":"next_call","step_seconds":13})"},
        {"active without camera_installed",
         AppActive{3, 5.25, false, true,
                   core::PermissionSnapshot({{"camera", "granted"}, {"microphone", "denied"}, {"call_audio", "granted"}},
                                            "1.0")},
         "app_active",
         R"({"days_since_first_launch":3,"uptime_hours":5.3,"window":"closed","onboarding_done":true,)"
         R"("perm_camera":"granted","perm_microphone":"denied","perm_call_audio":"granted","camera_installed":"unknown"})"},
        {"permission changed", PermissionChanged{{"microphone", "denied", "granted"}, true, "0.9.1"},
         "permission_changed",
         R"({"kind":"microphone","from":"denied","to":"granted","after_update":true,"from_version":"0.9.1"})"},
        {"signed in", SignedIn{"google"}, "signed_in", R"({"provider":"google"})"},
        {"sign-in started", SignInStarted{"microsoft"}, "sign_in_started", R"({"provider":"microsoft"})"},
        {"sign-in failed", SignInFailed{"claude", std::string(230, 'r')}, "sign_in_failed",
         R"({"provider":"claude","reason":")" + std::string(200, 'r') + R"("})"},
    });
}

// Enumerators appear in the JSON as their raw text, not their C++ spelling:
// PermissionKind::callAudio becomes "call_audio". Renaming an enumerator is therefore harmless to
// these rows, while changing its raw text is not.
TEST(TelemetryEvents, SetupOnboardingAndPracticeEventsFollowTheirTables) {
    // Key order is set by the event's table and not by its field order. PracticeCueAsk takes the
    // starter before the round, yet the JSON ends with "round":2,"starter":"agenda"; without a
    // starter it simply stops after round. The activation error is cut from 260 characters to 200.
    expectRows({
        {"activation asked", ExtensionActivation{ExtensionActivationResult::requested, std::nullopt},
         "extension_activation", R"({"result":"requested"})"},
        {"activation failed with a long status", ExtensionActivation{ExtensionActivationResult::failed, std::string(260, 's')},
         "extension_activation", R"({"result":"failed","error":")" + std::string(200, 's') + R"("})"},
        {"granted", PermissionGranted{PermissionKind::callAudio}, "permission_granted", R"({"kind":"call_audio"})"},
        {"denied", PermissionDenied{PermissionKind::microphone, "skipped"}, "permission_denied",
         R"({"kind":"microphone","reason":"skipped"})"},
        {"listening choice", ListeningChoice{true, ListeningChoicePlace::menu}, "listening_choice",
         R"({"on":true,"place":"menu"})"},
        {"camera access", ExtensionCameraAccess{ExtensionAccessResult::denied, ExtensionAccessPath::device, 4},
         "extension_camera_access", R"({"result":"denied","path":"device","seconds":4})"},
        {"look", LookPicked{"warm", true}, "look_picked", R"({"base":"warm","has_brand":true})"},
        {"call kind without other", CallKindPicked{"interview", ""}, "call_kind_picked", R"({"kind":"interview"})"},
        {"call kind with other", CallKindPicked{"other", "pitch"}, "call_kind_picked",
         R"({"kind":"other","other":"pitch"})"},
        {"tour completed", OnboardingCompleted{600}, "onboarding_completed", R"({"seconds_since_first_launch":600})"},
        {"step left", OnboardingStep{"call_app", "next", 12}, "onboarding_step",
         R"({"step":"call_app","outcome":"next","seconds":12})"},
        {"step entered", OnboardingStepStarted{"cues", 2, "reopen"}, "onboarding_step_started",
         R"({"step":"cues","visit":2,"from":"reopen"})"},
        {"cue ask without starter", PracticeCueAsk{"asked", 9, std::nullopt, 1}, "practice_cue_ask",
         R"({"outcome":"asked","seconds":9,"round":1})"},
        {"cue ask with starter", PracticeCueAsk{"asked", 9, "agenda", 2}, "practice_cue_ask",
         R"({"outcome":"asked","seconds":9,"round":2,"starter":"agenda"})"},
        {"beat", PracticeBeat{"intros", "skipped", 30}, "practice_beat",
         R"({"beat":"intros","outcome":"skipped","seconds":30})"},
        {"media failed", PracticeMediaFailed{"talk", "decode", 3}, "practice_media_failed",
         R"({"beat":"talk","reason":"decode","seconds":3})"},
        {"call app", CallAppPicked{"meet"}, "call_app_picked", R"({"app":"meet"})"},
        {"getting started with choice", GettingStartedStep{"look", 2, "warm"}, "getting_started_step",
         R"({"step":"look","done":2,"choice":"warm"})"},
        {"getting started without choice", GettingStartedStep{"camera", 1, std::nullopt}, "getting_started_step",
         R"({"step":"camera","done":1})"},
        {"tour replayed", TourReplayed{"settings"}, "tour_replayed", R"({"from":"settings"})"},
        {"call app check", CallAppCheck{"zoom", "open_link", 1, "setup"}, "call_app_check",
         R"({"app":"zoom","step":"open_link","round":1,"from":"setup"})"},
    });
}

// Optional values sit in the middle of several of these structs but come out behind the fixed
// keys. CalendarConnect takes its reason second, and the expected text has it last, after outcome,
// calls and from.
TEST(TelemetryEvents, CalendarAndNextCallEventsAddTheirOptionalKeysLast) {
    // An empty optional and an optional holding a plain value must stay distinct. NextCallReminder
    // with nullopt writes no ready key, but with false it writes "ready":false, so a test on the
    // value instead of on its presence would lose the second row. The same goes for zero counts
    // such as "question":0, which are written.
    expectRows({
        {"calendar failed", CalendarConnect{"failed", "google_access_denied", 0, "home"}, "calendar_connect",
         R"({"outcome":"failed","calls":0,"from":"home","reason":"google_access_denied"})"},
        {"calendar connected", CalendarConnect{"connected", std::nullopt, 4, "sign_in"}, "calendar_connect",
         R"({"outcome":"connected","calls":4,"from":"sign_in"})"},
        {"picked ahead", NextCallPicked{"calendar", 3, 5, "home"}, "next_call_picked",
         R"({"choice":"calendar","calls":3,"from":"home","hours_ahead":5})"},
        {"picked by hand", NextCallPicked{"manual", 0, std::nullopt, "next_call"}, "next_call_picked",
         R"({"choice":"manual","calls":0,"from":"next_call"})"},
        {"source", NextCallSource{"deck", true, "next_call"}, "next_call_source",
         R"({"source":"deck","for_call":true,"from":"next_call"})"},
        {"interview with everything", NextCallInterview{"answer", "goals", "win", 2, "typed", 14, 33, false, "home"},
         "next_call_interview",
         R"({"step":"answer","interview":"goals","question":2,"seconds":33,"for_call":false,"from":"home",)"
         R"("goal":"win","how":"typed","words":14})"},
        {"interview bare", NextCallInterview{"start", "goals", std::nullopt, 0, std::nullopt, std::nullopt, 0, true, "home"},
         "next_call_interview",
         R"({"step":"start","interview":"goals","question":0,"seconds":0,"for_call":true,"from":"home"})"},
        {"ask copied", NextCallAskCopied{true}, "next_call_ask_copied", R"({"for_call":true})"},
        {"made without kind", NextCallMade{"made", "deck", std::nullopt, 6, 40, 1, true, "home"}, "next_call_made",
         R"({"outcome":"made","source":"deck","slides":6,"seconds":40,"round":1,"for_call":true,"from":"home"})"},
        {"made with kind", NextCallMade{"made", "notes", "agenda", 0, 12, 2, false, "home"}, "next_call_made",
         R"({"outcome":"made","source":"notes","slides":0,"seconds":12,"round":2,"for_call":false,"from":"home","kind":"agenda"})"},
        {"reminder fired", NextCallReminder{"fired", std::nullopt}, "next_call_reminder", R"({"step":"fired"})"},
        {"reminder switched off", NextCallReminder{"switched", false}, "next_call_reminder",
         R"({"step":"switched","ready":false})"},
        {"offer", NextCallOffer{"shown", "deck", "agenda", true}, "next_call_offer",
         R"({"step":"shown","source":"deck","kind":"agenda","for_call":true})"},
        {"shown", NextCallShown{"deck", "agenda", false, 26}, "next_call_shown",
         R"({"source":"deck","kind":"agenda","for_call":false,"hours_since_prepared":26})"},
    });
}

// Deck rows are built from summary objects that the agent side fills, so they also check which
// summary fields reach the event and under which key, for example kept, notes and the stage
// timings.
TEST(TelemetryEvents, CueDeckLookFileAndDrawingEventsFollowTheirTables) {
    // Fields not set below keep their defaults and still appear in the JSON: empty, fell_back and
    // skipped as 0, and stopped as false.
    agent::SlideRebuild::Summary rebuild;
    rebuild.recommended = 5;
    rebuild.agreed = 4;
    rebuild.rebuilt = 3;
    rebuild.pictures = 1;
    rebuild.kept = 1;
    rebuild.notes = 3;
    // The half is deliberate input: deck times go out as whole seconds with halves rounded up, so
    // 12.5 is expected as 13. Rounding halves to the even neighbour would give 12 and fail the
    // row.
    rebuild.seconds = 12.5;
    // The arguments follow the order of the keys in wholeKeys: built, refusals, slides, on_camera,
    // backup_cards, original_backups, types, seconds. The last one, 20.5, is expected as 21.
    agent::DeckBuild::Summary whole(true, 0, 7, 5, 2, 1, "agenda,chart", 20.5);
    // Copied before the stage fields are set, so both summaries share the same leading keys and
    // differ only in what staging adds.
    agent::DeckBuild::Summary staged = whole;
    staged.staged = true;
    // These stage values are written just when staged is true; the row for the unstaged deck ends
    // at "staged":false. The timings cover both sides of the rounding: 3.5 becomes 4, 2.49 becomes
    // 2, 4.5 becomes 5 and 10 stays 10.
    staged.fallbacks = 1;
    staged.requests = 9;
    staged.slowestRequest = 3.5;
    staged.readSeconds = 2.49;
    staged.outlineSeconds = 4.5;
    staged.cardsSeconds = 10;
    staged.resumed = true;
    // A fragment without its outer braces, because the two deck_built rows put different endings
    // after it. Each row supplies the opening brace and its own tail.
    const std::string wholeKeys =
        R"("built":true,"refusals":0,"slides":7,"on_camera":5,"backup_cards":2,"original_backups":1,)"
        R"("types":"agenda,chart","seconds":21)";
    // Scale values keep two decimals: 1.255 is expected as 1.26. The nearest double to 1.255 lies
    // slightly below it, so rounding the exact binary value would give 1.25; keep this row when
    // touching the rounding. The from value stays a decimal number, 1.0 and not 1. Texts are cut
    // here at 60 characters for a refused brand token and at 100 for an attach reason.
    expectRows({
        {"cue written", CueWritten{CueSource::nametag, false, true}, "cue_written",
         R"({"source":"nametag","live":false,"first":true})"},
        {"cue shown", CueShown{VisibilitySource::watcher, false, true, 2}, "cue_shown",
         R"({"source":"watcher","name_tag":false,"in_call":true,"cues_visible":2})"},
        {"cue hidden", CueHidden{VisibilitySource::user, true, false, 0}, "cue_hidden",
         R"({"source":"user","name_tag":true,"in_call":false,"cues_visible":0})"},
        {"deck made", DeckMade{"remote", 8, 2}, "deck_made", R"({"source":"remote","slides":8,"backups":2})"},
        {"brand applied", BrandApplied{BrandPlace::sync}, "brand_applied", R"({"source":"sync"})"},
        {"brand removed", BrandRemoved{BrandPlace::settings}, "brand_removed", R"({"place":"settings"})"},
        {"style restored", StyleRestored{"conversation"}, "style_restored", R"({"place":"conversation"})"},
        {"brand refused", BrandRefused{std::string(70, 't')}, "brand_refused",
         R"({"token":")" + std::string(60, 't') + R"("})"},
        {"import started", SlidesImportStarted{}, "slides_import_started", "{}"},
        {"import failed", SlidesImportFinished{"failed", "quota", 10, 4, 2, "Budget", 1, 12}, "slides_import_finished",
         R"({"outcome":"failed","slides":10,"originals":4,"linked_charts":2,"sheets":"Budget","charts_read":1,)"
         R"("seconds":12,"reason":"quota"})"},
        {"attach started", DriveAttachStarted{}, "drive_attach_started", "{}"},
        {"attached", DriveAttachFinished{"attached", std::nullopt, 2, "pdf,png", 1, 5}, "drive_attach_finished",
         R"({"outcome":"attached","files":2,"kinds":"pdf,png","pictures":1,"seconds":5})"},
        {"attach cancelled", DriveAttachFinished{"cancelled", std::string(120, 'c'), 0, "", 0, 1}, "drive_attach_finished",
         R"({"outcome":"cancelled","files":0,"kinds":"","pictures":0,"seconds":1,"reason":")" + std::string(100, 'c') +
             R"("})"},
        {"rebuilt", DeckRebuilt{rebuild}, "deck_rebuilt",
         R"({"recommended":5,"agreed":4,"rebuilt":3,"pictures":1,"empty":0,"kept":1,"fell_back":0,"skipped":0,)"
         R"("notes":3,"stopped":false,"seconds":13})"},
        {"built from a card list", DeckBuilt{whole}, "deck_built", "{" + wholeKeys + R"(,"staged":false})"},
        {"built in stages", DeckBuilt{staged}, "deck_built",
         "{" + wholeKeys +
             R"(,"staged":true,"fallbacks":1,"requests":9,"slowest_request_seconds":4,"read_seconds":2,)"
             R"("outline_seconds":5,"cards_seconds":10,"resumed":true,"stopped":false})"},
        {"deck opened", DeckOpened{6, 2, 9, 1, 3, true}, "deck_opened",
         R"({"slides":6,"backups":2,"cues":9,"always_on":1,"one_cue_steps":3,"in_call":true})"},
        {"resized", CueQuickEdit{"resize", "scale", 250, 1.0, 1.255, "max", std::nullopt}, "cue_quick_edit",
         R"({"action":"resize","path":"scale","ms":250,"from":1.0,"to":1.26,"limit":"max"})"},
        {"duplicated", CueQuickEdit{"duplicate", "app", 40, std::nullopt, std::nullopt, std::nullopt, "toolbar"},
         "cue_quick_edit", R"({"action":"duplicate","path":"app","ms":40,"source":"toolbar"})"},
        {"slide shown", SlideShown{"clicker", 2, 8, false, true, 1, 0, true}, "slide_shown",
         R"({"via":"clicker","slide":2,"slides":8,"backup":false,"strip":true,"extra":1,"clashes":0,"in_call":true})"},
        {"deck edited", DeckEdited{"reorder", 8, 2}, "deck_edited", R"({"edit":"reorder","slides":8,"backups":2})"},
        {"slide switched", SlideSwitched{"original", "cues", true}, "slide_switched",
         R"({"to":"original","from":"cues","backup":true})"},
        {"slide off", SlideOffAfterCall{}, "slide_off_after_call", "{}"},
        {"file refused", FileRefused{"exe", "drop"}, "file_refused", R"({"extension":"exe","via":"drop"})"},
        {"drawing", DrawingUsed{12, {"pen", "arrow"}, 40}, "drawing_used",
         R"({"strokes":12,"tools":["pen","arrow"],"seconds":40})"},
    });
}

// A ledger whose call ran `length` seconds with `own` seconds of own cues (at most 5 a tick).
agent::CallLedger ledgerOf(std::chrono::seconds length, std::chrono::seconds own) {
    // A fixed instant keeps the ledger independent of the clock, so the measured spans depend on
    // the two arguments alone.
    const agent::CallLedger::WallTime start{std::chrono::seconds(1'800'000'000)};
    agent::CallLedger ledger;
    // This tick opens the call at its start time. Time can be counted from the next tick on, since
    // there is no earlier one to measure from.
    ledger.tick(start, true, own.count() > 0, false, start);
    if (own.count() > 0) {
        // The whole of `own` lies between the first tick and this one. Because of the limit per
        // tick, a value above 5 would need several ticks in between to be counted in full.
        ledger.tick(start, true, true, false, start + own);
    }
    // The closing tick passes false for own cues, which keeps the long stretch up to `length` out
    // of the own seconds. For ledgerOf(61s, 2s) the ticks fall at 0, 2 and 61, and the row expects
    // own_seconds 2.
    ledger.tick(start, true, false, false, start + length);
    return ledger;
}

// Much of this test is about keys that depend on one another: speaker counts need transcription or
// lines, the message keys of a turn need a message, and the gate keys belong to a watcher tick.
TEST(TelemetryEvents, CallAgentAndLiveEventsFollowTheirTables) {
    // A short call with no lines, used in a row without transcription. Its JSON is expected to
    // carry no lines keys at all, unlike the transcribed call without lines, which reports them as
    // zero.
    agent::CallLedger quiet = ledgerOf(61s, 2s);
    // Two formats of different size let the row tell the first from the largest:
    // camera_format_first is 1280x720 and camera_format_max is 1920x1080. With a single format
    // both keys would hold the same text.
    quiet.format(1280, 720);
    quiet.format(1920, 1080);
    // Sits exactly on the boundary: 300 seconds with 5 own seconds is expected as "real":true.
    agent::CallLedger talked = ledgerOf(300s, 5s);
    using agent::Speaker;
    std::vector<agent::TranscriptLine> lines;
    // Adds `times` lines for one speaker, with an optional name as the label. It appends to the
    // shared vector by reference, so the calls below build up one transcript.
    const auto say = [&](Speaker speaker, int times, std::optional<std::string> label = std::nullopt) {
        for (int i = 0; i < times; ++i) {
            // The id comes from the vector's size before the insertion, which makes the ten lines
            // l0 to l9 and keeps ids unique across calls.
            lines.emplace_back("l" + std::to_string(lines.size()), 0, 1, speaker, "words", label);
        }
    };
    say(Speaker::you, 3);
    say(Speaker::them, 2);
    // A label splits the tally by speaker but not the total for the other side. The two unnamed
    // and four named lines give "them":2 and "them Ana":4, while lines_them is 6.
    say(Speaker::them, 4, "Ana");
    // An unknown speaker counts toward lines but toward neither side: 3 for you and 6 for them add
    // up to 9, against a total of 10.
    say(Speaker::unknown, 1);
    // Lines are handed over together once the transcript is complete; lines added to the vector
    // after this call would not be part of what was passed.
    talked.heard("s1", lines);
    // Same own seconds as the 300 second call, one second less in length. It is expected as
    // "real":false, which fixes the boundary from below.
    agent::CallLedger justShort = ledgerOf(299s, 5s);

    // A turn without a message. Attached kinds, steered and queued are filled in on purpose, yet
    // the expected JSON ends at outcome: those keys come with a message and must not leak out
    // without one.
    TurnStats bare;
    bare.steps = 2;
    bare.tools = {"read_cues", "write_cue"};
    bare.toolErrors = 1;
    bare.durationSeconds = 3.25;
    bare.outcome = "answered";
    bare.attached = {"pdf"};
    bare.steered = 2;
    bare.queued = true;
    // The counterpart with a message and a turn number. Tools are left unset, so the row also
    // shows an empty array with tool_count 0.
    TurnStats full;
    full.steps = 1;
    full.durationSeconds = 0.5;
    full.outcome = "error";
    full.errorKind = "http_502";
    // The four arguments become text_chars 12, pasted_urls 1, pasted_kinds ["pdf"] and correction
    // true. Pasted and attached kinds are separate lists, hence the different values "pdf" here
    // and "pptx" below.
    full.message = agent::MessageShape(12, 1, {"pdf"}, true);
    full.attached = {"pptx"};
    full.turnNumber = 7;
    full.steered = 1;
    // Watcher ticks reuse TurnStats and add the gate keys. The gate keeps two decimals, so 0.125
    // is expected as 0.13, while the duration keeps one and 1 is written as 1.0.
    TurnStats tick;
    tick.durationSeconds = 1;
    tick.outcome = "skipped";
    tick.gate = 0.125;
    tick.gateError = "network_-1001";
    tick.gateForced = true;

    // The CallEnded rows pass the duration next to a ledger built with the same length, so change
    // both together. Spoken seconds of 2.005 are expected as 2.01, again with the half going up.
    // In ListeningStarted the optional audio_ms, credential_ms and from move behind the fixed
    // keys, although two of them come first in the struct.
    expectRows({
        {"camera used", CameraUsed{ConsumerKind::call, "us.zoom.xos", 2, true, "zoom"}, "camera_used",
         R"({"consumer_kind":"call","cues_visible":2,"first":true,"bundle_id":"us.zoom.xos","app_name":"zoom"})"},
        {"camera used by someone unknown", CameraUsed{ConsumerKind::unknown, std::nullopt, 0, false, std::nullopt},
         "camera_used", R"({"consumer_kind":"unknown","cues_visible":0,"first":false})"},
        {"call started bare", CallStarted{std::nullopt, 0, false, std::nullopt, std::nullopt}, "call_started",
         R"({"live_cues":0,"listening":false})"},
        {"call started listening", CallStarted{"zoom", 2, true, "cloud", "menu"}, "call_started",
         R"({"live_cues":2,"listening":true,"consumer":"zoom","transcription":"cloud","listening_from":"menu"})"},
        {"call ended with no transcription and no lines", CallEnded{std::nullopt, 61, 1, false, std::nullopt, quiet},
         "call_ended",
         R"({"duration_seconds":61,"live_cues":1,"listening":false,"setup":false,"own_seconds":2,"real":false,)"
         R"("camera_format_first":"1280x720","camera_format_max":"1920x1080"})"},
        {"call ended with speakers, exactly 300 s", CallEnded{"zoom", 300, 0, true, "local", talked}, "call_ended",
         R"({"duration_seconds":300,"live_cues":0,"listening":true,"consumer":"zoom","transcription":"local",)"
         R"("setup":false,"own_seconds":5,"real":true,"lines":10,"lines_you":3,"lines_them":6,)"
         R"("lines_by_speaker":{"them":2,"them Ana":4,"unknown":1,"you":3}})"},
        {"call ended transcribed without lines, one second short", CallEnded{std::nullopt, 299, 0, true, "cloud", justShort},
         "call_ended",
         R"({"duration_seconds":299,"live_cues":0,"listening":true,"transcription":"cloud","setup":false,)"
         R"("own_seconds":5,"real":false,"lines":0,"lines_you":0,"lines_them":0,"lines_by_speaker":{}})"},
        {"turn without message or turn number", TurnCompleted{bare}, "turn_completed",
         R"({"steps":2,"tools":["read_cues","write_cue"],"tool_count":2,"tool_errors":1,"duration_seconds":3.3,)"
         R"("outcome":"answered"})"},
        {"turn with message and turn number", TurnCompleted{full}, "turn_completed",
         R"({"steps":1,"tools":[],"tool_count":0,"tool_errors":0,"duration_seconds":0.5,"outcome":"error",)"
         R"("error_kind":"http_502","text_chars":12,"pasted_urls":1,"pasted_kinds":["pdf"],"correction":true,)"
         R"("attached_kinds":["pptx"],"turn_number":7,"steered":1,"queued":false})"},
        {"watcher tick with a forced gate", WatcherTick{tick}, "watcher_tick",
         R"({"steps":0,"tools":[],"tool_count":0,"tool_errors":0,"duration_seconds":1.0,"outcome":"skipped",)"
         R"("gate":0.13,"gate_error":"network_-1001","gate_forced":true})"},
        {"live changed", LiveChanged{"agenda", 0.125, std::nullopt}, "live_changed",
         R"({"kind":"agenda","seconds":0.13})"},
        {"live changed while spoken", LiveChanged{"checklist", 1.5, 2.005}, "live_changed",
         R"({"kind":"checklist","seconds":1.5,"spoken_seconds":2.01})"},
        {"chip shown", ChipShown{"suggestion_slide"}, "chip_shown", R"({"kind":"suggestion_slide"})"},
        {"chip expired", ChipAction{"suggestion_cue", "expired"}, "chip_action",
         R"({"kind":"suggestion_cue","action":"expired"})"},
        {"widget", WidgetOpened{WidgetOpenSource::automatic, true}, "widget_opened", R"({"source":"auto","in_call":true})"},
        {"listening started bare", ListeningStarted{std::nullopt, std::nullopt, 120, 900, "local", std::nullopt, false},
         "listening_started", R"({"transcriber_ms":120,"total_ms":900,"engine":"local","recorded":false})"},
        {"listening started full", ListeningStarted{30, 200, 120, 900, "cloud", "shortcut", true}, "listening_started",
         R"({"transcriber_ms":120,"total_ms":900,"engine":"cloud","recorded":true,"audio_ms":30,"credential_ms":200,)"
         R"("from":"shortcut"})"},
        {"listening failed", ListeningFailed{"no device"}, "listening_failed", R"({"reason":"no device"})"},
    });
}

// Covers the step before the event: how an agent summary becomes TurnStats. The other turn rows
// fill TurnStats by hand and would not notice a field lost in this conversion.
TEST(TelemetryEvents, TurnStatsComeFromTheTurnSummary) {
    agent::TurnSummary summary(agent::AgentKind::chat);
    summary.steps = 3;
    summary.tools = {"write_cue"};
    summary.duration = 2.25;
    summary.outcome = agent::TurnSummary::Outcome::asked;
    summary.message = agent::MessageShape(5, 0, {}, false);
    summary.queued = true;
    // The turn number is passed separately because it is not one of the fields set on the summary.
    // The outcome enumerator turns into its text here, before an event exists.
    const TurnStats stats = TurnStats::of(summary, 4);
    EXPECT_EQ(stats.outcome, "asked");
    EXPECT_EQ(stats.turnNumber, 4);
    // Compares the dumped text, so a changed key order fails as well as a changed value. The
    // message has no attachments and the lists still appear as [], and the duration of 2.25 is
    // expected as 2.3.
    EXPECT_EQ(Event(TurnCompleted{stats}).properties().dump(),
              R"({"steps":3,"tools":["write_cue"],"tool_count":1,"tool_errors":0,"duration_seconds":2.3,)"
              R"("outcome":"asked","text_chars":5,"pasted_urls":0,"pasted_kinds":[],"correction":false,)"
              R"("attached_kinds":[],"turn_number":4,"steered":0,"queued":true})");
}

// Builds the machine load shared by the health rows. Free disk is the one value that varies, since
// it can be unknown; passing nullopt drops free_disk_gb instead of writing a zero.
DiagnosticsEnvironment::MacLoad load(std::optional<std::int64_t> freeDisk) {
    return {"ThinkPad X1", 16, freeDisk, "normal", "nominal"};
}

// A missing value is treated in three ways here: some keys are dropped, some are written as
// "none", such as found_version, and a plain false or 0 is written as it is.
TEST(TelemetryEvents, OverlayCameraAndPreviewHealthEventsFollowTheirTables) {
    // Holds the load keys without free disk, which comes after thermal when it is known. Rows
    // append their own ending, starting with a comma and closing the brace.
    const std::string loadKeys = R"("mac_model":"ThinkPad X1","memory_gb":16,"memory_pressure":"normal","thermal":"nominal")";
    // The overlay host event brings its own name and a ready-made property map. The map must come
    // out unchanged, with the number still a number and the text still quoted.
    Properties exited;
    exited.add("code", 1);
    exited.add("signal", "SIGSEGV");
    CameraSwapReport report;
    report.from = "41";
    report.to = "42";
    // The pid is set although the expected swap text has no key for it, so the row also shows that
    // it stays out of the event.
    report.oldPid = 812;
    report.handoff = "back";
    report.waitMs = 1500;
    report.clients = 1;
    report.background = "blur";
    report.secondsSinceLaunch = 90;
    // Copied once the common fields are filled, so both swap rows can share swapKeys. Only the
    // copy has the optional hand-off values.
    CameraSwapReport detailed = report;
    detailed.handoffMs = 300;
    detailed.bootoutMs = 120;
    // Longer than the limit on purpose: the row expects 120 of the 300 characters, placed before
    // the seconds key.
    detailed.detail = std::string(300, 'd');
    // The common start of both swap rows. Result, kicks and mac_model come from the event's
    // arguments and not from the report, so these values must match what the rows pass.
    const std::string swapKeys =
        R"("from":"41","to":"42","result":"done","kicks":1,"handoff":"back","wait_ms":1500,"clients":1,)"
        R"("background":"blur","seconds_since_launch":90,"mac_model":"X1")";
    // A report with neither model nor fallback: both keys are expected as "none", while unset
    // measurements such as p95_ms are left out.
    core::BackgroundReport warm;
    warm.state = core::BackgroundReport::State::ready;
    warm.loadMs = 850;
    warm.p50Ms = 4.5;
    core::BackgroundReport failed;
    failed.state = core::BackgroundReport::State::failed;
    failed.model = "b0";
    failed.fallback = "slow";
    failed.loadMs = 900;
    failed.p50Ms = 31.25;
    failed.p95Ms = 60.5;
    // Zero is a real measurement and must be written: the row expects "ne_ops":0. Checking the
    // number for truth instead of checking for presence would drop it.
    failed.neuralEngineOps = 0;
    failed.otherOps = 120;
    failed.loadError = "predict";
    // Set here but absent from the expected JSON, so the cache text is not part of this event.
    failed.cache = "routed";
    // Swap seconds keep one decimal with the half going up: 12.25 becomes 12.3 and 12.35 becomes
    // 12.4. The double for 12.35 is slightly below that value, which makes this row sensitive to
    // how the rounding is done. Frame times such as 31.25 pass unrounded, and strength keeps two
    // decimals, so 0.755 becomes 0.76.
    expectRows({
        {"host event with an empty map", OverlayHost{"overlay_host_launched", {}}, "overlay_host_launched", "{}"},
        {"host event passes its map", OverlayHost{"overlay_host_exited", exited}, "overlay_host_exited",
         R"({"code":1,"signal":"SIGSEGV"})"},
        {"preview composited", OverlayPreviewComposited{true}, "overlay_preview_composited", R"({"visible_pixels":true})"},
        {"on camera", OverlayOnCamera{ConsumerKind::call, std::nullopt, true, 4}, "overlay_on_camera",
         R"({"consumer_kind":"call","name_tag_only":true,"seconds_to_visible":4})"},
        {"missing on camera", OverlayMissingOnCamera{ConsumerKind::recorder, "com.obsproject.Studio", 2, "transparent", 1},
         "overlay_missing_on_camera",
         R"({"consumer_kind":"recorder","cues_visible":2,"host_state":"transparent","scripted_cues":1,)"
         R"("bundle_id":"com.obsproject.Studio"})"},
        {"lost on camera", OverlayLostOnCamera{ConsumerKind::unknown, std::nullopt, 1, "no_frames", 30, 0},
         "overlay_lost_on_camera",
         R"({"consumer_kind":"unknown","cues_visible":1,"host_state":"no_frames","seconds_visible":30,"scripted_cues":0})"},
        {"unhealthy with a live process", ExtensionUnhealthy{"heartbeat_stale", true, load(120)}, "extension_unhealthy",
         "{" + loadKeys + R"(,"free_disk_gb":120,"reason":"heartbeat_stale","process_alive":true})"},
        {"unhealthy, disk unknown", ExtensionUnhealthy{"failed", std::nullopt, load(std::nullopt)}, "extension_unhealthy",
         "{" + loadKeys + R"(,"reason":"failed"})"},
        {"frozen", CameraFrozen{ExtensionNotRunningOutcome::gaveUp, 3, 45, "back", "gone", std::nullopt, load(std::nullopt)},
         "camera_frozen", "{" + loadKeys + R"(,"outcome":"gave_up","restarts":3,"seconds":45,"handoff":"back","kick":"gone"})"},
        {"not running without version",
         ExtensionNotRunning{ExtensionNotRunningOutcome::recovered, 2, std::nullopt, std::nullopt, false, std::nullopt, 1,
                             false, 30, "X1"},
         "extension_not_running",
         R"({"outcome":"recovered","attempts":2,"found_version":"none","found_alive":false,"method":"kick",)"
         R"("helper_failures":1,"after_swap":false,"seconds_since_launch":30,"mac_model":"X1"})"},
        {"not running, all known",
         ExtensionNotRunning{ExtensionNotRunningOutcome::gaveUp, 3, 12, "42", true, "back", 0, true, 31, "X1"},
         "extension_not_running",
         R"({"outcome":"gave_up","attempts":3,"found_version":"42","found_alive":true,"method":"kick",)"
         R"("helper_failures":0,"after_swap":true,"seconds_since_launch":31,"mac_model":"X1","seconds":12,"result":"back"})"},
        {"swap with a long detail, 12.25 s", CameraSwap{detailed, "done", 1, 12.25, std::nullopt, "X1"}, "camera_swap",
         "{" + swapKeys + R"(,"handoff_ms":300,"bootout_ms":120,"handoff_detail":")" + std::string(120, 'd') +
             R"(","seconds":12.3})"},
        {"swap that failed, 12.35 s", CameraSwap{report, "done", 1, 12.35, std::string(130, 'e'), "X1"}, "camera_swap",
         "{" + swapKeys + R"(,"seconds":12.4,"error":")" + std::string(120, 'e') + R"("})"},
        {"restarted without version", CameraRestarted{std::nullopt, 3600, true, false, 40, "X1"}, "camera_restarted",
         R"({"version":"none","uptime_seconds":3600,"was_streaming":true,"after_kick":false,"seconds_since_launch":40,)"
         R"("mac_model":"X1"})"},
        {"preview failed", PreviewFailed{"stuck render"}, "preview_failed", R"({"reason":"stuck render"})"},
        {"background set", BackgroundSet{"blur", "lens", 0.755}, "background_set",
         R"({"mode":"blur","blur":"lens","strength":0.76})"},
        {"background without model or fallback", CameraBackground{"blur", "soft", warm}, "camera_background",
         R"({"mode":"blur","blur":"soft","state":"ready","model":"none","fallback":"none","load_ms":850,"p50_ms":4.5})"},
        {"background that failed", CameraBackground{"image", "frosted", failed}, "camera_background",
         R"({"mode":"image","blur":"frosted","state":"failed","model":"b0","fallback":"slow","load_ms":900,)"
         R"("p50_ms":31.25,"p95_ms":60.5,"ne_ops":0,"other_ops":120,"load_error":"predict"})"},
    });
}

// Both diagnostics events write "kind":"overlay" although no argument supplies it, so that text is
// fixed by the event itself. The upload error is cut from 150 characters to 100, and events
// without data give an empty object, not null.
TEST(TelemetryEvents, SupportEventsFollowTheirTables) {
    expectRows({
        {"uploaded", DiagnosticsUploaded{"manual", "diag/abc.json", 2048}, "diagnostics_uploaded",
         R"({"kind":"overlay","reason":"manual","object":"diag/abc.json","bytes":2048})"},
        {"upload failed", DiagnosticsFailed{"gave_up", std::string(150, 'f')}, "diagnostics_failed",
         R"({"kind":"overlay","reason":"gave_up","error":")" + std::string(100, 'f') + R"("})"},
        {"feedback", FeedbackSent{"toolbar", 42}, "feedback_sent", R"({"source":"toolbar","characters":42})"},
        {"notifications", FeedbackNotificationsAnswered{false}, "feedback_notifications_answered", R"({"granted":false})"},
        {"reply notified", FeedbackReplyNotified{}, "feedback_reply_notified", "{}"},
        {"reply opened", FeedbackReplyOpened{}, "feedback_reply_opened", "{}"},
        {"booking opened", FeedbackBookingOpened{}, "feedback_booking_opened", "{}"},
    });
}

// Waiting time is the one fractional value here: 2.25 hours is expected as 2.3. Versions and
// camera builds are passed as text and stay quoted, while minutes stay whole numbers, with 0
// written out.
TEST(TelemetryEvents, UpdateEventsFollowTheirTables) {
    expectRows({
        {"installed", UpdateInstalled{"0.9.0", "1.0.0", "manual", ""}, "update_installed",
         R"({"from":"0.9.0","to":"1.0.0","how":"manual","camera":""})"},
        {"ready", UpdateReady{"1.0.1", "camera"}, "update_ready", R"({"to":"1.0.1","kind":"camera"})"},
        {"blocked", UpdateBlocked{"1.0.1", "app", "in_call", 2.25}, "update_blocked",
         R"({"to":"1.0.1","kind":"app","reason":"in_call","hours_waiting":2.3})"},
        {"choice", UpdateChoice{"later", "1.0.1", 14}, "update_choice", R"({"choice":"later","to":"1.0.1","minutes":14})"},
        {"camera held", CameraUpdateHeld{"41", "42", 3}, "camera_update_held", R"({"from":"41","to":"42","minutes":3})"},
        {"camera installed", CameraUpdateInstalled{"41", "42", "launch", 0}, "camera_update_installed",
         R"({"from":"41","to":"42","how":"launch","minutes":0})"},
    });
}

// The case names in declaration order, as the tables list them.
constexpr std::array<const char*, 92> caseNames{
    "appLaunched", "appQuit", "appActive", "permissionChanged", "signedIn", "signInStarted",
    "signInFailed", "extensionActivation", "permissionGranted", "permissionDenied",
    "listeningChoice", "extensionCameraAccess", "lookPicked", "callKindPicked",
    "onboardingCompleted", "onboardingStep", "onboardingStepStarted", "practiceCueAsk",
    "practiceBeat", "practiceMediaFailed", "callAppPicked", "calendarConnect", "nextCallPicked",
    "nextCallSource", "nextCallInterview", "nextCallAskCopied", "nextCallMade",
    "nextCallReminder", "nextCallOffer", "nextCallShown", "gettingStartedStep", "tourReplayed",
    "callAppCheck", "cueWritten", "cueShown", "cueHidden", "deckMade", "brandApplied",
    "brandRemoved", "styleRestored", "brandRefused", "slidesImportFinished",
    "driveAttachFinished", "deckRebuilt", "deckBuilt", "deckOpened", "cueQuickEdit",
    "slideShown", "deckEdited", "slideSwitched", "cameraUsed", "callStarted", "callEnded",
    "turnCompleted", "watcherTick", "liveChanged", "chipShown", "chipAction", "widgetOpened",
    "overlayHost", "overlayPreviewComposited", "overlayOnCamera", "overlayMissingOnCamera",
    "overlayLostOnCamera", "diagnosticsUploaded", "diagnosticsFailed", "feedbackSent",
    "feedbackNotificationsAnswered", "drawingUsed", "extensionUnhealthy", "cameraFrozen",
    "extensionNotRunning", "cameraSwap", "cameraRestarted", "listeningStarted",
    "listeningFailed", "previewFailed", "fileRefused", "updateInstalled", "updateReady",
    "updateBlocked", "updateChoice", "cameraUpdateHeld", "cameraUpdateInstalled",
    "backgroundSet", "cameraBackground", "slidesImportStarted", "driveAttachStarted",
    "slideOffAfterCall", "feedbackReplyNotified", "feedbackReplyOpened", "feedbackBookingOpened"};

// Derives the expected event name from a case name by putting an underscore before a capital and
// lowering it: "cueQuickEdit" becomes "cue_quick_edit". Case names start in lower case, so no
// leading underscore arises. Two capitals in a row would be split into separate letters, so an
// abbreviation in a case name has to be written like a word.
std::string splitAtCapitals(std::string_view name) {
    std::string out;
    for (const char c : name) {
        // The cast matters because isupper and tolower are undefined for negative values other
        // than EOF, which a plain char can hold.
        if (std::isupper(static_cast<unsigned char>(c))) {
            out += '_';
        }
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Expands to one Event per index and collects the names, so position i in the result belongs to
// alternative i of the variant.
template <std::size_t... I>
std::vector<std::string> namesOfEveryCase(std::index_sequence<I...>) {
    // Builds the alternative by index with no arguments, so a case has to be constructible that
    // way to take part. Names therefore must not depend on the event's data; the overlay host is
    // the exception handled in the test.
    return {Event(std::in_place_index<I>).name()...};
}

// Ties three things together by position: the variant's alternatives, the names they report and
// the list above. Reordering the variant without reordering the list fails here, even if the names
// themselves are unchanged.
TEST(TelemetryEvents, TheNinetyTwoNamesAreDistinctAndSpellTheirCases) {
    // Stops the build when a case is added or removed. The size of caseNames, its entries and the
    // index sequence below then have to change too. Raising the array size without adding the name
    // still compiles but leaves a null pointer in the last slot, which must not be turned into a
    // string_view.
    static_assert(std::variant_size_v<EventCases> == 92);
    const std::vector<std::string> names = namesOfEveryCase(std::make_index_sequence<92>());
    std::set<std::string> distinct;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Adds the case name to a failure message, since the index alone would say little.
        SCOPED_TRACE(caseNames[i]);
        // Position of overlayHost in the list, counted from zero. Inserting or removing a case
        // before it shifts this number.
        if (i == 59) {
            // The overlay host case is named by its event text.
            EXPECT_EQ(names[i], "");
            continue;
        }
        EXPECT_EQ(names[i], splitAtCapitals(caseNames[i]));
        // insert reports false in second when the name is already in the set, so two cases sharing
        // a name fail at the later one. The overlay host's empty name is skipped before this point
        // and does not enter the set.
        EXPECT_TRUE(distinct.insert(names[i]).second);
    }
}

// Separates two kinds of absence: no entry at all means "hand", while an entry without a source
// means "agent". Text that is not a recognised source falls back to "hand", and matching respects
// case, so "User" does not count as "user".
TEST(TelemetryEvents, TheVisibilitySourceFollowsTheEntryThatCausedTheChange) {
    // Builds entries that differ in their source alone; the kind is event throughout, so a
    // different result can be put down to the source.
    const auto entryWith = [](std::optional<std::string> source) {
        agent::ConversationEntry entry;
        entry.kind = agent::ConversationEntry::Kind::event;
        entry.source = std::move(source);
        return entry;
    };
    // The entry is optional so that a row can stand for a change with no entry behind it.
    struct Case {
        const char* label;
        std::optional<agent::ConversationEntry> entry;
        std::string_view expected;
    };
    const std::vector<Case> cases{
        {"no entry", std::nullopt, "hand"},
        {"no source", entryWith(std::nullopt), "agent"},
        {"user", entryWith("user"), "user"},
        {"watcher", entryWith("watcher"), "watcher"},
        {"remote", entryWith("remote"), "remote"},
        {"app", entryWith("app"), "app"},
        {"error", entryWith("error"), "hand"},
        {"upper case", entryWith("User"), "hand"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The constructor takes a pointer, with null for no entry. It points into the vector of
        // cases, which outlives the call.
        EXPECT_EQ(VisibilitySource(c.entry ? &*c.entry : nullptr).raw(), c.expected);
    }
}

// fromRaw gives an empty optional for text it does not know, instead of a default value, so a
// caller has to handle that case. The pairs below put an accepted spelling next to a near miss.
TEST(TelemetryEvents, RawValuesReadBackOnlyTheirExactText) {
    EXPECT_EQ(CueSource::fromRaw("nameTag"), std::nullopt);
    EXPECT_EQ(CueSource::fromRaw("nametag"), CueSource(CueSource::nametag));
    // The stored text is the snake_case form; the enumerator's own spelling, callAudio, is refused
    // on the next line.
    EXPECT_EQ(PermissionKind::fromRaw("call_audio"), PermissionKind(PermissionKind::callAudio));
    EXPECT_EQ(PermissionKind::fromRaw("callAudio"), std::nullopt);
    // Enumerator and text need not resemble each other: automatic is written as "auto", so the
    // text cannot be derived from the C++ name.
    EXPECT_EQ(WidgetOpenSource::fromRaw("auto"), WidgetOpenSource(WidgetOpenSource::automatic));
    EXPECT_EQ(QuitReport::Reason::fromRaw("system"), QuitReport::Reason(QuitReport::Reason::system));
    EXPECT_EQ(ConsumerKind::fromRaw(""), std::nullopt);
    // The opposite direction, from value to text. This is the same "gave_up" that the
    // camera_frozen and extension_not_running rows expect as their outcome.
    EXPECT_EQ(ExtensionNotRunningOutcome(ExtensionNotRunningOutcome::gaveUp).raw(), "gave_up");
}

}  // namespace
}  // namespace dorediz::Telemetry
