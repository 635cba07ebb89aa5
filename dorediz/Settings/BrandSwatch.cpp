/*
 * Parses a CSS colour once, when the dot is made, and lets that result decide fill and outline
 * each time it paints.
 */
#include "dorediz/Settings/BrandSwatch.h"

#include <QPainter>

#include "DoredizAgent/Presentation/CanvasRender.h"
#include "dorediz/Settings/SettingsColors.h"

namespace dorediz::settings {

std::optional<QColor> BrandSwatch::parsed(const std::string& css) {
    const auto colour = agent::CanvasRender::parseColor(css);
    if (!colour) {
        return std::nullopt;
    }
    // Red, green and blue are scaled down by 255, so 255 becomes 1; alpha goes in undivided.
    return QColor::fromRgbF(static_cast<float>(colour->r / 255), static_cast<float>(colour->g / 255),
                            static_cast<float>(colour->b / 255), static_cast<float>(colour->a));
}

// Parsing reads css_, not the moved-from parameter, so css_ must stay declared before colour_.
BrandSwatch::BrandSwatch(std::string css, QWidget* parent)
    : QWidget(parent), css_(std::move(css)), colour_(parsed(css_)), contrast_(SettingsColors::increaseContrast()) {
    setObjectName("brandSwatch");
    setFixedSize(side, side);
}

QColor BrandSwatch::outline() const {
    return colour_ ? SettingsColors::hairline(contrast_) : SettingsColors::muted(contrast_);
}

void BrandSwatch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in, from 0.5 to 17.5, keeps the 1-px pen inside the widget.
    const QRectF circle(0.5, 0.5, side - 1, side - 1);
    if (colour_) {
        painter.setBrush(*colour_);
    } else {
        painter.setBrush(Qt::NoBrush);
    }
    painter.setPen(QPen(outline(), 1));
    painter.drawEllipse(circle);
}

}  // namespace dorediz::settings
