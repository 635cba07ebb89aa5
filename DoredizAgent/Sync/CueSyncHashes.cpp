// Content hashes of the sync ledger. They are only compared with hashes this client made and
// stored, but every stored ledger depends on them: a change in any byte they cover makes
// every synced item look edited (a wave of pushes and conflicts), so the tests pin them with
// golden digests.
#include <fmt/format.h>

#include "DoredizAgent/Sync/CueSync.h"
#include "DoredizAgent/Text/Sha256.h"

namespace dorediz::agent {

std::string CueSync::digest(std::string_view bytes) {
    return text::sha256Hex(bytes);
}

// The printed text itself is what gets hashed, so member order and number format as print writes
// them are part of each stored hash.
std::string CueSync::canonical(const JSONValue& value) {
    return value.print(false).value_or(std::string());
}

// Serves two uses: cueHash digests it and pushCue sends it, so what is compared and what is
// offered cannot drift apart. Position and visibility are left out because stageHash covers them.
JSONValue CueSync::cuePart(const CueRecord& record, std::string_view html) {
    JSONValue::Object part;
    part.emplace("name", JSONValue(record.name));
    part.emplace("summary", JSONValue(record.summary));
    part.emplace("source", record.source ? JSONValue(*record.source) : JSONValue());
    part.emplace("task", record.isLive() ? JSONValue(*record.liveTask) : JSONValue());
    part.emplace("html", JSONValue(html));
    // An unset scale and a scale of 1.0 give the same bytes, so neither looks edited against the
    // other; 1.5 adds the member.
    if (record.scale && *record.scale != 1.0) {
        part.emplace("scale", JSONValue(*record.scale));
    }
    return JSONValue(std::move(part));
}

std::string CueSync::cueHash(const CueRecord& record, std::string_view html) {
    return digest(canonical(cuePart(record, html)));
}

// A hex digest can never equal "none", the word pushCue also uses for a ledger entry without a
// data part.
std::string CueSync::dataHash(const std::optional<JSONValue>& data) {
    return data ? digest(canonical(*data)) : std::string("none");
}

// Readable text, not a digest: a visible cue at 120, -40 gives "true|120|-40".
std::string CueSync::stageHash(bool visible, std::int64_t x, std::int64_t y) {
    return fmt::format("{}|{}|{}", visible ? "true" : "false", x, y);
}

std::string CueSync::deckHash(const Deck& deck) {
    return digest(canonical(deck.content()));
}

std::string CueSync::lookHash(std::string_view styleMD, std::string_view themeCSS) {
    std::string bytes;
    bytes.reserve(styleMD.size() + 1 + themeCSS.size());
    bytes.append(styleMD);
    // The zero byte marks where the style ends; without it "ab" with "c" and "a" with "bc" would
    // hash alike.
    bytes.push_back('\0');
    bytes.append(themeCSS);
    return digest(bytes);
}

std::string CueSync::slideHash(const std::optional<SlideOnCamera>& slide) {
    if (!slide) {
        return "none";
    }
    JSONValue::Array shown(slide->shown.begin(), slide->shown.end());
    JSONValue::Array hidden(slide->hidden.begin(), slide->hidden.end());
    return digest(canonical(JSONValue(JSONValue::Object{{"deck", JSONValue(slide->deck)},
                                                        {"index", JSONValue(slide->index)},
                                                        {"shown", JSONValue(std::move(shown))},
                                                        {"hidden", JSONValue(std::move(hidden))}})));
}

std::optional<JSONValue> CueSync::dataDocument(std::string_view cueID) const {
    // While a baseline exists it alone is hashed and sent, and the cue's current data is not
    // consulted.
    if (auto baseline = workspace_.cueBaseline(cueID)) {
        return baseline;
    }
    return workspace_.cueData(cueID);
}

std::string CueSync::cueWholeHash(const CueRecord& record, std::string_view html) const {
    // Joined in the same order as the text pushCue keeps for a refused cue, so equal content gives
    // equal strings.
    return cueHash(record, html) + "|" + dataHash(dataDocument(record.id)) + "|" +
           stageHash(record.visible, record.x, record.y);
}

std::string CueSync::slideHash() const {
    return slideHash(workspace_.slide());
}

std::string CueSync::lookHash() const {
    return lookHash(workspace_.styleMD(), workspace_.themeCSS());
}

}  // namespace dorediz::agent
