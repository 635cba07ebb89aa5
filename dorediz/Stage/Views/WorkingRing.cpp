#include "dorediz/Stage/Views/WorkingRing.h"

#include <QEasingCurve>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dorediz/Views/Theme.h"

namespace dorediz::stage {

namespace {

constexpr double baseWidth = 2;
constexpr double glowWidth = 7;
constexpr double tailWidth = 2.5;
constexpr double headWidth = 2.5;
constexpr int arcSteps = 16;

double fraction(platform::Clock::Duration elapsed, platform::Clock::Duration period) {
    const auto n = period.count();
    auto e = elapsed.count() % n;
    if (e < 0) {
        e += n;
    }
    return static_cast<double>(e) / static_cast<double>(n);
}

// The desktop's usual ease-in-ease-out curve.
const QEasingCurve& easeInOut() {
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
        return c;
    }();
    return curve;
}

}  // namespace

WorkingRingLayout WorkingRingLayout::make(double width, double height, double radius) {
    WorkingRingLayout out;
    out.radius = std::max(0.0, std::min({radius, width / 2, height / 2}));
    out.perimeter = 2 * (width + height) - (8 - 2 * std::numbers::pi) * out.radius;
    out.comet = std::min(out.perimeter / 4, 260.0);
    const double L = out.comet;
    out.glow = {L / 2, L / 2};
    for (int i = 0; i < 8; ++i) {
        const double length = L * (8 - i) / 8;
        out.tail[static_cast<std::size_t>(i)] = {length, L - length};
    }
    const double head = std::min(L / 3, 28.0);
    out.head = {head, L - head};
    return out;
}

WorkingRingView::WorkingRingView(platform::Clock& clock, QWidget* parent) : QWidget(parent), clock_(clock) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void WorkingRingView::setRadius(double radius) {
    radius_ = radius;
    relayout();
}

void WorkingRingView::setReduceMotion(bool on) {
    reduceMotion_ = on;
    relayout();
}

void WorkingRingView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void WorkingRingView::relayout() {
    const double w = width() - 2 * margin;
    const double h = height() - 2 * margin;
    if (w <= 0 || h <= 0) {
        // Nothing to draw round; the start time stays for when it grows again.
        laidOut_.reset();
        layout_.reset();
        outline_.clear();
        along_.clear();
        frameTimer_.cancel();
        return;
    }
    const LaidOut now{w, h, radius_, reduceMotion_};
    if (laidOut_ == now) {
        return;
    }
    laidOut_ = now;
    ++layouts_;
    layout_ = WorkingRingLayout::make(w, h, radius_);
    if (!began_) {
        began_ = clock_.uptime();
    }

    // Clockwise from the end of the top-left corner, so lengths run along the top edge first.
    const double r = layout_->radius;
    const double x0 = margin, y0 = margin, x1 = margin + w, y1 = margin + h;
    outline_.clear();
    const auto arc = [&](double cx, double cy, double from) {
        for (int i = 1; i <= arcSteps; ++i) {
            const double a = from + (std::numbers::pi / 2) * i / arcSteps;
            outline_.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
        }
    };
    outline_.emplace_back(x0 + r, y0);
    outline_.emplace_back(x1 - r, y0);
    arc(x1 - r, y0 + r, -std::numbers::pi / 2);
    outline_.emplace_back(x1, y1 - r);
    arc(x1 - r, y1 - r, 0);
    outline_.emplace_back(x0 + r, y1);
    arc(x0 + r, y1 - r, std::numbers::pi / 2);
    outline_.emplace_back(x0, y0 + r);
    arc(x0 + r, y0 + r, std::numbers::pi);
    base_ = QImage();
    along_.assign(outline_.size(), 0);
    for (std::size_t i = 1; i < outline_.size(); ++i) {
        const QPointF d = outline_[i] - outline_[i - 1];
        along_[i] = along_[i - 1] + std::hypot(d.x(), d.y());
    }
    scheduleFrame();
    update();
}

WorkingRingView::Frame WorkingRingView::frame() const {
    Frame out;
    if (!layout_ || !began_) {
        return out;
    }
    const platform::Clock::Duration elapsed = clock_.uptime() - *began_;
    if (reduceMotion_) {
        // 0.45 → 1 over one breath, then back.
        double u = 2 * fraction(elapsed, 2 * breath);
        if (u > 1) {
            u = 2 - u;
        }
        out.baseOpacity = 0.45 + 0.55 * easeInOut().valueForProgress(u);
        return out;
    }
    out.comet = true;
    const double P = layout_->perimeter;
    const double travelled = fraction(elapsed, circuit) * P;
    const auto add = [&](const WorkingRingLayout::Piece& piece) {
        out.pieces.push_back({std::fmod(piece.offset + travelled, P), piece.length});
    };
    add(layout_->glow);
    for (const WorkingRingLayout::Piece& piece : layout_->tail) {
        add(piece);
    }
    add(layout_->head);
    return out;
}

