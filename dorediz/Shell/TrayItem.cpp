#include "dorediz/Shell/TrayItem.h"

#include <QPainter>
#include <QPixmap>

#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::shell {

TrayItem::TrayItem() {
    icon_.setIcon(mark());
    icon_.setToolTip("dorediz");
    icon_.setContextMenu(&menu_);
    icon_.show();
}

QIcon TrayItem::mark(int pixels) {
    QPixmap picture(pixels, pixels);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF square(pixels * 0.125, pixels * 0.125, pixels * 0.75, pixels * 0.75);
    p.fillPath(views::continuousRoundedRect(square, pixels * 0.2), views::Theme::brand());
    // The lens: a white ring inside the square.
    p.setPen(QPen(Qt::white, pixels * 0.08));
    p.drawEllipse(square.center(), pixels * 0.16, pixels * 0.16);
    return QIcon(picture);
}

}  // namespace dorediz::shell
