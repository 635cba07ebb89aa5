// The push steps for the look, the decks and the slide on camera: each compares a hash of
// the local content with the ledger and sends only what changed.
#include <fmt/format.h>

#include <set>
#include <utility>

#include "DoredizAgent/Sync/CueSync.h"
#include "DoredizAgent/Sync/SyncItemError.h"
#include "DoredizAgent/Sync/SyncNumber.h"

namespace dorediz::agent {

using platform::CancelToken;
using platform::Task;

namespace {

// The object check comes first because the body is null when the answer's bytes were not JSON;
// such an answer, or one without a text "message", gives an empty string.
std::string answerMessage(const JSONValue& body) {
    const std::string* message = body.object() ? body.stringMember("message") : nullptr;
    return message ? *message : std::string();
}

// The answer's revision, 0 when it names none; one this app cannot hold counts as none and
// is reported (the next conflict then brings the library's version).
std::int64_t answerRev(const JSONValue& body,
                       const std::function<void(std::exception_ptr)>& report) {
    // A "rev" of 12 gives 12 and a missing one gives 0 silently. 1e30 does not fit 64 bits, so it
    // is reported and also gives 0. The error is wrapped without being thrown, so the push that
    // asked still completes its ledger entry.
    const SyncNumber rev = body.object() ? SyncNumber::of(body, "rev") : SyncNumber{};
    if (rev.bad() && report) {
        report(std::make_exception_ptr(SyncItemError(
            "The cue library answered a push with a \"rev\" this app cannot read.")));
    }
    return rev.or_(0);
}

// A member of the answer's "current" that is present and not null.
const JSONValue* currentMember(const JSONValue& body, std::string_view key) {
    // The returned pointer points into `body`, so the answer must outlive its use; the callers
    // keep it in a local for that reason.
    const JSONValue* current = body.object() ? body.member("current") : nullptr;
    const JSONValue* value = current && current->object() ? current->member(key) : nullptr;
    return value && !value->isNull() ? value : nullptr;
}

// In each request `baseRev` is the revision the ledger holds for the item, or 0 when it holds
// none. A 409 answer is handled as a conflict with that revision.
JSONValue::Object styleRequest(const std::string& styleMD, const std::string& themeCSS,
                               std::int64_t baseRev, const std::string& who) {
    return JSONValue::Object{{"op", JSONValue("style")},
                             {"styleMD", JSONValue(styleMD)},
                             {"themeCSS", JSONValue(themeCSS)},
                             {"baseRev", JSONValue(baseRev)},
                             {"who", JSONValue(who)}};
}

JSONValue::Object deckRequest(const std::string& id, JSONValue deck, std::int64_t baseRev,
                              const std::string& who) {
    return JSONValue::Object{{"op", JSONValue("putDeck")},
                             {"id", JSONValue(id)},
                             {"deck", std::move(deck)},
                             {"baseRev", JSONValue(baseRev)},
                             {"who", JSONValue(who)}};
}

JSONValue::Object deleteDeckRequest(const std::string& id, std::int64_t baseRev,
                                    const std::string& who) {
    return JSONValue::Object{{"op", JSONValue("deleteDeck")},
                             {"id", JSONValue(id)},
                             {"baseRev", JSONValue(baseRev)},
                             {"who", JSONValue(who)}};
}

JSONValue::Object slideRequest(const std::optional<SlideOnCamera>& slide) {
    // With no slide on camera the request still carries "deck", as null, and leaves out "index",
    // "shown" and "hidden".
    JSONValue::Object request{
        {"op", JSONValue("slide")}, {"who", JSONValue("user")}, {"deck", JSONValue()}};
    if (slide) {
        // The key already exists with null, so this has to replace the value; a plain emplace
        // would keep the null.
        request.insert_or_assign("deck", JSONValue(slide->deck));
        request.insert_or_assign("index", JSONValue(slide->index));
        request.insert_or_assign(
            "shown", JSONValue(JSONValue::Array(slide->shown.begin(), slide->shown.end())));
        request.insert_or_assign(
            "hidden", JSONValue(JSONValue::Array(slide->hidden.begin(), slide->hidden.end())));
    }
    return request;
}

}  // namespace

// `changes` is a reference held across the suspension, so the caller must keep the vector alive
// until the task ends. The token is taken by value and lives in the coroutine frame.
Task<void> CueSync::pushStyle(std::vector<SyncChange>& changes, CancelToken cancel) {
    const platform::Lifetime::Guard alive = lifetime_.guard();
    const std::string styleMD = workspace_.styleMD();
    const std::string themeCSS = workspace_.themeCSS();
    const std::string hash = lookHash(styleMD, themeCSS);
    // Content the library refused is skipped as well as content it holds, so a refused look is not
    // sent again until an edit changes its hash.
    if ((ledger_.style && ledger_.style->hash == hash) || ledger_.styleRefused == hash) {
        co_return;
    }
    JSONValue::Object request = styleRequest(styleMD, themeCSS,
                                             ledger_.style ? ledger_.style->rev : 0,
                                             who ? who(SyncSubject::look()) : "user");
    const CueSyncTransport::Answer answer = co_await send(std::move(request), cancel);
    // The engine may be destroyed while the request is under way. The guard lives in the coroutine
    // frame and must be tested before any member is touched again.
    if (!alive) {
        throw platform::CancelledError();
    }
    // The hash stored is the one taken before the request. If the look was edited meanwhile, its
    // new hash differs from this entry and the next push sends it.
    if (answer.status == 200) {
        ledger_.style = SyncLedger::Part{answerRev(answer.body, onError), hash};
        ledger_.styleRefused.reset();
    } else if (answer.status == 409) {
        // When the conflict names no current style the ledger stays as it was, so the next push
        // sends the same look again.
        if (const JSONValue* style = currentMember(answer.body, "style")) {
            applyStyle(*style, changes);
        }
    } else if (answer.status == 422) {
        // `ledger_.style` keeps its revision and hash, so the next edited look is still sent with
        // the last accepted revision as its base.
        ledger_.styleRefused = hash;
        report(std::make_exception_ptr(
            CueSyncError::refused("the style", answerMessage(answer.body))));
    } else {
        // Nothing is recorded before the throw, so the content still counts as unsent. Status 0,
        // an answer that was not HTTP, also ends here.
        throw CueSyncError::http(answer.status, answerMessage(answer.body));
    }
}

// Works in two passes: first each local deck goes through pushDeck, then ledger entries without a
// local deck become delete requests. A refused deck does not stop the passes, but an exception
// ends both and leaves the rest for a later call.
Task<void> CueSync::pushDecks(std::vector<SyncChange>& changes, CancelToken cancel) {
    const platform::Lifetime::Guard alive = lifetime_.guard();
    const std::vector<std::string> ids = workspace_.deckIDs();
    for (const std::string& id : ids) {
        // The ids are a snapshot and each push suspends, so a deck listed at the start may have
        // been removed by now.
        std::optional<Deck> deck = workspace_.deck(id);
        if (!deck) {
            continue;
        }
        co_await pushDeck(*deck, changes, cancel);
        if (!alive) {
            throw platform::CancelledError();
        }
    }
    const std::set<std::string> local(ids.begin(), ids.end());
    // The ids are collected first because the loop below erases ledger entries and suspends,
    // either of which could invalidate an iterator over the map.
    std::vector<std::string> gone;
    for (const auto& [id, entry] : ledger_.decks) {
        if (!local.count(id)) {
            gone.push_back(id);
        }
    }
    for (const std::string& id : gone) {
        // Looked up afresh on each turn, since the entry may have gone during an earlier request.
        // The iterator is not used after the send; the erase on success goes by id.
        const auto known = ledger_.decks.find(id);
        if (known == ledger_.decks.end()) {
            continue;
        }
        // A new deck that was refused has an entry with revision 0. With no revision to delete
        // against, the entry is dropped without a request.
        if (known->second.rev <= 0) {
            ledger_.decks.erase(known);
            continue;
        }
        JSONValue::Object request = deleteDeckRequest(
            id, known->second.rev, who ? who(SyncSubject::deck(id)) : "user");
        const CueSyncTransport::Answer answer = co_await send(std::move(request), cancel);
        if (!alive) {
            throw platform::CancelledError();
        }
        if (answer.status == 200) {
            ledger_.decks.erase(id);
        } else if (answer.status == 409) {
            if (const JSONValue* deck = currentMember(answer.body, "deck")) {
                applyDeck(*deck, /*force=*/true, changes);
            }
        } else {
            throw CueSyncError::http(answer.status, answerMessage(answer.body));
        }
    }
}

Task<void> CueSync::pushDeck(Deck deck, std::vector<SyncChange>& changes, CancelToken cancel) {
    const platform::Lifetime::Guard alive = lifetime_.guard();
    const std::string id = deck.id;
    const JSONValue content = deck.content();
    // Hashed before "createdAt" is set on the copy below, so the value put there does not affect
    // whether the deck counts as changed.
    const std::string hash = digest(canonical(content));
    const auto known = ledger_.decks.find(id);
    if (known != ledger_.decks.end() &&
        (known->second.hash == hash || known->second.refused == hash)) {
        co_return;
    }
    JSONValue::Object body = content.object() ? *content.object() : JSONValue::Object{};
    body.insert_or_assign("createdAt", JSONValue(isoText(deck.createdAt)));
    JSONValue::Object request =
        deckRequest(id, JSONValue(std::move(body)),
                    known != ledger_.decks.end() ? known->second.rev : 0,
                    who ? who(SyncSubject::deck(id)) : "user");
    const CueSyncTransport::Answer answer = co_await send(std::move(request), cancel);
    if (!alive) {
        throw platform::CancelledError();
    }
    if (answer.status == 200) {
        ledger_.decks[id] =
            SyncLedger::DeckEntry{answerRev(answer.body, onError), hash, std::nullopt};
    } else if (answer.status == 422) {
        // `known` was found before the suspension and may no longer be valid, so the entry is
        // looked up again.
        const auto existing = ledger_.decks.find(id);
        SyncLedger::DeckEntry entry = existing != ledger_.decks.end()
                                          ? existing->second
                                          : SyncLedger::DeckEntry{0, std::string(), std::nullopt};
        // Only the refused hash changes. From revision 7 with hash A, a refused B leaves 7 and A
        // in place: B is then skipped, an edit C goes out with base 7, and a return to A needs no
        // request.
        entry.refused = hash;
        ledger_.decks[id] = entry;
        report(std::make_exception_ptr(
            CueSyncError::refused(deck.name, answerMessage(answer.body))));
    } else if (answer.status == 409) {
        if (const JSONValue* current = currentMember(answer.body, "deck")) {
            applyDeck(*current, /*force=*/true, changes);
        }
    } else {
        throw CueSyncError::http(answer.status, answerMessage(answer.body));
    }
}

Task<void> CueSync::pushSlide(CancelToken cancel) {
    const platform::Lifetime::Guard alive = lifetime_.guard();
    const std::optional<SlideOnCamera> slide = workspace_.slide();
    const std::string hash = slideHash(slide);
    // With no slide recorded, the text "none" takes the place of the ledger's hash, so a slide
    // hash of "none" sends nothing.
    if (hash == (ledger_.slide ? ledger_.slide->hash : std::string("none"))) {
        co_return;
    }
    JSONValue::Object body = slideRequest(slide);
    // Unlike the other steps this one sees no status. If the request throws, the ledger entry is
    // not written and the next call tries again.
    const JSONValue answer = co_await request(std::move(body), cancel);
    if (!alive) {
        throw platform::CancelledError();
    }
    ledger_.slide = SyncLedger::Part{answerRev(answer, onError), hash};
}

}  // namespace dorediz::agent
