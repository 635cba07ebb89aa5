#pragma once

#include <QWidget>

#include <vector>

class QScrollArea;

namespace dorediz::views {

// A tour step's page: the content scrolls (its bar shown), a divider, then the footer's
// controls in a column on the window colour, which stay in place while the content scrolls.
class StepPanel final : public QWidget {
  public:
    // The panel takes `content` and the footer's widgets.
    StepPanel(QWidget* content, const std::vector<QWidget*>& footer, QWidget* parent = nullptr);

    QScrollArea* scroller() const { return scroller_; }
    QWidget* footer() const { return footer_; }
    QWidget* divider() const { return divider_; }

  private:
    QScrollArea* scroller_;
    QWidget* divider_;
    QWidget* footer_;
};

}  // namespace dorediz::views
