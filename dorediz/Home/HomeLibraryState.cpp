#include "dorediz/Home/HomeLibraryState.h"

#include "dorediz/Library/CueListView.h"

namespace dorediz::home {

HomeLibraryState HomeLibraryState::make(const Input& input) {
    HomeLibraryState state;
    state.deckOwned = library::CueListView::deckOwnedIDs(input.deckCues);
    std::vector<agent::CueRecord> listed =
        library::CueListView::listedCues(input.cues, state.deckOwned, input.slideOnCamera, input.onCamera);
    // A record listed twice shows once: the grid keeps its tiles by id.
    std::set<std::string> seen;
    state.libraryCues.reserve(listed.size());
    for (agent::CueRecord& cue : listed) {
        if (seen.insert(cue.id).second) {
            state.libraryCues.push_back(std::move(cue));
        }
    }
    state.deckCount = input.decks.size();
    state.dropZone = input.decks.empty();
    state.headerMenu = !state.dropZone;
    state.driveButtonEnabled = driveButtonEnabledIn(input.drivePhase);
    return state;
}

bool HomeLibraryState::driveButtonEnabledIn(const model::GoogleDriveImport::Phase& phase) {
    return !phase.busy();
}

QString HomeLibraryState::slideCount(std::size_t count) {
    return QString::number(static_cast<qlonglong>(count)) + QStringLiteral(" slide") +
           (count == 1 ? QString() : QStringLiteral("s"));
}

}  // namespace dorediz::home
