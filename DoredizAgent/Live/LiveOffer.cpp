// Card suggestions: after each line, whether one of the hidden cards would help now.
#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "DoredizAgent/Live/LiveFollower.h"
#include "platform/system/Uuid.h"

namespace dorediz::agent {

using platform::Task;

// Picks at most one hidden card per transcript line and hands it to onSuggestion. offer drops
// cards offered too recently, gives the rest short keys through cardKeys, and sends one request
// that asks about each card and about the moment as a whole. The answers name cards by those keys,
// so keys and eligible must stay in the same order. A card is offered only when four probabilities
// pass their thresholds, and offered_ then holds it back by its id for a while.
std::string LiveCard::id() const {
    if (const auto* cue = std::get_if<Cue>(&target)) {
        return "cue:" + cue->id;
    }
    const auto& backup = std::get<Backup>(target);
    return "slide:" + backup.deck + ":" + std::to_string(backup.slide);
}

namespace {

// The id with every character but Unicode letters, numbers, '-' and '_' made '_', at most
// 40 characters.
std::string keyOf(const std::string& id) {
    std::string out;
    const auto* bytes = reinterpret_cast<const uint8_t*>(id.data());
    const auto length = static_cast<int32_t>(id.size());
    int32_t at = 0;
    std::size_t characters = 0;
    while (at < length && characters < LiveFollower::maxCardKeyCharacters) {
        const int32_t start = at;
        UChar32 c = 0;
        // Moves `at` past one whole code point, so the limit never cuts a UTF-8 sequence.
        // Malformed bytes give a negative c and become '_'.
        U8_NEXT(bytes, at, length, c);
        if (c >= 0 && (u_isalpha(c) || (U_GET_GC_MASK(c) & U_GC_N_MASK) || c == '-' || c == '_')) {
            out.append(id, static_cast<std::size_t>(start), static_cast<std::size_t>(at - start));
        } else {
            out.push_back('_');
        }
        ++characters;
    }
    return out;
}

// Falls back to `missing` when the answer, its member or a numeric value is absent.
double numberIn(const JSONValue::Object& answers, const std::string& key, std::string_view member,
                double missing) {
    const auto found = answers.find(key);
    if (found == answers.end()) {
        return missing;
    }
    const JSONValue* value = found->second.member(member);
    const auto number = value ? value->number() : std::nullopt;
    return number.value_or(missing);
}

}  // namespace

std::vector<std::string> LiveFollower::cardKeys(const std::vector<LiveCard>& cards) {
    std::vector<std::string> keys;
    for (const auto& card : cards) {
        std::string key;
        if (const auto* backup = std::get_if<LiveCard::Backup>(&card.target)) {
            // Slides count from 0 in the card and from 1 in the key. The deck is left out, so
            // slide 3 of two decks gives "backup_4" twice, and the second becomes "backup_4_1".
            key = "backup_" + std::to_string(static_cast<long long>(backup->slide) + 1);
        } else {
            key = keyOf(std::get<LiveCard::Cue>(card.target).id);
        }
        // Again while the longer key is still taken ("a", "a_2", "a"): two cards under one
        // key would make an answer name the wrong card.
        const auto taken = [&keys](const std::string& k) {
            return std::find(keys.begin(), keys.end(), k) != keys.end();
        };
        if (key.empty() || taken(key)) {
            // keys.size() stays the same here, but the key grows on each pass, so the loop ends.
            // For "a", "a_2", "a" the third key goes from "a_2" to "a_2_2". The suffix may take a
            // key past the 40 characters.
            do {
                key += "_" + std::to_string(keys.size());
            } while (taken(key));
        }
        keys.push_back(std::move(key));
    }
    return keys;
}

Task<void> LiveFollower::offer(long long index, int generation) {
    const auto guard = lifetime_.guard();
    if (index < 0 || index >= static_cast<long long>(lines_.size()) ||
        echoes_.count(lines_[static_cast<std::size_t>(index)].id)) {
        co_return;
    }
    const auto config = co_await loadConfig();
    // The guard comes first because generation_ belongs to the follower. A moved generation means
    // that index may no longer point at the same line.
    if (!guard || !config || generation != generation_) {
        co_return;
    }
    const LiveCards provided = cards ? cards() : LiveCards{};
    const double end = lines_[static_cast<std::size_t>(index)].end;
    std::vector<LiveCard> eligible;
    for (const auto& card : provided.cards) {
        const auto at = offered_.find(card.id());
        // Measured on the transcript clock and strictly greater: a card offered at 100 s with a
        // wait of 300 s is still held back at 400 s and eligible at 401 s.
        if (at == offered_.end() || end - at->second > config->reofferAfter()) {
            eligible.push_back(card);
        }
    }
    if (eligible.empty()) {
        co_return;
    }
    const auto keys = cardKeys(eligible);
    JSONValue::Object hidden;
    JSONValue::Object questions;
    for (std::size_t i = 0; i < eligible.size(); ++i) {
        hidden[keys[i]] = JSONValue(eligible[i].text);
        // The "match_" prefix keeps a card's question apart from "which", "ask" and "later",
        // whatever its key is.
        questions["match_" + keys[i]] = JSONValue(JSONValue::Object{
            {"type", "noul"},
            {"instructions", JSONValue(JSONValue::Object{
                                 {"card", eligible[i].text},
                                 {"question", config->question("offerMatch")}})}});
    }
    JSONValue::Object state = baseState(index, *config, memoryStart);
    state["hidden_cards"] = JSONValue(hidden);
    if (!provided.mainSlides.empty()) {
        state["main_slides_already_shown"] = JSONValue(
            JSONValue::Array(provided.mainSlides.begin(), provided.mainSlides.end()));
    }
    // The criteria are the same keyed cards as in the state, so a choice comes back as one of the
    // keys.
    questions["which"] = JSONValue(JSONValue::Object{{"type", "choice"},
                                                     {"instructions", config->question("offerWhich")},
                                                     {"criteria", JSONValue(hidden)}});
    questions["ask"] = JSONValue(
        JSONValue::Object{{"type", "noul"}, {"instructions", config->question("offerAsk")}});
    questions["later"] = JSONValue(
        JSONValue::Object{{"type", "noul"}, {"instructions", config->question("offerLater")}});

    const auto answers = co_await ask(std::move(state), std::move(questions));
    if (!guard || !answers || generation != generation_) {
        co_return;
    }
    const auto which = answers->find("which");
    const JSONValue* chosen = which == answers->end() ? nullptr : which->second.member("choice");
    const std::string* choice = chosen ? chosen->string() : nullptr;
    if (!choice) {
        co_return;
    }
    const auto at = std::find(keys.begin(), keys.end(), *choice);
    // A choice that matches no key ends without an offer.
    if (at == keys.end()) {
        co_return;
    }
    const LiveCard card = eligible[static_cast<std::size_t>(at - keys.begin())];
    double pChoice = 0;
    if (const JSONValue* probabilities = which->second.member("probabilities")) {
        if (const JSONValue* p = probabilities->member(*choice)) {
            pChoice = p->number().value_or(0);
        }
    }
    const double pMatch = numberIn(*answers, "match_" + *choice, "noul", 0);
    const double pAsk = numberIn(*answers, "ask", "noul", 0);
    // A missing "later" counts as 1 and the other missing numbers as 0, so each gap weighs against
    // offering.
    const double pLater = numberIn(*answers, "later", "noul", 1);
    // Negating the whole condition means a NaN would also end here, since comparisons with it are
    // false.
    if (!(pChoice >= config->threshold("offerChoice") &&
          pMatch >= config->threshold("offerMatch") && pAsk >= config->threshold("offerAsk") &&
          pLater < config->threshold("offerLater"))) {
        co_return;
    }
    // Recorded only once the thresholds are passed, so a card turned down here can be asked about
    // again at the next line.
    offered_[card.id()] = end;
    std::optional<std::string> quote;
    // The quote is the newest line up to index from another speaker that is not an echo. It can be
    // older than index, and stays empty if there is none.
    for (long long i = index; i >= 0; --i) {
        const auto& line = lines_[static_cast<std::size_t>(i)];
        if (line.speaker != Speaker::you && !echoes_.count(line.id)) {
            quote = line.text;
            break;
        }
    }
    if (onSuggestion) {
        // Without a delivery time for the line, the current time stands in and the delay comes out
        // near 0.
        const auto delivered = index < static_cast<long long>(delivered_.size())
                                   ? delivered_[static_cast<std::size_t>(index)]
                                   : clock_.now();
        const double seconds =
            std::chrono::duration<double>(clock_.now() - delivered).count();
        onSuggestion(LiveSuggestion{platform::makeUuid(), card, quote, seconds,
                                    spokenSeconds(index)});
    }
}

}  // namespace dorediz::agent
