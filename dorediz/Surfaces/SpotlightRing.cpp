#include "dorediz/Surfaces/SpotlightRing.h"

#include <QPainter>
#include <QPainterPathStroker>

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Motion.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::surfaces {
namespace {

constexpr double ringRadius = 10;
constexpr double badgeSize = 20;
constexpr int pulseMs = 800;

bool isStep(const model::GuideRing& ring) {
    return ring.kind == model::GuideRing::Kind::step;
}

}  // namespace

SpotlightRing::SpotlightRing(model::GuideRing ring, bool solidGlow, QWidget* parent)
    : QWidget(parent), ring_(ring), solidGlow_(solidGlow) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (isStep(ring_)) {
        // In and out again, forever: one loop is a breath in (0.8 s) and a breath out.
        animation_ = new QVariantAnimation(this);
        animation_->setDuration(2 * pulseMs);
        animation_->setStartValue(0.0);
        animation_->setKeyValueAt(0.5, 1.0);
        animation_->setEndValue(0.0);
        animation_->setLoopCount(-1);
        connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            pulse_ = views::Motion::easeInOut().valueForProgress(v.toDouble());
            update();
        });
    }
}

QRectF SpotlightRing::ringRect() const {
    const double inset = pad - 8;
    return QRectF(rect()).adjusted(inset, inset, -inset, -inset);
}

std::optional<QString> SpotlightRing::badgeText() const {
    if (!isStep(ring_)) {
        return std::nullopt;
    }
    return QString::number(ring_.number + 1);
}

QRectF SpotlightRing::badgeRect() const {
    const double inset = pad - 18;
    return QRectF(inset, inset, badgeSize, badgeSize);
}

bool SpotlightRing::pulsing() const {
    return animation_ && animation_->state() == QAbstractAnimation::Running;
}

void SpotlightRing::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (animation_ && animation_->state() != QAbstractAnimation::Running &&
        !views::Accessibility::shared().reduceMotion()) {
        views::Motion::run(animation_);
    }
}

QRegion SpotlightRing::paintedRegion() const {
    // The ring at its largest (scaled, with the glow band) and the badge.
    const QRectF ring = ringRect();
    const QPointF centre = ring.center();
    QRectF largest(centre.x() - ring.width() * 0.52, centre.y() - ring.height() * 0.52,
                   ring.width() * 1.04, ring.height() * 1.04);
    QPainterPathStroker stroker;
    stroker.setWidth(isStep(ring_) ? 3 + 2 * 4 : 2);
    const QPainterPath band = stroker.createStroke(views::continuousRoundedRect(
        isStep(ring_) ? largest : ring, ringRadius));
    QRegion region(band.toFillPolygon().toPolygon(), Qt::WindingFill);
    if (badgeText()) {
        region += QRegion(badgeRect().toAlignedRect(), QRegion::Ellipse);
    }
    return region;
}

void SpotlightRing::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor brand = views::Theme::brand();
    QRectF ring = ringRect();
    if (isStep(ring_)) {
        const double scale = 1 + 0.04 * pulse_;
        const QPointF centre = ring.center();
        ring = QRectF(centre.x() - ring.width() * scale / 2, centre.y() - ring.height() * scale / 2,
                      ring.width() * scale, ring.height() * scale);
        const QPainterPath path = views::continuousRoundedRect(ring, ringRadius);
        const double glow = 4 + 6 * pulse_;
        if (solidGlow_) {
            QColor band = brand;
            band.setAlphaF(0.8f);
            p.strokePath(path, QPen(band, 3 + 2 * 4));
        } else {
            // A soft shadow: widening strokes of fading brand.
            for (int i = int(glow); i > 0; --i) {
                QColor shade = brand;
                shade.setAlphaF(float(0.8 / glow * 0.35));
                p.strokePath(path, QPen(shade, 3 + 2 * i));
            }
        }
        p.strokePath(path, QPen(brand, 3));
        const QRectF badge = badgeRect();
        p.setPen(Qt::NoPen);
        p.setBrush(brand);
        p.drawEllipse(badge);
        QFont font = views::Fonts::system(12, QFont::Bold);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(badge, Qt::AlignCenter, *badgeText());
    } else {
        QColor stroke = brand;
        stroke.setAlphaF(0.9f);
        QPen pen(stroke, 2);
        pen.setDashPattern({5.0 / 2, 4.0 / 2});  // in pen widths
        pen.setMiterLimit(10);
        p.strokePath(views::continuousRoundedRect(ring, ringRadius), pen);
    }
}

}  // namespace dorediz::surfaces
