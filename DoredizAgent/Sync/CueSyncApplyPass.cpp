// One pass over a "changes" answer: the sections in a fixed order, the switch to another
// library, the change counter, one ledger save and the notices.
#include <algorithm>

#include "DoredizAgent/Sync/CueSync.h"
#include "DoredizAgent/Sync/SyncItemError.h"
#include "DoredizAgent/Sync/SyncNumber.h"

namespace dorediz::agent {

using platform::CancelToken;
using platform::Task;

namespace {

const JSONValue::Array& arrayOf(const JSONValue& answer, std::string_view key) {
    static const JSONValue::Array none;
    const JSONValue* member = answer.member(key);
    const JSONValue::Array* array = member ? member->array() : nullptr;
    return array ? *array : none;
}

// Present and not null.
const JSONValue* section(const JSONValue& answer, std::string_view key) {
    const JSONValue* member = answer.member(key);
    return member && !member->isNull() ? member : nullptr;
}

}  // namespace

Task<bool> CueSync::apply(JSONValue answerParameter, CancelToken cancel) {
    const platform::Lifetime::Guard alive = lifetime_.guard();
    // A copy: the frame owns it whatever the caller does with its own.
    const JSONValue answer = answerParameter;
    std::vector<SyncChange> changes;
    bool held = false;

    if (answer.object()) {
        if (const std::string* library = answer.stringMember("library")) {
            if (!ledger_.library) {
                ledger_.library = *library;
            } else if (*ledger_.library != *library) {
                // Another library: everything here is new to it. Nothing else of this answer
                // is applied; the full pass that follows offers every local item.
                ledger_ = SyncLedger(*library);
                saveLedger();
                if (wrote_) {
                    wrote_ = false;
                    if (onApplied) {
                        onApplied({});
                    }
                }
                co_return true;
            }
        }

        static const JSONValue::Object noStages;
        const JSONValue* stageValue = answer.member("stage");
        const JSONValue::Object& stages =
            stageValue && stageValue->object() ? *stageValue->object() : noStages;

        for (const JSONValue& item : arrayOf(answer, "cues")) {
            const std::string* id = item.stringMember("id");
            const auto stage = stages.find(id ? *id : std::string());
            if (!applyCue(item, stage == stages.end() ? nullptr : &stage->second,
                          /*force=*/false, changes)) {
                held = true;
            }
        }
        for (const JSONValue& item : arrayOf(answer, "data")) {
            if (!applyData(item, /*force=*/false, changes)) {
                held = true;
            }
        }
        // In id order (the map's byte order); a new cue's stage was recorded with the cue.
        for (const auto& [id, stage] : stages) {
            if (!applyStage(id, stage, /*force=*/false, changes)) {
                held = true;
            }
        }
        for (const JSONValue& item : arrayOf(answer, "decks")) {
            if (!applyDeck(item, /*force=*/false, changes)) {
                held = true;
            }
        }
        if (const JSONValue* slide = section(answer, "slide"); slide && !applySlide(*slide)) {
            held = true;
        }
        if (const JSONValue* style = section(answer, "style"); style &&
                                                                !admitStyle(*style, changes)) {
            held = true;
        }
        // One at a time, each waiting for its own fetch.
        const JSONValue::Array files = arrayOf(answer, "files");
        for (const JSONValue& item : files) {
            const bool applied = co_await applyFile(item, changes, cancel);
            if (!alive) {
                throw platform::CancelledError();
            }
            if (!applied) {
                held = true;
            }
        }
    }

    const SyncNumber rev = answer.object() ? SyncNumber::of(answer, "rev") : SyncNumber{};
    if (rev.bad()) {
        // A counter this app cannot hold: "since" stays, and the engine asks again soon.
        report(std::make_exception_ptr(SyncItemError(
            "The cue library sent a change counter this app cannot read; it was left out.")));
        held = true;
    }
    if (!held) {
        ledger_.since = std::max(ledger_.since, rev.or_(0));
    }
    saveLedger();
    if (wrote_) {
        wrote_ = false;
        if (onApplied) {
            onApplied(changes);
        }
    }
    const bool again = held;
    co_return again;
}

}  // namespace dorediz::agent
