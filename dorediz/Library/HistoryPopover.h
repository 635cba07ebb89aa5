#pragma once

#include <QWidget>

#include <functional>

namespace dorediz::session {
class AgentSession;
}
namespace dorediz::changes {
class ChangeListView;
}

namespace dorediz::library {

// The change history beside the button that opened it: a popup holding the session's change
// list, its arrow on the leading side pointing back at the button. A click outside or Escape
// closes it; `onClose` then runs once.
class HistoryPopover final : public QWidget {
  public:
    static constexpr int arrow = 10;

    HistoryPopover(session::AgentSession& agent, QWidget* anchor, std::function<void()> onClose);
    ~HistoryPopover() override;

    changes::ChangeListView* list() const { return list_; }
    // Sits beside `anchor`'s trailing edge, its arrow at the anchor's middle, on its screen.
    void place();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    QWidget* anchor_;
    changes::ChangeListView* list_;
    std::function<void()> onClose_;
    int arrowY_ = 0;
};

}  // namespace dorediz::library
