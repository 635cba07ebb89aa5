#include "overlay-host/Renderer/CueSetAside.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "overlay-host/Records/SmallFile.h"
#include "overlay-host/Renderer/RendererLog.h"
#include "platform/system/AtomicFile.h"

namespace dorediz::overlay {

namespace {

// As large as the composer ever writes a card list.
constexpr std::size_t listLimit = std::size_t{64} << 20;

std::vector<CueSetAside::Card> readCards(const std::filesystem::path& file) {
    std::vector<CueSetAside::Card> cards;
    const auto bytes = platform::AtomicFile::readUnlinked(file, listLimit);
    if (!bytes) {
        return cards;
    }
    const nlohmann::json list = nlohmann::json::parse(*bytes, nullptr, false);
    if (!list.is_object() || !list.contains("cues") || !list["cues"].is_array()) {
        return cards;
    }
    for (const auto& card : list["cues"]) {
        if (card.is_object() && card.contains("id") && card["id"].is_string() &&
            card.contains("print") && card["print"].is_string()) {
            cards.push_back({card["id"].get<std::string>(), card["print"].get<std::string>()});
        }
    }
    return cards;
}

std::string textOf(const nlohmann::json& cards) {
    // Ids and prints come from the card list as valid UTF-8; replace anything that is not.
    return nlohmann::json{{"cues", cards}}.dump(-1, ' ', false,
                                                nlohmann::json::error_handler_t::replace);
}

void writeText(const std::filesystem::path& file, const std::string& text) {
    if (const auto error = platform::AtomicFile::write(file, text)) {
        RendererLog().error("dorediz Overlay: cannot write {} ({})", file.string(), error.message());
    }
}

void writeCards(const std::filesystem::path& file, const std::vector<CueSetAside::Card>& cards) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& card : cards) {
        list.push_back({{"id", card.id}, {"print", card.print}});
    }
    writeText(file, textOf(list));
}

bool holds(const std::vector<CueSetAside::Card>& cards, const CueSetAside::Card& card) {
    return std::find(cards.begin(), cards.end(), card) != cards.end();
}

}  // namespace

CueSetAside::CueSetAside(std::filesystem::path pageFolder, const platform::Clock& clock)
    : folder_(std::move(pageFolder)), clock_(clock), holdingSince_(clock.uptime()) {}

std::vector<CueSetAside::Card> CueSetAside::listed() const {
    return readCards(folder_ / "cues.json");
}

std::vector<CueSetAside::Record> CueSetAside::records() const {
    std::vector<Record> records;
    const auto bytes = platform::AtomicFile::readUnlinked(folder_ / asideFileName, listLimit);
    if (!bytes) {
        return records;
    }
    const nlohmann::json list = nlohmann::json::parse(*bytes, nullptr, false);
    if (!list.is_object() || !list.contains("cues") || !list["cues"].is_array()) {
        return records;
    }
    for (const auto& card : list["cues"]) {
        if (card.is_object() && card.contains("id") && card["id"].is_string() &&
            card.contains("print") && card["print"].is_string()) {
            const auto returning = card.find("returning");
            records.push_back(
                {{card["id"].get<std::string>(), card["print"].get<std::string>()},
                 returning != card.end() && returning->is_boolean() && returning->get<bool>()});
        }
    }
    return records;
}

void CueSetAside::writeRecords(std::vector<Record> records) const {
    if (records.size() > keptAside) {
        records.erase(records.begin(),
                      records.begin() + static_cast<std::ptrdiff_t>(records.size() - keptAside));
    }
    nlohmann::json list = nlohmann::json::array();
    for (const auto& record : records) {
        nlohmann::json card = {{"id", record.card.id}, {"print", record.card.print}};
        if (record.returning) {
            card["returning"] = true;
        }
        list.push_back(std::move(card));
    }
    writeText(folder_ / asideFileName, textOf(list));
}

std::vector<CueSetAside::Card> CueSetAside::aside() const {
    std::vector<Card> cards;
    for (auto& record : records()) {
        cards.push_back(std::move(record.card));
    }
    return cards;
}

std::vector<CueSetAside::Card> CueSetAside::returning() const {
    std::vector<Card> cards;
    for (auto& record : records()) {
        if (record.returning) {
            cards.push_back(std::move(record.card));
        }
    }
    return cards;
}

