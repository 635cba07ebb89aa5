/*
 * Paints Vuda's round portrait and the small "internal" capsule with QPainter, without image
 * files. The portrait is drawn anew by picture at each paint, at the device pixel ratio of that
 * moment, and paintEvent then lays the ring over it. Both widgets ask Accessibility for the
 * contrast setting while painting, so a repaint is enough for their outlines to follow a change.
 */
#include "dorediz/Support/Views/VudaFace.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "dorediz/Support/Views/FeedbackPanelState.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::support::views {

using dorediz::views::Accessibility;
using dorediz::views::Fonts;

VudaFace::VudaFace(int size, QWidget* parent) : QWidget(parent), size_(size) {
    setFixedSize(size, size);
    setAccessibleName(QString());
    setFocusPolicy(Qt::NoFocus);
}

QPixmap VudaFace::picture(int size, qreal devicePixelRatio) {
    // Drawn on a 100-unit square and scaled, so every size is the same portrait.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    // From here the painter works in logical pixels: size 40 at ratio 2 has 80 device pixels a
    // side but still spans 40 units.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.scale(size / 100.0, size / 100.0);
    QPainterPath circle;
    circle.addEllipse(QRectF(0, 0, 100, 100));
    // Set after the scaling, so the circle is in the 100-unit square too. It also trims the
    // shoulders, whose ellipse runs down to 130.
    p.setClipPath(circle);
    p.fillRect(QRectF(0, 0, 100, 100), QColor(0x3a, 0x4a, 0x6b));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2b, 0x2f, 0x3a));  // shoulders
    p.drawEllipse(QRectF(14, 70, 72, 60));
    p.setBrush(QColor(0xe0, 0xb8, 0x96));  // neck and face
    p.drawRect(QRectF(42, 58, 16, 16));
    p.drawEllipse(QRectF(30, 22, 40, 46));
    p.setBrush(QColor(0x4a, 0x33, 0x24));  // hair
    QPainterPath hair;
    hair.moveTo(29, 42);
    hair.cubicTo(26, 14, 74, 10, 71, 42);
    hair.cubicTo(64, 30, 40, 28, 29, 42);
    p.drawPath(hair);
    p.setBrush(QColor(0x2a, 0x20, 0x1a));  // eyes
    p.drawEllipse(QRectF(40, 42, 5, 5));
    p.drawEllipse(QRectF(55, 42, 5, 5));
    p.setPen(QPen(QColor(0x9a, 0x5a, 0x48), 2.2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock; 200 to 340
    // degrees is the lower part of the ellipse.
    p.drawArc(QRectF(42, 48, 16, 10), 200 * 16, 140 * 16);  // smile
    return pixmap;
}

void VudaFace::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.drawPixmap(0, 0, picture(size_, devicePixelRatioF()));
    p.setPen(QPen(FeedbackColours::of(Accessibility::shared().increaseContrast()).hairline, 1));
    p.setBrush(Qt::NoBrush);
    // The half-pixel inset keeps the one-pixel ring inside the widget: at size 40 it runs from 0.5
    // to 39.5.
    p.drawEllipse(QRectF(0.5, 0.5, size_ - 1, size_ - 1));
}

namespace {

class InternalTag final : public QLabel {
  public:
    explicit InternalTag(QWidget* parent) : QLabel(QStringLiteral("internal"), parent) {
        setObjectName("internalTag");
        setFont(Fonts::system(12, QFont::Medium));
        setContentsMargins(4, 1, 4, 1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        QPalette pal = palette();
        pal.setColor(QPalette::WindowText,
                     FeedbackColours::of(Accessibility::shared().increaseContrast()).hintGrey);
        setPalette(pal);
    }

  protected:
    void paintEvent(QPaintEvent* event) override {
        const FeedbackColours colours = FeedbackColours::of(Accessibility::shared().increaseContrast());
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(colours.strongHairline, 1));
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        // QLabel::paintEvent opens its own painter on this widget, and Qt allows only one at a
        // time, so this one must end first.
        p.end();
        QLabel::paintEvent(event);
    }
};

}  // namespace

// With a parent, Qt's parent owns and deletes the tag; with null the caller does.
QWidget* internalTag(QWidget* parent) {
    return new InternalTag(parent);
}

}  // namespace dorediz::support::views
