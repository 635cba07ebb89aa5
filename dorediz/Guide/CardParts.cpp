/*
 * Holds the frame and the small widgets that the guide's cards are made of. A card empties its
 * column with restart(), fills it again, and may then call changed() to fade the new content in.
 * The frame paints its background and border itself while the fade acts on the inner content
 * widget alone, so the card's outline stays solid during a change. The builder functions return
 * widgets without a parent, which the layout they are added to takes over.
 */
#include "dorediz/Guide/CardParts.h"

#include <QAbstractButton>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLayoutItem>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/BrandButton.h"
#include "dorediz/Views/Common/Kicker.h"
#include "dorediz/Views/ControlSize.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Motion.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::guide {

using views::Theme;

QLabel* cardText(const std::string& text, const QFont& font, const QColor& colour, int lineSpacing, bool wrap) {
    auto* label = new QLabel;
    // Plain text shows characters such as < and & as they are, where automatic detection could
    // read a string as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(QString::fromStdString(text));
    label->setFont(font);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Before the wrap, which marks the policy as height-for-width.
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    label->setWordWrap(wrap);
    // Half goes above and half below in whole numbers: 2 gives 1 and 1, 3 also gives 1 and 1, and
    // 1 gives nothing.
    if (lineSpacing > 0) {
        // QLabel has no line spacing of its own; the margin keeps the block's rhythm.
        label->setContentsMargins(0, lineSpacing / 2, 0, lineSpacing / 2);
    }
    QPalette palette = label->palette();
    // QLabel draws its text in this role; setting it on the label overrides the ink colour
    // inherited from the card.
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

CardFrame::CardFrame(QWidget* parent) : QWidget(parent) {
    setFixedWidth(cardWidth);
    setAttribute(Qt::WA_TranslucentBackground);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    content_ = new QWidget(this);
    outer->addWidget(content_);
    column_ = new QVBoxLayout(content_);
    column_->setContentsMargins(padding, padding, padding, padding);
    column_->setSpacing(spacing);
    // The standard buttons on the dark card: raised fill, ink text, whatever the style.
    QPalette dark = palette();
    dark.setColor(QPalette::Button, Theme::raised());
    dark.setColor(QPalette::ButtonText, Theme::ink());
    dark.setColor(QPalette::Window, Theme::window());
    dark.setColor(QPalette::WindowText, Theme::ink());
    // Children inherit this palette, including the buttons that are added on later rebuilds.
    setPalette(dark);
    fade_ = new QGraphicsOpacityEffect(content_);
    fade_->setOpacity(1);
    // The effect is enabled only while a fade runs; at rest the content is drawn directly, without
    // the detour through an offscreen picture.
    fade_->setEnabled(false);
    content_->setGraphicsEffect(fade_);
    views::repaintOnAccessibilityChange(this);
}

// A widget carries one graphics effect at a time and setting another deletes the first, so the
// holder must not need its own effect for anything else.
void CardFrame::castShadow(QWidget* holder) {
    auto* shadow = new QGraphicsDropShadowEffect(holder);
    shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.45f));
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 10);
    holder->setGraphicsEffect(shadow);
}

void CardFrame::setBorder(const QColor& colour) {
    border_ = colour;
    update();
}

void CardFrame::restart(bool brandBorder) {
    QColor brand60 = Theme::brand();
    brand60.setAlphaF(0.6f);
    setBorder(brandBorder ? brand60 : Theme::shade(Theme::Shade::dividerWhite));
    // Taking an item out of a layout leaves its widget alive under content_, hence the separate
    // delete. Widgets inside a nested layout are not reached by this loop, so a card should wrap
    // its content in a container widget, whose deletion takes the children along.
    while (QLayoutItem* item = column_->takeAt(0)) {
        // A nested layout is its own item: deleting the item deletes it.
        delete item->widget();
        delete item;
    }
}

