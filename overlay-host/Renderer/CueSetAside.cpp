#include "overlay-host/Renderer/CueSetAside.h"

#include <algorithm>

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

void writeCards(const std::filesystem::path& file, const std::vector<CueSetAside::Card>& cards) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& card : cards) {
        list.push_back({{"id", card.id}, {"print", card.print}});
    }
    // Ids and prints come from the card list as valid UTF-8; replace anything that is not.
    const std::string text =
        nlohmann::json{{"cues", list}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (const auto error = platform::AtomicFile::write(file, text)) {
        RendererLog().error("dorediz Overlay: cannot write {} ({})", file.string(), error.message());
    }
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

std::vector<CueSetAside::Card> CueSetAside::aside() const {
    return readCards(folder_ / asideFileName);
}

std::vector<CueSetAside::Card> CueSetAside::clean() const {
    return readCards(folder_ / cleanFileName);
}

void CueSetAside::heldFrom(platform::Clock::TimePoint at) {
    holdingSince_ = at;
    holdRecorded_ = false;
}

void CueSetAside::PageLoaded() {
    heldFrom(clock_.uptime());
}

bool CueSetAside::Tick() {
    const std::string stamp = ReadSmallFile((folder_ / "cues.version").string());
    if (stamp != stamp_) {
        stamp_ = stamp;
        heldFrom(clock_.uptime());
        // A card changed since it was set aside shows again: its record goes.
        std::vector<Card> kept = aside();
        if (!kept.empty()) {
            const std::vector<Card> cards = listed();
            const auto changed = [&](const Card& record) {
                return std::any_of(cards.begin(), cards.end(), [&](const Card& card) {
                    return card.id == record.id && card.print != record.print;
                });
            };
            const auto before = kept.size();
            std::erase_if(kept, changed);
            if (kept.size() != before) {
                writeCards(folder_ / asideFileName, kept);
            }
        }
    }
    if (holdRecorded_ || clock_.uptime() - holdingSince_ < cleanAfter) {
        return false;
    }
    holdRecorded_ = true;
    ends_ = 0;
    const std::vector<Card> setAside = aside();
    std::vector<Card> shown = listed();
    std::erase_if(shown, [&](const Card& card) { return holds(setAside, card); });
    if (shown != clean()) {
        writeCards(folder_ / cleanFileName, shown);
    }
    return true;
}

std::optional<CueSetAside::Card> CueSetAside::PageEnded() {
    heldFrom(clock_.uptime());
    if (++ends_ < endsBeforeSetAside) {
        return std::nullopt;
    }
    const std::vector<Card> cards = listed();
    const std::vector<Card> ranClean = clean();
    std::vector<Card> setAside = aside();
    // The newest cards come last in the list: they are set aside first.
    const auto suspect = std::find_if(cards.rbegin(), cards.rend(), [&](const Card& card) {
        return !holds(ranClean, card) && !holds(setAside, card);
    });
    if (suspect == cards.rend()) {
        return std::nullopt;
    }
    setAside.push_back(*suspect);
    if (setAside.size() > keptAside) {
        setAside.erase(setAside.begin(),
                       setAside.begin() + static_cast<std::ptrdiff_t>(setAside.size() - keptAside));
    }
    writeCards(folder_ / asideFileName, setAside);
    ends_ = 0;
    return *suspect;
}

}  // namespace dorediz::overlay
