/*
 * Shows the app icon as a fixed square label, taken from the desktop theme or painted here when
 * the theme has none.
 */
#include "dorediz/Onboarding/Views/AppIcon.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>

#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::onboarding {

AppIcon::AppIcon(int side, QWidget* parent) : QLabel(parent) {
    setFixedSize(side, side);
    setPixmap(pixmap(side, devicePixelRatioF()));
    setAccessibleName("dorediz");
}

QPixmap AppIcon::pixmap(int side, qreal devicePixelRatio) {
    const QIcon themed = QIcon::fromTheme("com.revudizer.dorediz");
    if (!themed.isNull()) {
        return themed.pixmap(QSize(side, side), devicePixelRatio);
    }
    // The pixmap is allocated in device pixels and painted in logical ones: side 64 at a ratio of
    // 2 gives 128 × 128 pixels, while the drawing below still uses 64.
    QPixmap out(QSize(side, side) * devicePixelRatio);
    out.setDevicePixelRatio(devicePixelRatio);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(views::Theme::brand());
    painter.drawRoundedRect(QRectF(0, 0, side, side), side * 0.225, side * 0.225);
    painter.setPen(views::Theme::well());
    // At least 1, as a very small side would give a font size of 0; side 64 gives 48.
    painter.setFont(views::Fonts::system(std::max(1, side * 3 / 4), QFont::Bold));
    painter.drawText(QRectF(0, -side * 0.06, side, side), Qt::AlignCenter, "d");
    return out;
}

}  // namespace dorediz::onboarding
