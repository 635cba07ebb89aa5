#pragma once

// The conversation pane beside the stage: a header with the agent's model and the clear
// button, the transcript (or, before any dialogue, the starter cards), and the composer. It
// keeps the view state its composer and cards share and decides how the transcript scrolls:
// at the end it follows new content; scrolled up it keeps its place and offers "Jump to
// latest" when dialogue arrives below. The whole pane takes dropped files. Main thread only.

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "DoredizAgent/Cues/CueRecord.h"
#include "DoredizAgent/Protocol/ConversationEntry.h"
#include "DoredizAgent/Tools/Starters.h"
#include "dorediz/Conversation/ConversationComposer.h"
#include "dorediz/Conversation/TranscriptIndex.h"
#include "dorediz/Conversation/TranscriptRows.h"
#include "dorediz/Model/Observable.h"
#include "dorediz/Model/Services.h"
#include "platform/system/AppTemp.h"

class QLabel;

class QScrollArea;
class QStackedLayout;
class QVariantAnimation;

namespace dorediz::model {
class GoogleDriveImport;
}
namespace dorediz::session {
class AgentSession;
}
namespace dorediz::support {
class FeedbackModel;
}
namespace dorediz::views {
class FilePicker;
class StarterPreview;
class TranscriptList;
}

namespace dorediz::conversation {

class EmptyConversation;
class JumpToLatestButton;
class SymbolButton;

class ConversationView final : public QWidget {
  public:
    static constexpr int headerHeight = 36;
    // Within this distance of the end the transcript counts as at the bottom.
    static constexpr int nearEnd = 48;
    static constexpr int previewWidth = 196;
    static constexpr int previewMargin = 8;

    // Where the transcript is scrolled to.
    struct TranscriptScroll {
        qreal offset = 0;
        qreal container = 0;
        bool atBottom = false;
        friend bool operator==(const TranscriptScroll&, const TranscriptScroll&) = default;
    };

    // What the app lends beyond the three arguments; every member has a default.
    struct Environment {
        model::GoogleDriveImport* driveImport = nullptr;  // none: the session's
        views::FilePicker* picker = nullptr;              // none: the system's open dialog
        platform::Clock* clock = nullptr;                 // none: Clock::system()
        views::MessageText::Environment text;
        // Where the starters' sample files are written.
        std::filesystem::path tempLocation = platform::AppTemp::location();
    };

    // Without a Drive import lent to the session or named here, the composer offers uploads
    // only (over an import of the pane's own that is never signed in).
    ConversationView(session::AgentSession& agent, support::FeedbackModel* feedback, bool preparingCall,
                     Environment environment, QWidget* parent = nullptr);
    ConversationView(session::AgentSession& agent, support::FeedbackModel* feedback, bool preparingCall)
        : ConversationView(agent, feedback, preparingCall, Environment()) {}
    ~ConversationView() override;

    // ---- View state
    ConversationComposer::State& state() { return composerState_; }
    bool nearBottom() const { return nearBottom_; }
    bool unseenBelow() const { return unseenBelow_; }
    bool confirmingClear() const { return confirmingClear_; }
    qreal transcriptHeight() const { return transcriptHeight_; }
    bool reduceMotion() const;
    bool preparingCall() const { return preparingCall_; }
    void setPreparingCall(bool preparing);

    // ---- Derived
    bool hasDialogue() const;
    bool canSend() const;
    bool showsStarters() const;
    std::optional<agent::CueRecord> selectedCue() const;
    static std::unordered_set<std::string> shownCalls(const std::vector<agent::ConversationEntry>& entries);
    // The model's name as the header shows it; none without a pick.
    static std::optional<QString> modelLabel(std::optional<model::AgentModelChoice> picked);
    // Where the preview of a pill at `pill` goes in a pane `paneWidth` wide: 196 wide, ending
    // 8 above the pill, centred over it but at least 8 from either side.
    static QRect previewFrame(const QRect& pill, int paneWidth);

