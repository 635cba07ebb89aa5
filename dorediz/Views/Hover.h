#pragma once

#include <QObject>

#include <functional>

class QWidget;

namespace dorediz::views {

// A view's own "pointer is over me" flag, following its enter and leave events. One per view,
// never shared; `onChange` runs after each change.
class Hover final : public QObject {
  public:
    Hover(QWidget* view, std::function<void(bool)> onChange = {});
    bool hovering() const { return hovering_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool hovering_ = false;
    std::function<void(bool)> onChange_;
};

}  // namespace dorediz::views
