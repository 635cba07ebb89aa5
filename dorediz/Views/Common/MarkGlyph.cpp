/*
 * Draws a mark made of a rounded frame, a centre dot and an optional badge. look() picks the
 * colours, paint() puts the shapes on any painter, and render() runs paint() on a transparent
 * image. menuBarImage() keeps one rendered picture per lit and badge combination for the life of
 * the process. The widget paints straight to the screen, or through render() when it has a badge.
 */
#include "dorediz/Views/Common/MarkGlyph.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <map>

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Theme.h"
#include "platform/runtime/MainThread.h"

namespace dorediz::views {

namespace {

// The geometry is in fractions of the mark's size, except for stroke, which is in the painter's
// units: a larger mark doesn't get thicker lines.
constexpr qreal frameWidth = 0.8;
constexpr qreal frameHeight = 0.7;
constexpr qreal frameRadius = 0.2;
constexpr qreal stroke = 1.5;
constexpr qreal dotDiameter = 0.26;
constexpr qreal badgeRight = 0.38;
constexpr qreal badgeUp = 0.33;
constexpr qreal knockOutDiameter = 0.5;
constexpr qreal badgeDiameter = 0.32;
constexpr qreal unlitTemplateAlpha = 0.30;
const char* const templateKey = "dorediz-template";

// Counts the pictures menuBarImage() had to draw; those found in its cache don't add to it.
int renders = 0;

}  // namespace

MarkGlyph::Look MarkGlyph::look(bool lit, bool templateImage, bool badge, bool increaseContrast) {
    Look out;
    // A template carries its shape in alpha alone, so unlit is a fainter black and not another
    // colour.
    if (templateImage) {
        out.frame = Qt::black;
        out.dot = QColor::fromRgbF(0, 0, 0, lit ? 1.0f : static_cast<float>(unlitTemplateAlpha));
        // An invalid colour means no badge; paint() tests for it with isValid().
        out.badge = badge ? QColor(Qt::black) : QColor();
        return out;
    }
    out.frame = Theme::ink();
    out.dot = lit ? Theme::brand() : Theme::shade(Theme::Shade::dimGrey, increaseContrast);
    out.badge = badge ? Theme::brand() : QColor();
    return out;
}

void MarkGlyph::paint(QPainter& painter, QPointF topLeft, qreal s, bool lit, bool templateImage,
                      bool badge) {
    paint(painter, topLeft, s, look(lit, templateImage, badge, Accessibility::shared().increaseContrast()));
}

void MarkGlyph::paint(QPainter& painter, QPointF topLeft, qreal s, const Look& colours) {
    const bool badge = colours.badge.isValid();
    const QPointF centre = topLeft + QPointF(s / 2, s / 2);
    // The caller's pen, brush and composition mode come back at restore().
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // At size 20 the frame is 16 x 14 with a corner radius of 4, and the dot is 5.2 across.
    const QRectF frame(centre.x() - frameWidth * s / 2, centre.y() - frameHeight * s / 2,
                       frameWidth * s, frameHeight * s);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colours.frame, stroke));
    painter.drawPath(continuousRoundedRect(frame, frameRadius * s));

    painter.setPen(Qt::NoPen);
    painter.setBrush(colours.dot);
    painter.drawEllipse(centre, dotDiameter * s / 2, dotDiameter * s / 2);

    if (badge) {
        // y grows downwards, so up is negative. At size 20 the badge is centred at (17.6, 3.4);
        // the hole is 10 across and the badge 6.4, leaving a clear ring 1.8 wide.
        const QPointF at = centre + QPointF(badgeRight * s, -badgeUp * s);
        // This mode erases the target by the brush's alpha, so the brush must be opaque and its
        // colour doesn't matter.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        painter.setBrush(Qt::black);
        painter.drawEllipse(at, knockOutDiameter * s / 2, knockOutDiameter * s / 2);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setBrush(colours.badge);
        painter.drawEllipse(at, badgeDiameter * s / 2, badgeDiameter * s / 2);
    }
    painter.restore();
}