    // ---- Actions
    // Places the starter's prompt (and its sample file) in the composer; nothing is sent.
    void pick(const agent::Starter& starter);
    // Opens the confirmation; "Clear" clears the conversation.
    void requestClear();
    // Clears when the session allows it now; cues and the camera stay as they are.
    void clearConversation();
    void jumpToLatest();
    // The drop's file URLs go to the composer; the drop is always taken.
    void loadDroppedURLs(const QMimeData* mime);

    // ---- What shows, for tests
    QWidget* header() const { return header_; }
    QLabel* title() const { return title_; }
    QLabel* modelName() const { return modelName_; }
    SymbolButton* clearButton() const { return clear_; }
    QMessageBox* confirmation() const { return confirmation_; }
    views::TranscriptList* transcript() const { return transcript_; }
    QWidget* transcriptArea() const { return transcriptArea_; }
    QWidget* blank() const { return blank_; }
    QScrollArea* emptyState() const { return emptyState_; }
    EmptyConversation* emptyContent() const { return emptyContent_; }
    QWidget* middle() const;
    ConversationComposer* composer() const { return composer_; }
    JumpToLatestButton* jumpButton() const { return jump_; }
    views::StarterPreview* preview() const { return preview_; }
    QWidget* previewFrameWidget() const { return previewHolder_; }
    // The newest entry "Jump to latest" goes to: events skipped, call marks only when shown.
    static std::optional<std::string> newestVisibleEntry(const std::vector<agent::ConversationEntry>& entries);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void buildHeader();
    void buildTranscript();
    void buildEmptyState();
    void refreshHeader();
    void refreshMiddle();
    void rebuildTranscript();
    void trackScroll();
    void entriesChanged();
    void pendingChanged();
    void statusChanged();
    void targetChanged();
    void scrollTo(const std::string& id);
    void setUnseenBelow(bool unseen);
    void refreshPreview();
    QWidget* statusRow(QWidget* parent) const;
    // What the entry's row draws, to keep the row while it stays the same.
    std::string drawing(const agent::ConversationEntry& entry) const;

    session::AgentSession& agent_;
    support::FeedbackModel* feedback_;
    bool preparingCall_;
    Environment environment_;
    ConversationComposer::State composerState_;
    bool nearBottom_ = true;
    bool unseenBelow_ = false;
    bool confirmingClear_ = false;
    qreal transcriptHeight_ = 0;
    std::optional<TranscriptScroll> scroll_;

    std::unique_ptr<TranscriptIndex> index_;
    std::unique_ptr<model::GoogleDriveImport> signedOutDrive_;
    RowContext rows_;
    std::size_t entryCount_ = 0;
    std::optional<std::string> lastPendingID_;
    bool opening_ = true;

    QWidget* header_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* modelName_ = nullptr;
    SymbolButton* clear_ = nullptr;
    QPointer<QMessageBox> confirmation_;
    QStackedLayout* middle_ = nullptr;
    QWidget* transcriptArea_ = nullptr;
    views::TranscriptList* transcript_ = nullptr;
    JumpToLatestButton* jump_ = nullptr;
    QWidget* blank_ = nullptr;
    QScrollArea* emptyState_ = nullptr;
    EmptyConversation* emptyContent_ = nullptr;
    ConversationComposer* composer_ = nullptr;
    QWidget* previewHolder_ = nullptr;
    views::StarterPreview* preview_ = nullptr;
    QVariantAnimation* previewFade_ = nullptr;
    std::vector<model::Subscription> watches_;
};

// "Jump to latest" on a raised capsule; it rises in from the bottom edge and fades.
class JumpToLatestButton final : public QAbstractButton {
  public:
    static constexpr int height = 24;
    static constexpr int lift = 12;
    static constexpr int fadeMilliseconds = 180;
    explicit JumpToLatestButton(QWidget* parent);
    // Shows or hides it, eased unless reduce motion is on.
    void setWanted(bool wanted);
    bool wanted() const { return wanted_; }
    qreal progress() const { return progress_; }
    // Its place over a `host` area at the current progress.
    void place(const QSize& host);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool wanted_ = false;
    qreal progress_ = 0;
    QVariantAnimation* animation_;
};

}  // namespace dorediz::conversation
