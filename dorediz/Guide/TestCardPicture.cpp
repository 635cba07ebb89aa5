#include "dorediz/Guide/TestCardPicture.h"

#include <QAccessibleWidget>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::guide {

using views::Theme;
using Shade = Theme::Shade;

namespace {

constexpr double pictureWidth = 1920;
constexpr double pictureHeight = 1080;
constexpr double cardWidth = 300;
constexpr double cardHeight = 420;

void paintCard(QPainter& painter, const QRectF& card, const QRectF& lime, bool outerLeft, double s) {
    painter.save();
    const QPainterPath shape = views::continuousRoundedRect(card, 3 * s);
    painter.setClipPath(shape, Qt::IntersectClip);
    painter.fillPath(shape, Qt::black);
    // Two bars stacked in the middle, kept off the lime edge.
    const double outerPad = 0.2 * card.width();
    const double innerPad = 0.1 * card.width();
    const double barWidth = card.width() - outerPad - innerPad;
    const double barX = outerLeft ? card.left() + outerPad : card.left() + innerPad;
    const double first = 0.33 * card.height();
    const double second = 0.40 * card.height();
    const double gap = 0.07 * card.height();
    const double top = card.top() + (card.height() - first - gap - second) / 2;
    painter.fillPath(views::continuousRoundedRect(QRectF(barX, top, barWidth, first), s),
                     QColor::fromRgbF(1, 1, 1, 0.75f));
    painter.fillPath(views::continuousRoundedRect(QRectF(barX, top + first + gap, barWidth, second), s),
                     QColor::fromRgbF(1, 1, 1, 0.45f));
    painter.fillRect(lime, Theme::brand());
    painter.restore();
}

// Screen readers skip the picture: the sentence below it says what it shows.
class HiddenPicture final : public QAccessibleWidget {
  public:
    explicit HiddenPicture(QWidget* widget) : QAccessibleWidget(widget, QAccessible::NoRole) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = true;
        return s;
    }
};

QAccessibleInterface* hiddenPictures(const QString& key, QObject* object) {
    if (key == QLatin1String(TestCardPicture::staticMetaObject.className()) && object && object->isWidgetType()) {
        return new HiddenPicture(static_cast<QWidget*>(object));
    }
    return nullptr;
}

}  // namespace

std::optional<TestCardPicture::Layout> TestCardPicture::layout(double width) {
    if (!(width > 0) || !std::isfinite(width)) {
        return std::nullopt;
    }
    Layout out;
    out.scale = width / pictureWidth;
    const double s = out.scale;
    out.picture = QRectF(0, 0, width, pictureHeight * s);
    out.leftCard = QRectF(60 * s, 64 * s, cardWidth * s, cardHeight * s);
    out.rightCard = QRectF(1560 * s, 64 * s, cardWidth * s, cardHeight * s);
    // However small the picture, the bars stay visible: they are what a crop cuts first.
    const double lime = std::max(26 * s, 2.0);
    out.leftLime = QRectF(out.leftCard.left(), out.leftCard.top(), lime, out.leftCard.height());
    out.rightLime = QRectF(out.rightCard.right() - lime, out.rightCard.top(), lime, out.rightCard.height());
    return out;
}

TestCardPicture::TestCardPicture(QWidget* parent) : QWidget(parent) {
    setObjectName("testCardPicture");
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(hiddenPictures);
        return true;
    }();
    (void)factoryInstalled;
    views::repaintOnAccessibilityChange(this);
}

int TestCardPicture::heightForWidth(int width) const {
    return width > 0 ? int(std::lround(width * pictureHeight / pictureWidth)) : 0;
}

QSize TestCardPicture::sizeHint() const {
    return {268, heightForWidth(268)};
}

void TestCardPicture::paintEvent(QPaintEvent*) {
    // Fit at 16:9 inside whatever the layout gave.
    const double width = std::min<double>(this->width(), height() * pictureWidth / pictureHeight);
    const std::optional<Layout> at = layout(width);
    if (!at) {
        return;
    }
    const bool contrast = views::Accessibility::shared().increaseContrast();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath frame = views::continuousRoundedRect(at->picture, 8);
    painter.setClipPath(frame);
    painter.fillPath(frame, Theme::well());
    const int personSize = int(at->picture.height() / 2);
    if (personSize > 0) {
        const QPixmap person =
            views::Symbols::pixmap("person.fill", personSize, Theme::shade(Shade::mutedGrey, contrast), devicePixelRatioF());
        const QSizeF size = QSizeF(person.size()) / person.devicePixelRatio();
        painter.drawPixmap(QPointF(at->picture.center().x() - size.width() / 2, at->picture.bottom() - size.height()),
                           person);
    }
    paintCard(painter, at->leftCard, at->leftLime, true, at->scale);
    paintCard(painter, at->rightCard, at->rightLime, false, at->scale);
    painter.setClipping(false);
    painter.setPen(QPen(Theme::shade(Shade::hairlineWhite, contrast), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(views::continuousRoundedRect(at->picture.adjusted(0.5, 0.5, -0.5, -0.5), 8));
}

}  // namespace dorediz::guide
