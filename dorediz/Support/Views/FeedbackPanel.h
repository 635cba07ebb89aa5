#pragma once

#include <QWidget>

#include <map>
#include <memory>
#include <vector>

#include "dorediz/Support/FeedbackModel.h"
#include "dorediz/Support/Views/FeedbackPanelState.h"
#include "dorediz/Support/VudaNotifications.h"
#include "dorediz/Views/ComposerTextView.h"
#include "platform/system/Clock.h"

class QToolButton;
class QLabel;
class QVBoxLayout;

namespace dorediz::views {
class TranscriptList;
}

namespace dorediz::support::views {

// The conversation with Vuda, or for an admin the inbox beside the open thread, redrawn from
// feedbackPanelView at every change of the model or the permission. Main thread only.
class FeedbackPanel final : public QWidget {
  public:
    struct Parts {
        VudaNotifications* notifications = nullptr;  // none: the offer never shows
        platform::Clock* clock = nullptr;             // default Clock::system()
        // Opens the booking page; default the desktop's web handler.
        std::function<void(const QUrl&)> openURL;
    };

    FeedbackPanel(FeedbackModel& model, Parts parts, QWidget* parent = nullptr);
    ~FeedbackPanel() override;

    const FeedbackPanelView& view() const { return view_; }
    // From the send button and Return in the composer.
    void submit();
    // Flips a message's details; kept by the message's id across reloads.
    void toggleDetails(const std::string& id);

  private:
    void update();
    void scheduleUpdate();
    void build();
    QWidget* buildVudaHeader();
    QWidget* buildInboxColumn();
    QWidget* buildThreadPane();
    void makeTranscript();
    void syncTranscript();
    QWidget* buildIntro();
    QWidget* buildOffer();
    void placeTranscript(QVBoxLayout* into);
    QWidget* buildMessageRow(const FeedbackMessageRowView& row);
    QWidget* buildInboxRow(const InboxRowView& row);
    void placeComposer(QVBoxLayout* into, bool centred);
    void refreshComposer();
    void outlineComposer();

    FeedbackModel& model_;
    Parts parts_;
    platform::Clock& clock_;
    FeedbackPanelView view_;
    OpenDetails openDetails_;
    dorediz::views::ComposerState composerState_;
    QWidget* composerBox_ = nullptr;
    QWidget* composerRow_ = nullptr;
    dorediz::views::ComposerTextView* composer_ = nullptr;
    QToolButton* send_ = nullptr;
    QLabel* error_ = nullptr;
    QWidget* content_ = nullptr;
    // The transcript outlives rebuilds of the panel around it, so its rows and their measured
    // sizes stay. Only the rows in view and near it exist.
    dorediz::views::TranscriptList* transcript_ = nullptr;
    bool transcriptPlaced_ = false;
    bool atBottom_ = true;
    std::string lastMessageId_;
    std::string hoveredThread_;  // kept by id across reloads
    bool updatePending_ = true;  // until the constructor's own update
    std::vector<platform::Subscription> subscriptions_;
    std::vector<platform::Task<void>> tasks_;
    platform::Lifetime lifetime_;
};

}  // namespace dorediz::support::views