QImage MarkGlyph::render(qreal size, bool lit, bool templateImage, bool badge, qreal width,
                         qreal scale) {
    return render(size, look(lit, templateImage, badge, Accessibility::shared().increaseContrast()), width, scale);
}

QImage MarkGlyph::render(qreal size, const Look& colours, qreal width, qreal scale) {
    // Rounding up keeps a partly covered last row or column: size 18.5 at scale 1.5 is 27.75, so
    // 28 pixels.
    const QSize pixels(static_cast<int>(std::ceil(width * scale)), static_cast<int>(std::ceil(size * scale)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        return image;
    }
    // Must be set before the painter opens, so that paint() can work in unscaled units.
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    if (!painter.isActive()) {
        return QImage();
    }
    paint(painter, QPointF(0, 0), size, colours);
    return image;
}

const QImage& MarkGlyph::menuBarImage(bool lit, bool badge) {
    // The map and the counter have no lock; keeping to one thread is what protects them.
    platform::MainThread::assertCurrent("MarkGlyph::menuBarImage");
    static std::map<ImageKey, QImage> menuBarImages;
    const ImageKey key{lit, badge};
    if (auto found = menuBarImages.find(key); found != menuBarImages.end()) {
        // The reference stays valid while other entries are added, since a map doesn't move its
        // elements.
        return found->second;
    }
    ++renders;
    const qreal width = badge ? badgedMenuBarWidth : menuBarSize;
    QImage image = render(menuBarSize, lit, /*templateImage=*/true, badge, width, menuBarScale);
    if (image.isNull()) {
        // An empty picture of the same size keeps the tray item's place.
        image = QImage(static_cast<int>(width * menuBarScale), static_cast<int>(menuBarSize * menuBarScale),
                       QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(menuBarScale);
        image.fill(Qt::transparent);
    }
    // The tag is set before the picture is stored, so every later lookup returns it tagged. An
    // empty picture is cached the same way, and a failed render isn't tried again.
    image.setText(templateKey, "1");
    return menuBarImages.emplace(key, std::move(image)).first->second;
}

int MarkGlyph::menuBarRenders() {
    return renders;
}

bool MarkGlyph::isTemplateImage(const QImage& image) {
    // Only menuBarImage() sets the tag here, so a picture straight from render() gives false even
    // if drawn with template colours.
    return image.text(templateKey) == "1";
}

MarkGlyph::MarkGlyph(qreal size, bool lit, bool templateImage, bool badge, QWidget* parent)
    : QWidget(parent), size_(size), lit_(lit), template_(templateImage), badge_(badge) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
    repaintOnAccessibilityChange(this);
}

void MarkGlyph::setLit(bool lit) {
    if (lit != lit_) {
        lit_ = lit;
        update();
    }
}

QSize MarkGlyph::sizeHint() const {
    const int side = static_cast<int>(std::ceil(size_));
    // The badge reaches 0.5 + 0.38 + 0.16 = 1.04 of the size from the left edge, so a badged mark
    // of size 20 is 21 wide. Its top stays 0.01 of the size inside, so the height needn't grow.
    return {badge_ ? static_cast<int>(std::ceil(size_ * (0.5 + badgeRight + badgeDiameter / 2))) : side, side};
}

void MarkGlyph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Without a badge nothing is erased, so the mark can be drawn directly and needs no image in
    // between.
    if (!badge_) {
        paint(painter, QPointF(0, 0), size_, lit_, template_, badge_);
        return;
    }
    // The knock-out must erase only the mark's own strokes, not what lies behind the widget.
    painter.drawImage(QPointF(0, 0), render(size_, lit_, template_, badge_, width(), devicePixelRatioF()));
}

}  // namespace dorediz::views
