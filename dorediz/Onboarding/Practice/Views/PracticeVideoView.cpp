#include "dorediz/Onboarding/Practice/Views/PracticeVideoView.h"

#include <QPainter>

#include <algorithm>

namespace dorediz::practice {

namespace {

// About one display frame while a fade runs.
constexpr platform::Clock::Duration fadeStep = std::chrono::milliseconds(16);

}  // namespace

PracticeVideoView::PracticeVideoView(PracticePlayer& player, QWidget* parent, platform::Clock& clock)
    : QWidget(parent), player_(player), clock_(clock) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Set at once when made: no fade for the state the view starts in.
    fadeFrom_ = fadeTo_ = player_.speaking() ? 1.0 : 0.0;
    fadeStart_ = clock_.uptime() - fadeTime;
    connect(&player_.idleSink(), &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
        idle_.frame = frame;
        idle_.converted = false;
        update();
    });
    connect(&player_.speechSink(), &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
        // An empty frame at a stop keeps the last picture: a finished clip stays on its frame.
        if (!frame.isValid()) {
            return;
        }
        speech_.frame = frame;
        speech_.converted = false;
        update();
        Q_EMIT speechFrameArrived();
    });
    speakingWatch_ = player_.speaking.subscribe([this](const bool& speaking) { speakingChanged(speaking); });
}

double PracticeVideoView::speechOpacity() const {
    const double share = std::clamp(std::chrono::duration<double>(clock_.uptime() - fadeStart_) /
                                        std::chrono::duration<double>(fadeTime),
                                    0.0, 1.0);
    return fadeFrom_ + (fadeTo_ - fadeFrom_) * share;
}

void PracticeVideoView::speakingChanged(bool speaking) {
    const double target = speaking ? 1.0 : 0.0;
    if (target == fadeTo_) {
        return;
    }
    fadeFrom_ = speechOpacity();
    fadeTo_ = target;
    fadeStart_ = clock_.uptime();
    scheduleFadeFrame();
    update();
}

void PracticeVideoView::scheduleFadeFrame() {
    fadeTimer_ = platform::MainTimer::after(
        fadeStep,
        [this] {
            update();
            if (clock_.uptime() - fadeStart_ < fadeTime) {
                scheduleFadeFrame();
            }
        },
        clock_);
}

void PracticeVideoView::paintLayer(QPainter& painter, Layer& layer, const QRect& bounds) {
    if (!layer.frame.isValid()) {
        return;
    }
    if (!layer.converted) {
        layer.image = layer.frame.toImage();
        layer.converted = true;
    }
    if (layer.image.isNull()) {
        return;
    }
    const QSize filled = layer.image.size().scaled(bounds.size(), Qt::KeepAspectRatioByExpanding);
    const QRectF target(bounds.x() + (bounds.width() - filled.width()) / 2.0,
                        bounds.y() + (bounds.height() - filled.height()) / 2.0, filled.width(), filled.height());
    painter.drawImage(target, layer.image);
}

void PracticeVideoView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect bounds = rect();
    painter.setClipRect(bounds);
    painter.fillRect(bounds, Qt::black);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    paintLayer(painter, idle_, bounds);
    const double opacity = speechOpacity();
    if (opacity > 0) {
        painter.setOpacity(opacity);
        paintLayer(painter, speech_, bounds);
    }
}

}  // namespace dorediz::practice
