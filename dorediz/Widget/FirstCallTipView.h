#pragma once

// The first-call tip beside the pill: "Your cues and slides, during the call." and, for
// Zoom, Teams or Meet, how to keep cues readable there. The whole bubble is one button
// that dismisses it.

#include <QAbstractButton>

#include <functional>
#include <optional>

#include "dorediz/Model/Services.h"
#include "dorediz/Views/Hover.h"
#include "dorediz/Widget/BubbleShadow.h"

namespace dorediz::widget {

class FirstCallTipView final : public QAbstractButton {
  public:
    static constexpr int width = 260;
    static constexpr int minimumHeight = 42;
    static constexpr int nubMiddle = 21;
    static constexpr const char* title = "Your cues and slides, during the call.";
    static constexpr const char* accessibleHint = "Dismisses the tip";

    FirstCallTipView(model::FirstCallTip tip, std::function<void()> dismiss, QWidget* parent = nullptr);

    // The note under the title for the tip's call application, none for another or none.
    static std::optional<QString> note(const model::FirstCallTip& tip);

    const model::FirstCallTip& tip() const { return tip_; }
    bool hovering() const { return hover_->hovering(); }
    QColor fill() const;
    QRectF bubbleRect() const;
    int pillMiddle() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

  private:
    int textHeight() const;

    model::FirstCallTip tip_;
    views::Hover* hover_;
    BubbleShadow shadow_;
};

}  // namespace dorediz::widget
