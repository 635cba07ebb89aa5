/*
 * Draws one selectable call application as a button and describes it to assistive technology.
 * setPicked and the hover events only change flags and ask for a repaint; paintEvent then works
 * out colours, name area and font size afresh from those flags and the current width. The
 * application's icon is looked up once, in the constructor, which also installs the accessibility
 * factory with the first tile.
 */
#include "dorediz/Onboarding/Views/CallAppTile.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPainter>

#include "dorediz/Onboarding/CallApps.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::onboarding {

namespace {

using views::Theme;

constexpr int padH = 12;
constexpr int padV = 8;
constexpr int spacing = 12;
constexpr int nameFont = 13;
constexpr int checkSize = 13;

class TileAccessible final : public QAccessibleWidget {
  public:
    explicit TileAccessible(CallAppTile* tile) : QAccessibleWidget(tile, QAccessible::Button) {}
    QString text(QAccessible::Text t) const override {
        const auto* tile = static_cast<const CallAppTile*>(widget());
        if (t == QAccessible::Value) {
            return tile->accessibleValue();
        }
        if (t == QAccessible::Name) {
            return tile->text();
        }
        return QAccessibleWidget::text(t);
    }
};

// Qt offers objects of other classes here too, so the class name is matched before the cast; null
// leaves the object to another factory.
QAccessibleInterface* tiles(const QString& key, QObject* object) {
    if (key == QLatin1String(CallAppTile::staticMetaObject.className()) && object) {
        return new TileAccessible(static_cast<CallAppTile*>(object));
    }
    return nullptr;
}

// Meet and "something else" have no application of their own to look up.
QIcon installedIcon(model::CallApp app) {
    if (app == model::CallApp::meet || app == model::CallApp::other) {
        return {};
    }
    const std::optional<std::string> named = CallApps::installedIcon(app);
    if (!named) {
        return {};
    }
    const QString name = QString::fromStdString(*named);
    // An absolute path is loaded as a file, anything else is taken as an icon theme name. A theme
    // without that name gives a null icon, and paintEvent then draws the symbol instead.
    return QFileInfo(name).isAbsolute() ? QIcon(name) : QIcon::fromTheme(name);
}

std::string_view symbolOf(model::CallApp app) {
    switch (app) {
        case model::CallApp::zoom:
        case model::CallApp::teams:
            return "video.fill";
        case model::CallApp::meet:
            return "globe";
        case model::CallApp::other:
            break;
    }
    return "ellipsis";
}

// The pixel size is whole, so 11.7 and 12.35 are both drawn at 12. Measuring must pass the same
// picked flag as drawing, since the weight changes the text's width.
QFont nameFontAt(double size, bool picked) {
    QFont font = views::Fonts::system(nameFont, picked ? QFont::DemiBold : QFont::Normal);
    font.setPointSizeF(size);
    font.setPixelSize(qRound(size));
    return font;
}

}  // namespace

CallAppTile::CallAppTile(model::CallApp app, QWidget* parent) : QAbstractButton(parent), app_(app) {
    static const bool installed = [] {
        QAccessible::installFactory(tiles);
        return true;
    }();
    (void)installed;
    setText(QString::fromUtf8(CallApps::title(app).data(),
                              static_cast<int>(CallApps::title(app).size())));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    installed_ = installedIcon(app);
    views::repaintOnAccessibilityChange(this);
}

void CallAppTile::setPicked(bool picked) {
    // Setting the same state again neither repaints nor announces a change.
    if (picked == picked_) {
        return;
    }
    picked_ = picked;
    update();
    // The event carries the new value, so picked_ has to change first; unpicking sends an empty
    // string.
    QAccessibleValueChangeEvent event(this, accessibleValue());
    QAccessible::updateAccessibility(&event);
}

QColor CallAppTile::fill() const {
    return hovering_ || picked_ ? Theme::raised() : Theme::bar();
}

QColor CallAppTile::outline() const {
    return picked_ ? Theme::brand() : Theme::shade(Theme::Shade::hairlineWhite);
}

// The name starts at 12 + 28 + 12 = 52. On a tile 160 wide it gets 96 pixels, or 71 when picked,
// as the checkmark and its gap take 25. Too narrow a tile gives width 0, not a negative one.
QRectF CallAppTile::nameRect() const {
    const double left = padH + iconSize + spacing;
    const double right = width() - padH - (picked_ ? checkSize + spacing : 0);
    return {left, 0, std::max(0.0, right - left), double(height())};
}

// Shrinks in proportion to the missing width, down to 90 %: for a natural width of 100, 95
// available gives 12.35, while 80 would give 10.4 and is held at 11.7. The test for a natural
// width of 0 keeps an empty name out of the division.
double CallAppTile::nameSize() const {
    const double available = nameRect().width();
    const double natural = QFontMetricsF(nameFontAt(nameFont, picked_)).horizontalAdvance(text());
    if (natural <= available || natural <= 0) {
        return nameFont;
    }
    return std::max(nameFont * 0.9, nameFont * available / natural);
}

QSize CallAppTile::sizeHint() const {
    // Measured as if picked, with room for the checkmark, so picking a tile leaves its hint
    // unchanged. A name 40 wide gives 129 by 44.
    const double name = QFontMetricsF(nameFontAt(nameFont, true)).horizontalAdvance(text());
    return {int(std::ceil(padH * 2 + iconSize + spacing + name + spacing + checkSize)),
            iconSize + padV * 2};
}

QSize CallAppTile::minimumSizeHint() const {
    return {padH * 2 + iconSize + spacing + 40, iconSize + padV * 2};
}

void CallAppTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the path, so without this inset the outer half of the outline would
    // fall outside the widget and be cut off.
    const double inset = outlineWidth() / 2;
    const QPainterPath shape =
        views::continuousRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 10);
    painter.fillPath(shape, fill());
    painter.setPen(QPen(outline(), outlineWidth()));
    painter.drawPath(shape);

    const QRectF iconRect(padH, (height() - iconSize) / 2.0, iconSize, iconSize);
    if (!installed_.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        installed_.paint(&painter, iconRect.toRect());
    } else {
        painter.fillPath(views::continuousRoundedRect(iconRect, 7), Theme::well());
        painter.setPen(Theme::shade(Theme::Shade::softGrey));
        views::Symbols::paint(painter, symbolOf(app_), iconRect.adjusted(7, 7, -7, -7));
    }

    const QRectF nameArea = nameRect();
    const QFont font = nameFontAt(nameSize(), picked_);
    painter.setFont(font);
    painter.setPen(Theme::ink());
    // Measured with the font just set on the painter, so the ellipsis appears only if the shrunken
    // name still overflows.
    const QString shown = QFontMetricsF(font).elidedText(text(), Qt::ElideRight, nameArea.width());
    painter.drawText(nameArea, Qt::AlignLeft | Qt::AlignVCenter, shown);

    if (picked_) {
        painter.setPen(Theme::brand());
        const QRectF check(width() - padH - checkSize, (height() - checkSize) / 2.0, checkSize,
                           checkSize);
        views::Symbols::paint(painter, "checkmark.circle.fill", check);
    }
}

void CallAppTile::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    hovering_ = true;
    update();
}

void CallAppTile::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hovering_ = false;
    update();
}

}  // namespace dorediz::onboarding
