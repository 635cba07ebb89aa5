#pragma once

// The renderer's rule against one bad card taking every card off the camera. The page
// folder's card list "cues.json" gives each workspace card a "print" of its HTML.
//
// A run of the page (from a load, an end or a new card list) holds once it has lasted
// cleanAfter longer than the longest run that ended since the page last held: a card whose
// script hangs late makes every run end at about the same time, so its runs never hold. What
// the page showed when it held is the last list that ran clean ("cues-clean.json").
//
// When the page ends a second time without holding, one shown card is set aside
// ("cues-aside.json", which the page script reads on load and leaves those cards off): the
// newest the clean list did not hold, else the newest shown. The next two ends set aside the
// next, until the page holds. The card set aside last is then the one that made it end; the
// others set aside on the way carry "returning" and come back one at a time, each once the
// page held without it; one that makes the page end twice more goes aside for good.
//
// A card changed since has another print and shows again. Both records are small files in
// the page folder, replaced atomically. UI thread only.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/Clock.h"

namespace dorediz::overlay {

class CueSetAside {
  public:
    static constexpr const char* asideFileName = "cues-aside.json";
    static constexpr const char* cleanFileName = "cues-clean.json";
    // Beyond the page watch's probe interval and answer limit, so a hanging card is caught
    // before its list counts as clean.
    static constexpr platform::Clock::Duration cleanAfter = std::chrono::seconds(20);
    static constexpr int endsBeforeSetAside = 2;
    // Set-aside records kept; the oldest goes first.
    static constexpr std::size_t keptAside = 32;

    struct Card {
        std::string id;
        std::string print;
        friend bool operator==(const Card&, const Card&) = default;
    };

    struct Step {
        // The run has lasted cleanAfter since the page was last loaded or ended.
        bool ranClean = false;
        // A card set aside on the way to the one that made the page end is shown again;
        // the page must be loaded again to show it.
        std::optional<Card> broughtBack;
    };

    CueSetAside(std::filesystem::path pageFolder, const platform::Clock& clock);

    // Every tick: follows the card list's stamp, drops records of cards changed since,
    // records the list once the page holds and brings the next returning card back.
    Step Tick();
    // The page was loaded anew (not after an end): its list has to hold again.
    void PageLoaded();
    // The page's render process ended. The card set aside by this end, if any; the page
    // must then be loaded again to leave it off.
    std::optional<Card> PageEnded();

    // The records as stored (tests and tools): every card off the camera, those of them
    // that come back once the page holds, and the last list that ran clean.
    std::vector<Card> aside() const;
    std::vector<Card> returning() const;
    std::vector<Card> clean() const;
    // How long the current run has to last to hold.
    platform::Clock::Duration holdAfter() const { return cleanAfter + longestEnded_; }

  private:
    struct Record {
        Card card;
        bool returning = false;
    };

    std::vector<Card> listed() const;
    std::vector<Record> records() const;
    void writeRecords(std::vector<Record> records) const;
    std::vector<Card> shown(const std::vector<Record>& records) const;
    void heldFrom(platform::Clock::TimePoint at);
    std::optional<Card> held();

    std::filesystem::path folder_;
    const platform::Clock& clock_;
    std::string stamp_;
    platform::Clock::TimePoint holdingSince_;
    bool cleanNoted_ = false;
    bool heldNoted_ = false;
    int ends_ = 0;
    platform::Clock::Duration longestEnded_{};
    // The card set aside last while the page has not held since; held, it stays aside.
    std::optional<Card> suspect_;
    // The card brought back last; the page ending twice with it sets it aside again.
    std::optional<Card> trial_;
};

}  // namespace dorediz::overlay
