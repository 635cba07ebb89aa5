#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DoredizAgent/Chat/PendingMessage.h"
#include "DoredizAgent/Cues/CueRecord.h"
#include "DoredizAgent/Protocol/ConversationEntry.h"
#include "dorediz/Conversation/TranscriptIndex.h"
#include "dorediz/Model/Observable.h"
#include "dorediz/Views/MessageText.h"
#include "platform/runtime/Sleep.h"
#include "platform/system/Clock.h"

class QMenu;

namespace dorediz::session {
class AgentSession;
}
namespace dorediz::support {
class FeedbackModel;
}
namespace dorediz::views {
class Hover;
}

namespace dorediz::conversation {

class CueChip;
class SymbolButton;

// What the rows of one transcript share: the agent session they act on, the feedback model
// the replies can be flagged to (none: no flag button), the clock of the copy timers and
// the link opener of the message text.
struct RowContext {
    session::AgentSession* session = nullptr;  // required
    support::FeedbackModel* feedback = nullptr;
    platform::Clock* clock = nullptr;  // the system clock if null
    views::MessageText::Environment text;
};

// The row of one shown log entry: a user bubble, an agent reply, a question with its answer
// buttons or a call mark line; null for an event and for a call mark the index does not show.
QWidget* transcriptRow(const agent::ConversationEntry& entry, const TranscriptIndex& index,
                       const RowContext& context, QWidget* parent = nullptr);

// The user's message in a Theme::raised bubble at the trailing edge, with the chip of the cue
// it was asked about and one chip per attached file.
class UserRow final : public QWidget {
  public:
    UserRow(const agent::ConversationEntry& entry, const agent::CueRecord* cue, QWidget* parent = nullptr);

    QWidget* bubble() const { return bubble_; }
    // The cue chip first when there is one, then the attachments.
    const std::vector<QWidget*>& chips() const { return chips_; }

  private:
    QWidget* bubble_;
    std::vector<QWidget*> chips_;
};

// A message waiting for the agent: a fainter bubble with its remove button and the note that
// says when the agent reads it.
class PendingRow final : public QWidget {
  public:
    PendingRow(const agent::PendingMessage& message, std::function<void()> onRemove, QWidget* parent = nullptr);

    SymbolButton* removeButton() const { return remove_; }
    QLabel* note() const { return note_; }
    QWidget* bubble() const { return bubble_; }
    const std::vector<QWidget*>& chips() const { return chips_; }

    static QString noteText(bool steers);

  private:
    SymbolButton* remove_;
    QWidget* bubble_;
    QLabel* note_;
    std::vector<QWidget*> chips_;
};

// An agent reply at full width, then its action line: the chips of the cues it changed and,
// while hovered, newest or just copied, the copy button and (with a flag action) the flag
// button.
class AgentRow final : public QWidget {
  public:
    struct Actions {
        std::function<void(const agent::CueRecord&)> onSelectCue;
        std::function<void()> onFlag;  // none: no flag button or menu item
    };

    static constexpr auto copiedFor = std::chrono::milliseconds(1500);

    AgentRow(const agent::ConversationEntry& entry, std::vector<agent::CueRecord> cues, bool isLast,
             Actions actions, platform::Clock& clock = platform::Clock::system(),
             views::MessageText::Environment text = {}, QWidget* parent = nullptr);

    const agent::ConversationEntry& entry() const { return entry_; }
    bool isLast() const { return isLast_; }
    bool hovering() const;
    bool copied() const { return copied_; }
    const std::vector<CueChip*>& cueChips() const { return chips_; }
    SymbolButton* copyButton() const { return copy_; }
    SymbolButton* flagButton() const { return flag_; }  // null without a flag action
    QWidget* actionLine() const { return line_; }
    views::MessageText* body() const { return body_; }

    // The raw text on the clipboard and the check mark for 1.5 s after the latest copy.
    void copyReply();
    // The context menu's items ("Copy", and with a flag action "Tell Vuda About This Reply…").
    QMenu* contextMenu(QWidget* parent);

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void refresh();

    agent::ConversationEntry entry_;
    bool isLast_;
    Actions actions_;
    platform::Clock& clock_;
    bool copied_ = false;
    platform::MainTimer copyTask_;
    views::MessageText* body_;
    QWidget* line_;
    std::vector<CueChip*> chips_;
    SymbolButton* copy_;
    SymbolButton* flag_ = nullptr;
    views::Hover* hover_;
};

// An agent question: its text, then one answer button per option, each enabled only while
// the agent is idle, no files are being read and this is the newest dialogue of the log.
class QuestionBlock final : public QWidget {
  public:
    QuestionBlock(const agent::ConversationEntry& entry, session::AgentSession& session,
                  views::MessageText::Environment text = {}, QWidget* parent = nullptr);

    const std::vector<QAbstractButton*>& answers() const { return answers_; }
    // Re-reads the session's state (the session publishes no busy flag of its own).
    void refresh();
    bool answerable() const;

  private:
    std::string entryID_;
    session::AgentSession& session_;
    std::vector<QAbstractButton*> answers_;
    std::vector<model::Subscription> watches_;
};

// A call mark: its text centred, 12 px medium dim grey, 8 px above and below.
class CallMarkLine final : public QLabel {
  public:
    explicit CallMarkLine(const QString& text, QWidget* parent = nullptr);
};

}  // namespace dorediz::conversation
