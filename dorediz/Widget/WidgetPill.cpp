#include "dorediz/Widget/WidgetPill.h"

#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include "dorediz/Settings/RecordingSign.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Theme.h"
#include "dorediz/Widget/BubbleShadow.h"
#include "dorediz/Widget/PillPulse.h"

namespace dorediz::widget {

using views::Theme;
using Shade = views::Theme::Shade;

namespace {

const QString name = QStringLiteral("dorediz");
constexpr int ruleHeight = 16;

QFont nameFont() {
    return views::Fonts::system(15, QFont::DemiBold);
}
QFont attentionFont() {
    return views::Fonts::system(12, QFont::Medium);
}
bool contrast() {
    return views::Accessibility::shared().increaseContrast();
}

// The pill as screen readers see it: a button named "dorediz" whose value is the attention
// label or the help, with the hint as its description.
class PillAccessible final : public QAccessibleWidget {
  public:
    explicit PillAccessible(WidgetPill* pill) : QAccessibleWidget(pill, QAccessible::Button) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            return static_cast<const WidgetPill*>(widget())->accessibleValue();
        }
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* pillAccessible(const QString&, QObject* object) {
    if (auto* pill = qobject_cast<WidgetPill*>(object)) {
        return new PillAccessible(pill);
    }
    return nullptr;
}

}  // namespace

WidgetPill::WidgetPill(platform::Clock& clock, model::CallRecorder& recorder, QWidget* parent)
    : QAbstractButton(parent), recorder_(recorder), hover_(new views::Hover(this, [this](bool) { update(); })),
      pulse_(new PillPulse(clock, this)), recordingDot_(new QWidget(this)) {
    recordingDot_->setAttribute(Qt::WA_TransparentForMouseEvents);
    recordingDot_->setAccessibleName(QStringLiteral("Recording"));
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::PointingHandCursor);
    static const bool installed = [] {
        QAccessible::installFactory(pillAccessible);
        return true;
    }();
    (void)installed;
    setAccessibleName(name);
    setAccessibleDescription(accessibleHint);
    views::repaintOnAccessibilityChange(this);
    watching_.push_back(recorder_.isRecording.subscribe([this](bool) { refresh(); }));
    refresh();
}

WidgetPill::~WidgetPill() {
    watching_.clear();
}

void WidgetPill::setLit(bool lit) {
    if (lit != lit_) {
        lit_ = lit;
        update();
    }
}

void WidgetPill::setAttention(std::optional<QString> attention) {
    if (attention != attention_) {
        attention_ = std::move(attention);
        refresh();
    }
}

void WidgetPill::setPulseAt(std::optional<platform::Clock::WallTime> pulseAt) {
    pulse_->setStartedAt(pulseAt);
}

void WidgetPill::setHelp(const QString& help) {
    if (help != help_) {
        help_ = help;
        refresh();
    }
}

bool WidgetPill::recording() const {
    return recorder_.isRecording();
}

QString WidgetPill::accessibleValue() const {
    return attention_.value_or(help_);
}

void WidgetPill::refresh() {
    setToolTip(help_);
    recordingDot_->setVisible(recording());
    const qreal dotX = capsule().left() + padding + dot + spacing + QFontMetricsF(nameFont()).horizontalAdvance(name) +
                       spacing;
    recordingDot_->setGeometry(static_cast<int>(dotX), pillMiddle() - dot / 2, dot, dot);
    updateGeometry();
    if (size() != sizeHint()) {
        resize(sizeHint());
    }
    update();
}

int WidgetPill::contentWidth() const {
    qreal w = dot + spacing + QFontMetricsF(nameFont()).horizontalAdvance(name);
    if (recording()) {
        w += spacing + dot;
    }
    if (attention_) {
        w += spacing + 1 + spacing + QFontMetricsF(attentionFont()).horizontalAdvance(*attention_);
    }
    return static_cast<int>(std::ceil(w));
}

QSize WidgetPill::sizeHint() const {
    return {contentWidth() + 2 * padding + 2 * margin, height + 2 * margin};
}

QRectF WidgetPill::capsule() const {
    return QRectF(margin, margin, contentWidth() + 2 * padding, height);
}

QColor WidgetPill::fill() const {
    return hovering() ? Theme::bar() : Theme::well();
}

QColor WidgetPill::dotColour() const {
    if (lit_) {
        return Theme::brand();
    }
    return contrast() ? Theme::ink() : Theme::shade(Shade::dimGrey, false);
}

double WidgetPill::borderWidth() const {
    return contrast() ? 2 : 1.5;
}

bool WidgetPill::hitButton(const QPoint& pos) const {
    const QRectF c = capsule();
    return views::continuousRoundedRect(c, c.height() / 2).contains(QPointF(pos));
}

void WidgetPill::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    pulse_->setGeometry(rect());
    pulse_->setPill(capsule());
}

void WidgetPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF c = capsule();
    const QPainterPath shape = views::continuousRoundedRect(c, c.height() / 2);
    shadow_.paint(painter, shape);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill());
    painter.drawPath(shape);
    // The border lies inside the capsule.
    const double border = borderWidth();
    const QRectF inner = c.adjusted(border / 2, border / 2, -border / 2, -border / 2);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Theme::brand(), border));
    painter.drawPath(views::continuousRoundedRect(inner, inner.height() / 2));

    const qreal middle = c.center().y();
    qreal x = c.left() + padding;
    painter.setPen(Qt::NoPen);
    painter.setBrush(dotColour());
    painter.drawEllipse(QRectF(x, middle - dot / 2.0, dot, dot));
    x += dot + spacing;

    painter.setFont(nameFont());
    painter.setPen(Theme::ink());
    const qreal nameWidth = QFontMetricsF(nameFont()).horizontalAdvance(name);
    painter.drawText(QRectF(x, c.top(), nameWidth + 1, c.height()), Qt::AlignVCenter | Qt::AlignLeft, name);
    x += nameWidth + spacing;

    if (recording()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(settings::RecordingSign::red());
        painter.drawEllipse(QRectF(x, middle - dot / 2.0, dot, dot));
        x += dot + spacing;
    }
    if (attention_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::shade(Shade::dividerWhite));
        painter.drawRect(QRectF(x, middle - ruleHeight / 2.0, 1, ruleHeight));
        x += 1 + spacing;
        painter.setFont(attentionFont());
        painter.setPen(contrast() ? Theme::ink() : Theme::shade(Shade::softGrey, false));
        painter.drawText(QRectF(x, c.top(), c.right() - x, c.height()), Qt::AlignVCenter | Qt::AlignLeft,
                         *attention_);
    }
}

}  // namespace dorediz::widget