void WorkingRingView::stretch(double from, double to, std::vector<QPointF>& out) const {
    const double P = layout_->perimeter;
    const double scale = P > 0 ? along_.back() / P : 0;
    const double a = from * scale;
    const double b = to * scale;
    const auto pointAt = [&](double s) {
        const auto it = std::upper_bound(along_.begin(), along_.end(), s);
        const std::size_t i = std::clamp<std::size_t>(static_cast<std::size_t>(it - along_.begin()), 1,
                                                       along_.size() - 1);
        const double span = along_[i] - along_[i - 1];
        const double t = span > 0 ? (s - along_[i - 1]) / span : 0;
        return outline_[i - 1] + (outline_[i] - outline_[i - 1]) * std::clamp(t, 0.0, 1.0);
    };
    out.push_back(pointAt(a));
    for (std::size_t i = 0; i < along_.size(); ++i) {
        if (along_[i] > a && along_[i] < b) {
            out.push_back(outline_[i]);
        }
    }
    out.push_back(pointAt(b));
}

void WorkingRingView::paintEvent(QPaintEvent*) {
    if (!layout_ || outline_.size() < 2) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    const Frame f = frame();
    QPen pen(views::Theme::brand(), baseWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // The base never changes within a layout: drawn once, then blitted at its opacity.
    const qreal dpr = painter.device()->devicePixelRatioF();
    if (base_.isNull() || base_.devicePixelRatio() != dpr || base_.size() != size() * dpr) {
        base_ = QImage(size() * dpr, QImage::Format_ARGB32_Premultiplied);
        base_.setDevicePixelRatio(dpr);
        base_.fill(Qt::transparent);
        QPainter draw(&base_);
        draw.setRenderHint(QPainter::Antialiasing);
        draw.setPen(pen);
        draw.setBrush(Qt::NoBrush);
        draw.drawPolygon(outline_.data(), static_cast<int>(outline_.size()));
    }
    painter.setOpacity(f.baseOpacity);
    painter.drawImage(QPointF(0, 0), base_);
    if (!f.comet) {
        return;
    }
    const double P = layout_->perimeter;
    std::vector<QPointF> line;
    const auto draw = [&](const Stretch& s, const QColor& colour, double width, double opacity) {
        pen.setColor(colour);
        pen.setWidthF(width);
        painter.setPen(pen);
        painter.setOpacity(opacity);
        const double end = s.from + s.length;
        line.clear();
        stretch(s.from, std::min(end, P), line);
        painter.drawPolyline(line.data(), static_cast<int>(line.size()));
        if (end > P) {  // the dash runs past the outline's start
            line.clear();
            stretch(0, end - P, line);
            painter.drawPolyline(line.data(), static_cast<int>(line.size()));
        }
    };
    draw(f.pieces[0], views::Theme::brand(), glowWidth, 0.2);
    // The 8 tail dashes all end at the front, so the eighth of the comet behind the j-th
    // boundary lies under j + 1 of them: one stroke each at the opacity those layers add up
    // to draws the same for an eighth of the length.
    // Flat ends, or the round caps would bead where the eighths meet.
    const double eighth = layout_->comet / 8;
    pen.setCapStyle(Qt::FlatCap);
    for (std::size_t j = 0; j < 8; ++j) {
        const Stretch piece{std::fmod(f.pieces[1].from + eighth * static_cast<double>(j), P), eighth};
        draw(piece, views::Theme::brand(), tailWidth, 1 - std::pow(0.8, static_cast<double>(j + 1)));
    }
    pen.setCapStyle(Qt::RoundCap);
    draw(f.pieces[9], Qt::white, headWidth, 0.95);
}

void WorkingRingView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    scheduleFrame();
}

void WorkingRingView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    frameTimer_.cancel();
}

void WorkingRingView::scheduleFrame() {
    if (!layout_ || !isVisible() || frameTimer_.isPending()) {
        return;
    }
    const QScreen* s = screen();
    const double hz = s && s->refreshRate() >= 1 ? s->refreshRate() : 60.0;
    const auto interval = std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(1 / hz));
    frameTimer_ = platform::MainTimer::after(
        interval,
        [this] {
            update();
            scheduleFrame();
        },
        clock_);
}

}  // namespace dorediz::stage
