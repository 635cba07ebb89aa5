#pragma once

#include <QWidget>

#include <functional>

#include "dorediz/Surfaces/PanelGeometry.h"

namespace dorediz::surfaces {

// The hosting view of a floating panel: the content at its ideal size, `margin` in from every
// edge, tinted with the brand colour. Each change of the content's ideal size is reported as
// the full size (margin included) through WidgetSizeKey's rule.
class PanelHost : public QWidget {
  public:
    PanelHost(QWidget* content, std::function<void(PanelSize)> report, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }
    // The last full size reported (zero before the content had a size).
    PanelSize reported() const { return reported_; }
    // Lays the content out again and reports its size.
    void relayout();

  protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Without a compositing manager X11 shows the transparent margin as black: the window is
    // then cut to the content's rounded shape.
    void shapeWindow();

    QWidget* content_;
    std::function<void(PanelSize)> report_;
    PanelSize reported_;
};

}  // namespace dorediz::surfaces
