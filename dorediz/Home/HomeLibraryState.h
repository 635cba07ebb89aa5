#pragma once

#include <QString>

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "DoredizAgent/Cues/CueRecord.h"
#include "DoredizAgent/Workspace/Deck.h"
#include "dorediz/Drive/GoogleDriveImport.h"

namespace dorediz::home {

// What the Home library's two sections show, derived from the session's published values and
// the Drive import's phase in one pass. Pure: no widgets, no session.
struct HomeLibraryState {
    struct Input {
        const std::vector<agent::Deck>& decks;
        const std::vector<agent::CueRecord>& cues;
        const std::map<std::string, std::vector<agent::CueRecord>>& deckCues;
        const std::set<std::string>& onCamera;
        bool slideOnCamera = false;
        model::GoogleDriveImport::Phase drivePhase;
    };

    std::set<std::string> deckOwned;
    // The cues the Cues section lists: not deck-owned, or deck-owned and on camera by itself
    // while no slide is; in the order of `cues`.
    std::vector<agent::CueRecord> libraryCues;
    std::size_t deckCount = 0;
    // No decks: the drop zone instead of the grid, and no menu in the header.
    bool dropZone = true;
    bool headerMenu = false;
    bool driveButtonEnabled = true;

    static HomeLibraryState make(const Input& input);
    // The drop zone's "Google Drive" button waits while a deck import fetches or offers sheets.
    static bool driveButtonEnabledIn(const model::GoogleDriveImport::Phase& phase);
    // "1 slide", "0 slides", "12 slides".
    static QString slideCount(std::size_t count);
};

}  // namespace dorediz::home
