#pragma once

// The folded widget's pill: the status dot, "dorediz", the recording dot while the call is
// recorded and the attention label, on a capsule with the brand border; a click unfolds the
// widget. The view has room around the capsule for its shadow and the pulse's rings.

#include <QAbstractButton>

#include <optional>
#include <vector>

#include "dorediz/Model/Observable.h"
#include "dorediz/Model/Services.h"
#include "dorediz/Views/Hover.h"
#include "dorediz/Widget/BubbleShadow.h"
#include "platform/system/Clock.h"

namespace dorediz::widget {

class PillPulse;

class WidgetPill final : public QAbstractButton {
    Q_OBJECT
  public:
    static constexpr int height = 42;
    static constexpr int padding = 16;
    static constexpr int spacing = 8;
    static constexpr int dot = 8;
    // Room around the capsule: the pulse grows 14 px past it, the shadow 10 (and 4 down).
    static constexpr int margin = 16;
    static constexpr const char* accessibleHint = "Opens the call controls";

    WidgetPill(platform::Clock& clock, model::CallRecorder& recorder, QWidget* parent = nullptr);
    ~WidgetPill() override;

    void setLit(bool lit);
    void setAttention(std::optional<QString> attention);
    void setPulseAt(std::optional<platform::Clock::WallTime> pulseAt);
    void setHelp(const QString& help);

    bool lit() const { return lit_; }
    const std::optional<QString>& attention() const { return attention_; }
    bool recording() const;
    bool hovering() const { return hover_->hovering(); }
    // The accessible value: the attention label, else the help.
    QString accessibleValue() const;
    // The capsule in the view, and the pill's middle line below the view's top.
    QRectF capsule() const;
    int pillMiddle() const { return margin + height / 2; }
    // What the pill paints now, for the tests.
    QColor fill() const;
    QColor dotColour() const;
    double borderWidth() const;
    PillPulse* pulse() const { return pulse_; }
    // The recording dot's own accessible element ("Recording"), shown while recording.
    QWidget* recordingDot() const { return recordingDot_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

  private:
    void refresh();
    int contentWidth() const;

    model::CallRecorder& recorder_;
    bool lit_ = false;
    std::optional<QString> attention_;
    QString help_;
    views::Hover* hover_;
    BubbleShadow shadow_;
    PillPulse* pulse_;
    QWidget* recordingDot_;
    std::vector<model::Subscription> watching_;
};

}  // namespace dorediz::widget
