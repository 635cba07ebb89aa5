#pragma once

// The renderer's rule against one bad card taking every card off the camera. The page
// folder's card list "cues.json" gives each workspace card a "print" of its HTML. Once the
// page has shown a card list for `cleanAfter` without its render process ending, that list
// is the last that ran clean ("cues-clean.json"). When the render process ends a second time
// with no clean run between, one card of the list that the clean one did not hold is set
// aside ("cues-aside.json", which the page script reads on load and leaves those cards off);
// the next two ends set aside the next such card, until the page holds. A card changed since
// has another print and shows again. Both records are small files in the page folder,
// replaced atomically. UI thread only.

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

    CueSetAside(std::filesystem::path pageFolder, const platform::Clock& clock);

    // Every tick: follows the card list's stamp, drops records of cards changed since, and
    // records the list once the page has held it for cleanAfter. True on the tick the page's
    // run counts as clean: it has held for cleanAfter since it was last loaded or ended.
    bool Tick();
    // The page was loaded anew (not after an end): its list has to hold again.
    void PageLoaded();
    // The page's render process ended. The card set aside by this end, if any; the page
    // must then be loaded again to leave it off.
    std::optional<Card> PageEnded();

    // The records as stored (tests and tools).
    std::vector<Card> aside() const;
    std::vector<Card> clean() const;

  private:
    std::vector<Card> listed() const;
    void heldFrom(platform::Clock::TimePoint at);

    std::filesystem::path folder_;
    const platform::Clock& clock_;
    std::string stamp_;
    platform::Clock::TimePoint holdingSince_;
    bool holdRecorded_ = false;
    int ends_ = 0;
};

}  // namespace dorediz::overlay