// Call it after the new content is in place. A change during a running fade drops the old spring
// and starts again from zero.
void CardFrame::changed(bool reduceMotion) {
    if (spring_) {
        spring_->stop();
        spring_->deleteLater();
        spring_ = nullptr;
    }
    // A spring stopped midway leaves the content partly transparent, so full opacity has to be
    // restored here as well.
    if (reduceMotion) {
        fade_->setOpacity(1);
        fade_->setEnabled(false);
        return;
    }
    // The opacity runs 0 → 100 % as the spring does over that distance.
    spring_ = new views::SpringAnimation(springResponse, 100, this);
    spring_->setStartValue(0.0);
    spring_->setEndValue(1.0);
    fade_->setEnabled(true);
    // Set before the start, so the new content isn't painted once at full strength before it fades
    // in.
    fade_->setOpacity(0);
    connect(spring_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { fade_->setOpacity(value.toDouble()); });
    connect(spring_, &QVariantAnimation::finished, this, [this] {
        // Ends on exactly full opacity, whatever last value the spring delivered, and takes the
        // effect out of the drawing.
        fade_->setOpacity(1);
        fade_->setEnabled(false);
    });
    spring_->start();
}

bool CardFrame::animating() const {
    // A finished spring is kept until the next change, so the pointer alone doesn't tell whether a
    // fade is running.
    return spring_ && spring_->state() == QAbstractAnimation::Running;
}

// Wrapped text needs more height the narrower it is, so the height is asked for at the card's real
// width. Where the content has no such dependence, or reports zero, its ordinary size hint is
// used.
QSize CardFrame::sizeHint() const {
    const int height = content_->hasHeightForWidth() ? content_->heightForWidth(cardWidth) : -1;
    return {cardWidth, height > 0 ? height : content_->sizeHint().height()};
}

void CardFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen of width 1 is centred on its path: with the edge at 0.5 the line covers 0 to 1, where
    // an edge at 0 would lose half of it outside the widget.
    const QPainterPath shape = views::continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius);
    painter.fillPath(shape, Theme::window());
    painter.setPen(QPen(border_, 1));
    painter.drawPath(shape);
}

namespace {

class CloseButton final : public QAbstractButton {
  public:
    explicit CloseButton(QWidget* parent = nullptr) : QAbstractButton(parent) {
        setFixedSize(20, 20);
        setCursor(Qt::PointingHandCursor);
        views::repaintOnAccessibilityChange(this);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPixmap mark = views::Symbols::pixmap("xmark", 12, Theme::shade(Theme::Shade::mutedGrey), devicePixelRatioF());
        // The pixmap's size is in device pixels: a mark of 24 at ratio 2 measures 12 here, which
        // puts it (20 - 12) / 2 = 4 from the edge of the 20 wide button.
        const QSizeF size = QSizeF(mark.size()) / mark.devicePixelRatio();
        painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), mark);
    }
    // The whole square takes clicks, not only the mark.
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

}  // namespace

QWidget* titleRow(const std::string& title, const std::string& closeHelp, const std::string& closeName,
                  std::function<void()> close) {
    auto* row = new QWidget;
    row->setObjectName("titleRow");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* kicker = new views::Kicker(QString::fromStdString(title), row);
    kicker->setObjectName("title");
    layout->addWidget(kicker, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    auto* button = new CloseButton(row);
    button->setObjectName("close");
    button->setToolTip(QString::fromStdString(closeHelp));
    if (!closeName.empty()) {
        button->setAccessibleName(QString::fromStdString(closeName));
    }
    // The closure owns the callback, so it lasts as long as the row; an empty callback makes the
    // click do nothing.
    QObject::connect(button, &QAbstractButton::clicked, row, [close = std::move(close)] {
        if (close) {
            close();
        }
    });
    layout->addWidget(button, 0, Qt::AlignVCenter);
    return row;
}

// Both kinds come back as QAbstractButton, so callers can name and place them alike. The plain one
// gets its dark fill and ink text from the palette CardFrame sets.
QAbstractButton* cardButton(const std::string& title, bool brand, std::function<void()> action) {
    QAbstractButton* out = nullptr;
    if (brand) {
        out = new views::BrandButton(QString::fromStdString(title));
    } else {
        out = new QPushButton(QString::fromStdString(title));
    }
    out->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    views::setControlSize(out, views::ControlSize::regular);
    QObject::connect(out, &QAbstractButton::clicked, out, [action = std::move(action)] {
        if (action) {
            action();
        }
    });
    return out;
}

// The row takes over both labels through its layout, so the caller must not delete them. The icon
// keeps to the top, level with the title, when the texts wrap.
QWidget* checkedHead(QLabel* title, QLabel* line) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* icon = new QLabel;
    icon->setPixmap(views::Symbols::pixmap("checkmark.circle.fill", 20, Theme::brand(), row->devicePixelRatioF()));
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(title);
    texts->addWidget(line);
    layout->addLayout(texts, 1);
    return row;
}

}  // namespace dorediz::guide
