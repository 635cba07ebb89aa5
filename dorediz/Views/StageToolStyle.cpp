/*
 * Turns a plain QToolButton into a painted pill by hanging one event filter object on it. apply
 * finds that object or creates it, stores the on state, fixes the button's width and asks for a
 * repaint; the filter then paints in place of the button and drops presses outside the rounded
 * shape. The width is measured only in apply, so a later change of text, icon or menu needs
 * another apply.
 */
#include "dorediz/Views/StageToolStyle.h"

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

namespace dorediz::views {
namespace {

constexpr int kHeight = 26;
constexpr int kPadding = 12;
constexpr int kIconSize = 14;
constexpr int kSpacing = 6;
constexpr int kFontSize = 13;

// Paints the pill in place of the style and keeps presses outside the shape from counting.
class StageToolLook final : public QObject {
  public:
    static constexpr const char* kName = "doredizStageToolLook";

    // The button is the parent as well as the target, so the look is destroyed with it and button_
    // does not outlive its use.
    explicit StageToolLook(QToolButton* button) : QObject(button), button_(button) {
        setObjectName(kName);
        button->installEventFilter(this);
        button->setAttribute(Qt::WA_Hover, false);
        button->setAutoRaise(true);
        button->setFixedHeight(kHeight);
        repaintOnAccessibilityChange(button);
    }

    bool on = false;

    void resize() {
        const QFontMetrics fm(Fonts::system(kFontSize, QFont::Medium));
        // With 50 px of text, an icon and a menu: 24 + 50 + 14 + 6 + 6 + 8 = 108. paint() steps
        // through the same amounts, so the two must change together.
        int width = 2 * kPadding + fm.horizontalAdvance(button_->text());
        if (!button_->icon().isNull()) {
            width += kIconSize + (button_->text().isEmpty() ? 0 : kSpacing);
        }
        if (button_->menu()) {
            width += kSpacing + 8;
        }
        button_->setFixedWidth(width);
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::Paint:
                paint();
                // Returning true ends the event here; otherwise the button would draw its own
                // style over the pill.
                return true;
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick: {
                auto* mouse = static_cast<QMouseEvent*>(event);
                // True swallows the press, so the button never goes down and no click follows. A
                // double click arrives in place of a second press and needs the same test.
                return !shape().contains(mouse->position());
            }
            default:
                return false;
        }
    }

  private:
    QPainterPath shape() const { return continuousRoundedRect(QRectF(button_->rect()), 8); }

    void paint() {
        const bool contrast = Accessibility::shared().increaseContrast();
        const QColor fore = on ? Theme::brand() : Theme::shade(Theme::Shade::softGrey, contrast);
        QColor border = Theme::brand();
        border.setAlphaF(0.40f);
        if (!on) {
            border = Theme::shade(Theme::Shade::hairlineWhite, contrast);
        }
        QPainter p(button_);
        p.setRenderHint(QPainter::Antialiasing);
        // The half pixel inset puts the 1 px border on pixel centres and keeps all of it inside
        // the widget.
        const QRectF r = QRectF(button_->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const QPainterPath path = continuousRoundedRect(r, 8);
        p.fillPath(path, Theme::bar());
        p.setPen(QPen(border, 1));
        p.drawPath(path);

        p.setPen(fore);
        qreal x = kPadding;
        const qreal mid = button_->height() / 2.0;
        if (!button_->icon().isNull()) {
            const QPixmap icon = Symbols::tinted(button_->icon(), kIconSize, fore,
                                                 button_->devicePixelRatioF());
            p.drawPixmap(QRectF(x, mid - kIconSize / 2.0, kIconSize, kIconSize), icon,
                         QRectF(icon.rect()));
            x += kIconSize + kSpacing;
        }
        p.setFont(Fonts::system(kFontSize, QFont::Medium));
        const qreal textRight = button_->width() - kPadding - (button_->menu() ? kSpacing + 8 : 0);
        p.drawText(QRectF(x, 0, textRight - x, button_->height()),
                   Qt::AlignLeft | Qt::AlignVCenter, button_->text());
        if (button_->menu()) {
            // The menu's chevron, in the same colour.
            QPainterPath chevron;
            // Middle of the 8 px kept for the chevron: in a 108 px button, 108 - 12 - 4 = 92.
            const qreal cx = button_->width() - kPadding - 4;
            chevron.moveTo(cx - 3.5, mid - 1.5);
            chevron.lineTo(cx, mid + 2);
            chevron.lineTo(cx + 3.5, mid - 1.5);
            p.setPen(QPen(fore, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPath(chevron);
        }
    }

    QToolButton* button_;
};

// Null when apply has not run on this button. The cast holds only while no other direct child
// bears kName.
StageToolLook* lookOf(const QToolButton* button) {
    // Found by name: the look has no meta-object of its own to cast with.
    return static_cast<StageToolLook*>(
        button->findChild<QObject*>(StageToolLook::kName, Qt::FindDirectChildrenOnly));
}

}  // namespace

void StageToolStyle::apply(QToolButton* button, bool on) {
    StageToolLook* look = lookOf(button);
    if (!look) {
        look = new StageToolLook(button);
    }
    look->on = on;
    look->resize();
    button->update();
}

bool StageToolStyle::isOn(const QToolButton* button) {
    const StageToolLook* look = lookOf(button);
    return look && look->on;
}

}  // namespace dorediz::views
