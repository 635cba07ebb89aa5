// The call's description and outcome for the call recorder, and the ways listening is
// switched on and off by hand.

#include <cmath>
#include <cstdlib>

#include "DoredizCore/Calls/ConsumerMap.h"
#include "dorediz/Model/ActivityHooks.h"
#include "platform/runtime/MainThread.h"
#include "platform/system/Iso8601.h"

namespace dorediz::model {

namespace {

// How early a calendar call counts as under way.
constexpr std::chrono::seconds earlyStart{600};

events::ListeningChoicePlace eventPlace(AppModel::ListeningChoicePlace place) {
    switch (place) {
        case AppModel::ListeningChoicePlace::setup: return events::ListeningChoicePlace::setup;
        case AppModel::ListeningChoicePlace::settings: return events::ListeningChoicePlace::settings;
        case AppModel::ListeningChoicePlace::menu: break;
    }
    return events::ListeningChoicePlace::menu;
}

bool isBusy(const ListeningSession& session) {
    const ListeningSession::Status::Kind kind = session.status().kind;
    return kind == ListeningSession::Status::Kind::listening || kind == ListeningSession::Status::Kind::starting;
}

}  // namespace

Properties AppModel::aboutCall(platform::Clock::WallTime now) const {
    Properties about = Properties::object();
    about["dorediz"] = loop_.parts.appVersion + " (" + loop_.parts.appBuild + ")";
    if (std::optional<std::string> camera = services_.extensionManager->activeVersion()) {
        about["camera"] = *camera;
    }
    if (loop_.callConsumer) {
        about["app"] = *loop_.callConsumer;
        if (std::optional<std::string> name = core::ConsumerMap::callAppName(*loop_.callConsumer)) {
            about["appName"] = *name;
        }
    }
    const std::vector<agent::CallList::Row> rows = services_.nextCall->rows(now);
    const agent::CallList::Row* chosen = nullptr;
    platform::Clock::Duration nearest{};
    for (const agent::CallList::Row& row : rows) {
        if (!row.call || row.call->start - earlyStart > now || row.call->end <= now) {
            continue;
        }
        const platform::Clock::Duration distance =
            row.call->start > now ? row.call->start - now : now - row.call->start;
        if (!chosen || distance < nearest) {
            chosen = &row;
            nearest = distance;
        }
    }
    if (chosen) {
        const agent::UpcomingCall& call = *chosen->call;
        about["calendar"] = {{"title", call.title},
                             {"start", platform::formatInternetDateTime(call.start)},
                             {"end", platform::formatInternetDateTime(call.end)},
                             {"people", call.people}};
        if (chosen->prepared) {
            about["prepared"] = {{"kind", std::string(agent::NextCallMaterial::rawValue(chosen->prepared->kind))},
                                 {"id", chosen->prepared->itemID}};
        }
    }
    return about;
}

Properties AppModel::callOutcome() const {
    const agent::CallLedger& ledger = callLedger_;
    Properties lines = Properties::object();
    for (const auto& [speaker, count] : ledger.lines()) {
        lines[speaker] = count;
    }
    Properties outcome{{"real", !ledger.setup() && ledger.ownSeconds() > 0 &&
                                    ledger.length() >= agent::CallLedger::needed},
                       {"setup", ledger.setup()},
                       // std::round takes halves away from zero.
                       {"ownSeconds", static_cast<std::int64_t>(std::round(ledger.ownSeconds()))},
                       {"lines", lines}};
    if (ledger.largestFormat()) {
        outcome["format"] = *ledger.largestFormat();
    }
    return outcome;
}

void AppModel::chooseListening(bool on, ListeningChoicePlace place) {
    // A choice made during setup is always recorded and reported.
    if (on == listenDuringCalls_ && place != ListeningChoicePlace::setup) {
        return;
    }
    setListenDuringCalls(on);
    send(events::ListeningChoice{on, eventPlace(place)});
    if (!on || place == ListeningChoicePlace::setup || loop_.microphoneAsked) {
        return;
    }
    // Linux grants the microphone without asking anybody: the request answers granted, once
    // per run, on a later turn of the main loop like a real answer would.
    loop_.microphoneAsked = true;
    const platform::Lifetime::Guard guard = lifetime_.guard();
    platform::MainThread::post([this, guard] {
        if (guard) {
            send(events::PermissionGranted{events::PermissionKind::microphone});
        }
    });
}

void AppModel::startListening(ListenFrom from) {
    if (isBusy(listening())) {
        return;
    }
    listeningFrom_ = from;
    listening().start(/*micOnly=*/from == ListenFrom::practiceCall || from == ListenFrom::interview);
}

void AppModel::toggleListening(ListenFrom from, bool byKeyPress) {
    if (isBusy(listening())) {
        // Stopped by hand: the tracker does not start listening again by itself.
        callTracker_.userStopped();
        listening().stop();
        return;
    }
    if (from == ListenFrom::menu && byKeyPress) {
        from = ListenFrom::shortcut;
    }
    startListening(from);
}

bool AppModel::startAnswering(std::function<void(const agent::TranscriptLine&)> onLine) {
    if (isBusy(listening())) {
        return false;
    }
    answering_ = std::move(onLine);
    startListening(ListenFrom::interview);
    return true;
}

}  // namespace dorediz::model
