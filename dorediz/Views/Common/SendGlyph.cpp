/*
 * Paints a round send button face whose colours follow one flag, canSend_. The static canSend()
 * works that flag out from the composer's text, but the caller has to pass it on through
 * setCanSend().
 */
#include "dorediz/Views/Common/SendGlyph.h"

#include <QPainter>

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::views {

SendGlyph::Look SendGlyph::lookFor(bool canSend, bool increaseContrast) {
    if (canSend) {
        return {Theme::brand(), Qt::black};
    }
    // The contrast flag is used only here; the sendable look ignores it.
    return {Theme::raised(), Theme::shade(Theme::Shade::dimGrey, increaseContrast)};
}

// Stops at the first character that isn't a space, so an empty text gives false.
bool SendGlyph::canSend(const QString& composer) {
    for (const QChar c : composer) {
        if (!c.isSpace()) {
            return true;
        }
    }
    return false;
}

SendGlyph::SendGlyph(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
    repaintOnAccessibilityChange(this);
}

void SendGlyph::setCanSend(bool on) {
    if (on != canSend_) {
        canSend_ = on;
        update();
    }
}

void SendGlyph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Look look = lookFor(canSend_, Accessibility::shared().increaseContrast());
    const QRectF square(0, 0, side, side);
    painter.setPen(Qt::NoPen);
    painter.setBrush(look.circle);
    painter.drawEllipse(square);
    painter.setPen(look.glyph);
    // The centre is (11, 11), so the 12 × 12 arrow spans 5 to 17 both ways.
    Symbols::paint(painter, "arrow.up", QRectF(square.center() - QPointF(6, 6), QSizeF(12, 12)));
}

}  // namespace dorediz::views
