#pragma once

#include <QAbstractButton>
#include <QColor>

#include <functional>

namespace dorediz::views {

// The switch-style toggle, at the small control size (26 × 15) or the regular one (32 × 18).
// It shows the value its owner gives and keeps none of its own: a click (or Space) asks
// `onFlip` for the other value, and the owner decides. A focused switch wears a ring.
class SwitchToggle : public QAbstractButton {
    Q_OBJECT
  public:
    explicit SwitchToggle(QWidget* parent = nullptr);

    bool value() const { return value_; }
    void setValue(bool on);
    // What assistive technology reads as the switch's value ("Listening", "Mic only" …).
    const QString& accessibleValue() const { return accessibleValue_; }
    void setAccessibleValue(const QString& value) { accessibleValue_ = value; }
    // Called with the value a click asks for.
    std::function<void(bool requested)> onFlip;
    // The track's outline while off (the divider shade unless set).
    void setOutline(const QColor& colour);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override {}

  private:
    bool value_ = false;
    QString accessibleValue_;
    QColor outline_;
};

}  // namespace dorediz::views
