#pragma once

#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "DoredizAgent/Workspace/Deck.h"
#include "dorediz/Home/HomeLibraryState.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Model/Observable.h"

class QAbstractButton;
class QLabel;
class QMimeData;

namespace dorediz::session {
class AgentSession;
class SlideThumbnails;
}  // namespace dorediz::session
namespace dorediz::views {
class FilePicker;
}
namespace dorediz::drive {
class FileSourceMenu;
class GoogleDriveStatusView;
}  // namespace dorediz::drive

namespace dorediz::home {

class CueTile;
class DeckTile;
class DecksSection;
class SectionTitle;
class TileGrid;

// The Home screen's library: the Decks section (its tiles, or the drop zone that takes a
// PowerPoint or PDF by drop, pick or Google Drive) over the Cues section. Owns no data: both
// follow the session's published values and the Drive import's phase, and every action is a
// call into the session or a page change. Main thread only.
class HomeLibrary final : public QWidget {
    Q_OBJECT
  public:
    using ShowPage = std::function<void(model::AppPage)>;

    // `show` switches the main window's page. `picker` is lent (none: the desktop's file
    // dialog); `thumbnails` too (none: the session's own cache).
    HomeLibrary(session::AgentSession& agent, ShowPage show, views::FilePicker* picker = nullptr,
                session::SlideThumbnails* thumbnails = nullptr, QWidget* parent = nullptr);
    ~HomeLibrary() override;

    // The two sections, for the Home screen to place; both start in this widget's column.
    QWidget* decksSection() const;
    QWidget* cuesSection() const { return cues_; }
    const HomeLibraryState& state() const { return state_; }

    // ---- Actions
    // Opens the deck in the studio; an open deck stays open.
    void open(const agent::Deck& deck);
    void pickDeckFile();
    // Imports the first local file among the dropped URLs; anything else does nothing.
    void loadDeckFile(const QMimeData& dropped);
    // A PowerPoint or PDF file becomes a request for a deck and shows the studio; else a beep.
    void importDeck(const QUrl& url);
    // The system beep; tests count it.
    std::function<void()> beep;

    bool deckDropTargeted() const { return deckDropTargeted_; }

    // ---- Parts, for tests
    SectionTitle* decksTitle() const { return decksTitle_; }
    SectionTitle* cuesTitle() const { return cuesTitle_; }
    drive::FileSourceMenu* fileSourceMenu() const { return fileSource_; }
    drive::GoogleDriveStatusView* driveStatus() const { return driveStatus_; }
    QWidget* dropZone() const { return dropZone_; }
    QLabel* noDecksText() const { return noDecks_; }
    QLabel* noDecksHint() const { return noDecksHint_; }
    QAbstractButton* uploadButton() const { return upload_; }
    QAbstractButton* driveButton() const { return driveButton_; }
    TileGrid* deckGrid() const { return deckGrid_; }
    TileGrid* cueGrid() const { return cueGrid_; }
    QLabel* noCuesText() const { return noCues_; }
    DeckTile* deckTile(std::size_t index) const;
    CueTile* cueTile(std::size_t index) const;

  private:
    friend class DecksSection;
    void rebuild();
    void refreshPictures();
    void restyle();
    void setDeckDropTargeted(bool targeted);
    void updateDriveButton();

    session::AgentSession& agent_;
    ShowPage show_;
    std::unique_ptr<views::FilePicker> ownPicker_;
    views::FilePicker* picker_;
    session::SlideThumbnails& thumbnails_;
    bool deckDropTargeted_ = false;
    HomeLibraryState state_;
    std::vector<agent::Deck> deckList_;

    DecksSection* decksSection_;
    SectionTitle* decksTitle_;
    drive::FileSourceMenu* fileSource_ = nullptr;
    drive::GoogleDriveStatusView* driveStatus_ = nullptr;
    QWidget* deckBackdrop_;
    TileGrid* deckGrid_;
    QWidget* dropZone_;
    QLabel* dropSymbol_;
    QLabel* noDecks_;
    QLabel* noDecksHint_;
    QAbstractButton* upload_;
    QAbstractButton* driveButton_;
    QWidget* cues_;
    SectionTitle* cuesTitle_;
    TileGrid* cueGrid_;
    QLabel* noCues_;

    bool building_ = true;
    bool picturesPending_ = false;
    std::vector<model::Subscription> watching_;
};

}  // namespace dorediz::home