std::vector<CueSetAside::Card> CueSetAside::clean() const {
    return readCards(folder_ / cleanFileName);
}

std::vector<CueSetAside::Card> CueSetAside::shown(const std::vector<Record>& records) const {
    std::vector<Card> cards = listed();
    std::erase_if(cards, [&](const Card& card) {
        return std::any_of(records.begin(), records.end(),
                           [&](const Record& record) { return record.card == card; });
    });
    return cards;
}

void CueSetAside::heldFrom(platform::Clock::TimePoint at) {
    holdingSince_ = at;
    cleanNoted_ = false;
    heldNoted_ = false;
}

void CueSetAside::PageLoaded() {
    heldFrom(clock_.uptime());
}

CueSetAside::Step CueSetAside::Tick() {
    const std::string stamp = ReadSmallFile((folder_ / "cues.version").string());
    if (stamp != stamp_) {
        stamp_ = stamp;
        heldFrom(clock_.uptime());
        // A card changed since it was set aside shows again: its record goes.
        std::vector<Record> kept = records();
        const std::vector<Card> cards = listed();
        if (!kept.empty()) {
            const auto changed = [&](const Record& record) {
                return std::any_of(cards.begin(), cards.end(), [&](const Card& card) {
                    return card.id == record.card.id && card.print != record.card.print;
                });
            };
            const auto before = kept.size();
            std::erase_if(kept, changed);
            if (kept.size() != before) {
                writeRecords(kept);
            }
        }
        if (trial_ && !holds(cards, *trial_)) {
            trial_.reset();
        }
    }
    Step step;
    const auto ran = clock_.uptime() - holdingSince_;
    if (!cleanNoted_ && ran >= cleanAfter) {
        cleanNoted_ = true;
        step.ranClean = true;
    }
    if (!heldNoted_ && ran >= holdAfter()) {
        heldNoted_ = true;
        step.broughtBack = held();
    }
    return step;
}

std::optional<CueSetAside::Card> CueSetAside::held() {
    ends_ = 0;
    longestEnded_ = {};
    // The card set aside last stays aside; the one brought back last held.
    suspect_.reset();
    trial_.reset();
    std::vector<Record> kept = records();
    const std::vector<Card> ran = shown(kept);
    if (ran != clean()) {
        writeCards(folder_ / cleanFileName, ran);
    }
    const auto next = std::find_if(kept.begin(), kept.end(),
                                   [](const Record& record) { return record.returning; });
    if (next == kept.end()) {
        return std::nullopt;
    }
    trial_ = next->card;
    kept.erase(next);
    writeRecords(std::move(kept));
    heldFrom(clock_.uptime());
    return trial_;
}

std::optional<CueSetAside::Card> CueSetAside::PageEnded() {
    const auto now = clock_.uptime();
    longestEnded_ = std::max(longestEnded_, now - holdingSince_);
    heldFrom(now);
    if (++ends_ < endsBeforeSetAside) {
        return std::nullopt;
    }
    std::vector<Record> kept = records();
    std::optional<Card> chosen;
    if (trial_ && holds(shown(kept), *trial_)) {
        // It held without this card and ends with it: it goes aside for good.
        chosen = std::exchange(trial_, std::nullopt);
    } else {
        trial_.reset();
        const std::vector<Card> cards = shown(kept);
        const std::vector<Card> ranClean = clean();
        // The newest cards come last in the list: they are set aside first. When every card
        // shown ran clean, that run was one a late hang had not reached yet.
        auto suspect = std::find_if(cards.rbegin(), cards.rend(),
                                    [&](const Card& card) { return !holds(ranClean, card); });
        if (suspect == cards.rend()) {
            suspect = cards.rbegin();
        }
        if (suspect == cards.rend()) {
            return std::nullopt;
        }
        // The one set aside before did not make the page hold: it comes back later.
        for (Record& record : kept) {
            if (suspect_ && record.card == *suspect_) {
                record.returning = true;
            }
        }
        chosen = *suspect;
        suspect_ = chosen;
    }
    kept.push_back({*chosen, false});
    writeRecords(std::move(kept));
    ends_ = 0;
    return chosen;
}

}  // namespace dorediz::overlay
