#pragma once

#include <QAbstractListModel>
#include <QLabel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DoredizAgent/Protocol/ConversationEntry.h"
#include "dorediz/Model/Observable.h"
#include "platform/system/Clock.h"

namespace dorediz::session {
class AgentSession;
}

namespace dorediz::changes {

// One row of the change list as it is drawn.
struct ChangeRow {
    agent::ConversationEntry entry;
    QString actor;     // "You", "Live", "App", "Synced", "Agent"
    bool live = false;  // the actor in the brand colour
    QString timeLine;  // "Undone · " and when
    bool canUndo = false;
};

// What the list shows: every change, newest first.
struct ChangeListState {
    std::vector<ChangeRow> rows;

    using DateLabel = std::function<std::string(platform::Clock::WallTime date, platform::Clock::WallTime now)>;
    static ChangeListState of(const std::vector<agent::ConversationEntry>& entries,
                              const std::set<std::string>& availableSnapshots, platform::Clock::WallTime now,
                              const DateLabel& label);
};

// The rows for the list view; each row paints through ChangeRowDelegate, so thousands of
// changes cost no widgets. Row heights are measured once per state.
class ChangeListModel final : public QAbstractListModel {
  public:
    using QAbstractListModel::QAbstractListModel;
    void setState(ChangeListState state);
    const ChangeListState& state() const { return state_; }
    const ChangeRow* row(int index) const;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // The rows' height, counted no further than `limit`.
    int heightUpTo(int limit) const;
    void setHovered(std::optional<std::string> id);
    const std::optional<std::string>& hovered() const { return hovered_; }

  private:
    ChangeListState state_;
    // Measured when first asked for (0: not yet), so a long list costs only what is laid out.
    mutable std::vector<int> heights_;
    int rowHeight(std::size_t index) const;
    std::optional<std::string> hovered_;
};

class ChangeRowDelegate final : public QStyledItemDelegate {
  public:
    ChangeRowDelegate(const ChangeListModel& model, QObject* parent) : QStyledItemDelegate(parent), model_(model) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // A row's height and its "Undo" button's place in a row drawn in `rect`.
    static int height(const ChangeRow& row);
    static QRect undoRect(const ChangeRow& row, const QRect& rect);

  private:
    const ChangeListModel& model_;
};

// Every change to the user's cues, newest first, with who made it, when, and an undo while
// the change can still be undone. 340 px wide on the bar colour; the list is at most 360 high.
class ChangeListView final : public QWidget {
  public:
    static constexpr int fixedWidth = 340;
    static constexpr int maxListHeight = 360;

    ChangeListView(session::AgentSession& agent, platform::Clock& clock, QWidget* parent = nullptr);
    ~ChangeListView() override;

    const ChangeListState& state() const { return model_.state(); }
    const std::optional<std::string>& hoveredID() const { return model_.hovered(); }
    QListView* list() const { return list_; }
    QLabel* emptyText() const { return empty_; }
    // A click at `point` in the list's viewport: "Undo" undoes, elsewhere selects the cue.
    void click(const QPoint& point);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void rebuild();

    session::AgentSession& agent_;
    platform::Clock& clock_;
    ChangeListModel model_;
    QLabel* header_;
    QListView* list_;
    QLabel* empty_;
    std::vector<model::Subscription> watching_;
};

}  // namespace dorediz::changes
