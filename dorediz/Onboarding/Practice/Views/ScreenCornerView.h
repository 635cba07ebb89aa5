#pragma once

// A 1 × 1 marker that reports where its top-right corner lies on screen, in panel points
// (origin at the primary screen's bottom left, y up). It reports when its window moves, is
// resized or changes screen, on every layout pass, and once each time it enters a window;
// an equal corner is not reported twice, a hidden window reports nothing, and each report
// reaches `onChange` on the next turn of the event loop. It takes no mouse events.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "dorediz/Model/WidgetPanelControl.h"

class QWindow;

namespace dorediz::practice {

class ScreenCornerView final : public QWidget {
  public:
    using OnChange = std::function<void(model::PanelCorner)>;

    explicit ScreenCornerView(QWidget* parent = nullptr);
    ~ScreenCornerView() override;

    void setOnChange(OnChange onChange) { onChange_ = std::move(onChange); }
    const std::optional<model::PanelCorner>& last() const { return last_; }
    // Takes the corner now and schedules its report when it changed.
    void report();

  protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Follows the current top-level window (the platform's "moved to a window").
    void attach();
    void detach();
    void scheduleReport();

    OnChange onChange_;
    std::optional<model::PanelCorner> last_;
    QPointer<QWidget> window_;
    QPointer<QWindow> handle_;
    std::vector<QMetaObject::Connection> observers_;
};

}  // namespace dorediz::practice
