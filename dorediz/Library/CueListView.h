#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "DoredizAgent/Cues/CueRecord.h"
#include "DoredizAgent/Protocol/ConversationEntry.h"
#include "DoredizAgent/Workspace/Deck.h"
#include "dorediz/Model/Observable.h"
#include "dorediz/Views/FilePicker.h"
#include "platform/runtime/Sleep.h"
#include "platform/system/Clock.h"

class QAbstractButton;
class QLabel;
class QMessageBox;
class QMimeData;
class QScrollArea;
class QVBoxLayout;

namespace dorediz::session {
class AgentSession;
}
namespace dorediz::drive {
class FileSourceMenu;
}

namespace dorediz::library {

class CueLibraryRow;
class DeckRow;
class DeckSection;
class HistoryPopover;

// The studio's library column: the decks, with their import by drop, pick or Google Drive
// and their deletion after a confirmation, then the cues with the history of every change.
// Owns no data: the rows follow the session's published values, and every action is one
// call into the session. Keeps three values of its own: the open history, the drag over the
// deck section and the deck waiting for its confirmation. Main thread only.
class CueListView final : public QWidget {
    Q_OBJECT
  public:
    static constexpr auto changeLineSchedule = std::chrono::seconds(30);

    // `picker` is lent; none: the desktop's file dialog.
    explicit CueListView(session::AgentSession& agent, views::FilePicker* picker = nullptr,
                         QWidget* parent = nullptr);
    ~CueListView() override;

    // ---- What the list derives on each change
    // The ids of every cue in every list of `deckCues`.
    static std::set<std::string> deckOwnedIDs(const std::map<std::string, std::vector<agent::CueRecord>>& deckCues);
    // `cues` in order, without the deck-owned ones, except one on camera while no deck slide is.
    static std::vector<agent::CueRecord> listedCues(const std::vector<agent::CueRecord>& cues,
                                                    const std::set<std::string>& deckOwned, bool slideOnCamera,
                                                    const std::set<std::string>& onCamera);
    // The change's words for the cue's row: "Showed Agenda" gives "Shown".
    static QString verb(const agent::ConversationEntry& entry, const agent::CueRecord& cue);
    // The confirmation's message for deleting `deck` with the `own` cues only it uses.
    static QString deleteMessage(const agent::Deck& deck, std::size_t own);
    // "pptx" and "pdf" in any case; ".pdf" alone has no extension.
    static bool isPresentation(const QUrl& url);
    // The picker's request: one PowerPoint or PDF file.
    static views::FilePicker::Request deckFileRequest();
    // The first local file among the dropped URLs; none for a drop without one.
    static std::optional<QUrl> droppedFile(const QMimeData& dropped);

    // ---- Bringing a presentation in
    // The picker for one PowerPoint or PDF file; imports what was picked.
    void pickDeckFile();
    // Imports the first local file among the dropped URLs; anything else does nothing.
    void loadDeckFile(const QMimeData& dropped);
    // A PowerPoint or PDF file becomes a request for a deck; anything else beeps.
    void importDeck(const QUrl& url);
    // The system beep; tests count it.
    std::function<void()> beep;

    // ---- The list's own values
    bool showsChanges() const { return showsChanges_; }
    void setShowsChanges(bool shows);
    bool dropTargeted() const { return dropTargeted_; }
    const std::optional<agent::Deck>& deletingDeck() const { return deletingDeck_; }
    // Asks for the confirmation of `deck`'s deletion; none closes it.
    void setDeletingDeck(std::optional<agent::Deck> deck);

    // ---- Parts, for tests
    const std::vector<DeckRow*>& deckRows() const { return deckRows_; }
    const std::vector<CueLibraryRow*>& cueRows() const { return cueRows_; }
    CueLibraryRow* cueRow(const std::string& id) const;
    QLabel* decksEmptyText() const { return decksEmpty_; }
    QLabel* cuesEmptyText() const { return cuesEmpty_; }
    QAbstractButton* historyButton() const { return history_; }
    QWidget* deckSection() const;
    drive::FileSourceMenu* fileSourceMenu() const { return fileSource_; }
    QWidget* driveStatus() const { return driveStatus_; }
    QScrollArea* scrollArea() const { return scroll_; }
    QMessageBox* confirmation() const { return confirmation_; }
    QWidget* popover() const;
    // The change-line schedule's date.
    platform::Clock::WallTime scheduleDate() const { return scheduleDate_; }

  private:
    friend class DeckSection;
    void rebuild();
    void rebuildDecks();
    void rebuildCues();
    void restyle();
    void tick();
    void setDropTargeted(bool targeted);
    std::unordered_map<std::string, const agent::ConversationEntry*> latestChanges() const;

    session::AgentSession& agent_;
    std::unique_ptr<views::FilePicker> ownPicker_;
    views::FilePicker* picker_;
    bool showsChanges_ = false;
    bool dropTargeted_ = false;
    std::optional<agent::Deck> deletingDeck_;

    QScrollArea* scroll_;
    DeckSection* deckSection_;
    QLabel* decksHeader_;
    drive::FileSourceMenu* fileSource_ = nullptr;
    QWidget* driveStatus_ = nullptr;
    QLabel* decksEmpty_;
    QVBoxLayout* deckList_;
    QLabel* cuesHeader_;
    QAbstractButton* history_;
    QLabel* cuesEmpty_;
    QVBoxLayout* cueList_;
    std::vector<DeckRow*> deckRows_;
    std::vector<CueLibraryRow*> cueRows_;
    std::unordered_map<std::string, CueLibraryRow*> cueRowsByID_;
    HistoryPopover* popover_ = nullptr;
    QMessageBox* confirmation_ = nullptr;

    platform::Clock::WallTime scheduleDate_;
    platform::MainTimer schedule_;
    bool building_ = true;
    std::vector<model::Subscription> watching_;
};

}  // namespace dorediz::library
