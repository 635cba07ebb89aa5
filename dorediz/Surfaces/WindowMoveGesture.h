#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>

#include <vector>

namespace dorediz::surfaces {

class FloatingPanelController;

// Drags a floating panel by its content: a left-button drag that does not start inside one of
// the no-move areas (content coordinates) moves the panel with the pointer; when it ends the
// panel is clamped onto a screen and its corner remembered. Presses on child widgets that take
// them (buttons, fields) never start a drag. Lives as long as the content.
class WindowMoveGesture : public QObject {
  public:
    WindowMoveGesture(QWidget* content, FloatingPanelController& controller,
                      std::vector<QRect> noMoveAreas = {});

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QPointer<FloatingPanelController> controller_;
    std::vector<QRect> noMoveAreas_;
    bool dragging_ = false;
};

}  // namespace dorediz::surfaces
