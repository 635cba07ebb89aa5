#pragma once

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DoredizAgent/Protocol/ConversationEntry.h"
#include "dorediz/Model/Observable.h"

namespace dorediz::session {
class AgentSession;
}

namespace dorediz::changes {

// What the notice bar shows; nothing without a notice.
struct ChangeNoticeState {
    std::optional<agent::ConversationEntry> notice;
    bool canUndo = false;

    static ChangeNoticeState of(const std::optional<agent::ConversationEntry>& notice,
                                const std::set<std::string>& availableSnapshots);
};

// How a bar comes and goes: always a fade, and a slide from the bottom edge unless reduce
// motion is on.
struct NoticeTransition {
    static constexpr int durationMs = 220;
    static constexpr int slide = 12;
    int offset = 0;  // pixels below the resting place at the start (and end, when leaving)

    static NoticeTransition forMotion(bool reduceMotion) { return {reduceMotion ? 0 : slide}; }
};

// The one-line bar of one notice: the agent dot, the text, "Undo" while undoable, and the
// dismiss button. It holds the notice under its own owner while the pointer is on it or one
// of its buttons has keyboard focus, and lets go when it leaves the screen.
class ChangeNoticeBar final : public QWidget {
  public:
    enum class Action { undo, dismiss };
    static constexpr int height = 34;
    // Room around the capsule for its shadow.
    static constexpr int shadowMargin = 10;
    static constexpr int shadowOffset = 4;

    ChangeNoticeBar(session::AgentSession& agent, agent::ConversationEntry notice, bool canUndo,
                    QWidget* parent = nullptr);
    ~ChangeNoticeBar() override;

    const std::string& owner() const { return owner_; }
    const std::string& noticeID() const { return notice_.id; }
    bool hovering() const { return hovering_; }
    std::optional<Action> focused() const { return focused_; }
    QPushButton* undoButton() const { return undo_; }
    QPushButton* dismissButton() const { return dismiss_; }
    QLabel* text() const { return text_; }
    // The capsule's place inside the bar.
    QRect capsule() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void hold(bool on);

    session::AgentSession& agent_;
    agent::ConversationEntry notice_;
    std::string owner_;
    bool hovering_ = false;
    std::optional<Action> focused_;
    bool holding_ = false;
    QLabel* text_;
    QPushButton* undo_ = nullptr;
    QPushButton* dismiss_;
};

// The session's change notice, placed in the main window and in the floating widget. A new
// bar for each notice id, so hover and focus start afresh.
class ChangeNoticeView final : public QWidget {
  public:
    explicit ChangeNoticeView(session::AgentSession& agent, QWidget* parent = nullptr);
    ~ChangeNoticeView() override;

    const ChangeNoticeState& state() const { return state_; }
    ChangeNoticeBar* bar() const { return bar_; }
    // The running transition of the shown bar, none once it has settled.
    const QVariantAnimation* transition() const;
    // The shown bar's offset from its resting place now.
    int offset() const;
    QSize sizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void apply(ChangeNoticeState state);
    void place(QWidget* bar, double progress, int from);
    void leave(ChangeNoticeBar* bar);
    // Fades (and slides, by the transition's offset) the bar in or out.
    QVariantAnimation* animate(ChangeNoticeBar* bar, bool in);

    session::AgentSession& agent_;
    ChangeNoticeState state_;
    QPointer<ChangeNoticeBar> bar_;
    QPointer<QVariantAnimation> appear_;
    NoticeTransition transition_;
    std::vector<model::Subscription> watching_;
};

}  // namespace dorediz::changes
