#pragma once

#include <QAbstractButton>

#include "dorediz/Model/Services.h"

namespace dorediz::onboarding {

// One selectable call application of the step's grid: its icon, its name and, when picked, the
// brand checkmark, on a rounded tile that rises while hovered or picked.
class CallAppTile final : public QAbstractButton {
    Q_OBJECT
  public:
    static constexpr int iconSize = 28;

    CallAppTile(model::CallApp app, QWidget* parent = nullptr);

    model::CallApp app() const { return app_; }
    bool picked() const { return picked_; }
    void setPicked(bool picked);
    bool hovering() const { return hovering_; }
    // "Selected" while picked, else empty.
    QString accessibleValue() const { return picked_ ? QStringLiteral("Selected") : QString(); }
    // The tile's fill and outline now.
    QColor fill() const;
    QColor outline() const;
    double outlineWidth() const { return picked_ ? 1.5 : 1; }
    // The name's point size after shrinking to fit (at most to 90 %).
    double nameSize() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    QRectF nameRect() const;

    model::CallApp app_;
    bool picked_ = false;
    bool hovering_ = false;
    QIcon installed_;
};

}  // namespace dorediz::onboarding
