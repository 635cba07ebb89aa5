#pragma once

// The lower part of the unfolded widget: the conversation tail (the last three user, agent or
// question entries, what the agent is doing, the last error with Retry, and the way into the
// full conversation) and the composer that tells the agent what should be on camera. Return
// sends, Escape hands the keyboard back. Main thread only.

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <vector>

#include "dorediz/Model/AppModel.h"
#include "dorediz/Model/Observable.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Views/ComposerTextView.h"

class QLabel;
class QScrollArea;
class QVariantAnimation;

namespace dorediz::model {
class StageAgent;
}
namespace dorediz::stage {
class SelectedCueView;
}
namespace dorediz::views {
class SendGlyph;
}

namespace dorediz::widget {

class WidgetConversationTail final : public QWidget {
  public:
    static constexpr int scrollHeight = 132;
    static constexpr std::size_t shownEntries = 3;

    WidgetConversationTail(model::AppModel& model, session::AgentSession& agent, QWidget* parent = nullptr);
    ~WidgetConversationTail() override;

    // The last three user, agent or question entries, oldest first. Reads from the end, so a
    // long log costs what its last few dialogue entries do.
    static std::vector<const agent::ConversationEntry*> selection(const std::vector<agent::ConversationEntry>& entries);

    // The chat is running a turn or files are being read.
    bool busy() const;
    // Whether the tail is shown at all: entries, a status or an error.
    bool present() const { return present_; }

    QAbstractButton* openButton() const { return open_; }
    QScrollArea* scroller() const { return scroller_; }
    const std::vector<QWidget*>& rows() const { return rows_; }
    QLabel* statusLabel() const { return statusLabel_; }
    QWidget* errorRow() const { return errorRow_; }
    QAbstractButton* retryButton() const { return retry_; }
    const std::vector<QAbstractButton*>& answerButtons() const { return answers_; }

    void openConversation();
    void retry();
    void refresh();

  private:
    QWidget* rowFor(const agent::ConversationEntry& entry, bool answerable);

    model::AppModel& model_;
    session::AgentSession& agent_;
    bool present_ = false;
    QAbstractButton* open_;
    QScrollArea* scroller_;
    QWidget* column_ = nullptr;
    std::vector<QWidget*> rows_;
    QLabel* statusLabel_ = nullptr;
    QWidget* errorRow_ = nullptr;
    QAbstractButton* retry_ = nullptr;
    std::vector<QAbstractButton*> answers_;
    std::vector<model::Subscription> watching_;
};

class WidgetComposer final : public QWidget {
  public:
    static constexpr const char* placeholder = "What should be on camera?";

    WidgetComposer(session::AgentSession& agent, model::StageAgent& stage, views::ComposerState& state,
                   QWidget* parent = nullptr);
    ~WidgetComposer() override;

    // The draft, trimmed, is not empty. A busy agent does not stop a send: the session queues.
    bool canSend() const;
    // Sends the draft, empties it and keeps the keyboard in the field.
    void send();
    std::function<void()> onEscape;

    views::ComposerTextView* field() const { return field_; }
    QAbstractButton* sendButton() const { return send_; }
    stage::SelectedCueView* selectedCue() const { return selected_; }
    QWidget* box() const { return box_; }
    // The box's outline now: brand while focused, else faint white.
    QColor outline() const;

  private:
    void refresh();

    session::AgentSession& agent_;
    views::ComposerState& state_;
    stage::SelectedCueView* selected_;
    QWidget* box_;
    views::ComposerTextView* field_;
    QAbstractButton* send_;
    views::SendGlyph* glyph_;
    QVariantAnimation* outlineEase_;
    std::vector<model::Subscription> watching_;
};

}  // namespace dorediz::widget
