/*
 * Lays out a badge beside a wrapping title and detail, with optional content below, on a painted
 * rounded panel. Number, done and locked are fixed at construction; the class has no setters, so a
 * step that changes state needs a new card. The badge works out its look at paint time through
 * badgeFor, while the detail's colour sits in a palette and is set again when accessibility
 * settings change.
 */
#include "dorediz/Views/Common/StepCard.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::views {

namespace {

constexpr qreal radius = 12;
constexpr double lockedOpacity = 0.5;

class BadgeView final : public QWidget {
  public:
    BadgeView(int number, bool done, QWidget* parent) : QWidget(parent), number_(number), done_(done) {
        setFixedSize(StepCard::badgeSide, StepCard::badgeSide);
        repaintOnAccessibilityChange(this);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        // The contrast setting is read on each paint, so the repaint requested in the constructor
        // is enough to pick up a change.
        const StepCard::Badge b = StepCard::badgeFor(number_, done_, Accessibility::shared().increaseContrast());
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(b.fill);
        const QRectF square(rect());
        painter.drawEllipse(square);
        painter.setPen(b.mark);
        if (b.checkmark) {
            // A 12 × 12 mark centred in the 20 × 20 badge, which leaves 4 on each side.
            Symbols::paint(painter, "checkmark", QRectF(square.center() - QPointF(6, 6), QSizeF(12, 12)));
        } else {
            painter.setFont(Fonts::monospaced(12, QFont::Bold));
            painter.drawText(square, Qt::AlignCenter, b.number);
        }
    }

  private:
    int number_;
    bool done_;
};

QLabel* wrappingLabel(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    return label;
}

void colour(QLabel* label, const QColor& c) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, c);
    label->setPalette(p);
}

}  // namespace

// Done outranks the rest: the number is left empty and contrast plays no part. Otherwise step 3,
// say, gives the text "3" on the raised fill, and increaseContrast affects the number's shade
// alone.
StepCard::Badge StepCard::badgeFor(int number, bool done, bool increaseContrast) {
    if (done) {
        return {Theme::brand(), true, {}, Qt::black};
    }
    return {Theme::raised(), false, QString::number(number), Theme::shade(Theme::Shade::softGrey, increaseContrast)};
}

StepCard::StepCard(int number, const QString& title, const QString& detail, bool done, bool locked,
                   QWidget* content, QWidget* parent)
    : QWidget(parent), number_(number), done_(done), locked_(locked), content_(content) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(12);
    auto* header = new QHBoxLayout();
    header->setSpacing(12);
    badge_ = new BadgeView(number, done, this);
    header->addWidget(badge_, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(4);
    auto* titleLabel = wrappingLabel(title, Fonts::system(15, QFont::DemiBold), this);
    colour(titleLabel, Theme::ink());
    auto* detailLabel = wrappingLabel(detail, Fonts::system(12), this);
    texts->addWidget(titleLabel);
    texts->addWidget(detailLabel);
    // The stretch gives the texts the width left beside the badge, which is the width their labels
    // wrap to.
    header->addLayout(texts, 1);
    column->addLayout(header);
    // Captures the label because the class keeps no member for it; the same lambda serves the
    // first colouring and later changes.
    auto recolour = [detailLabel] { colour(detailLabel, Theme::shade(Theme::Shade::mutedGrey)); };
    recolour();
    connect(&Accessibility::shared(), &Accessibility::changed, this, [this, recolour] {
        recolour();
        update();
    });
    if (content_) {
        // setParent hides a widget, so the visibility has to be set after it. Locked content stays
        // a child of the card, still reachable through content(), but takes no room in the layout.
        content_->setParent(this);
        column->addWidget(content_);
        content_->setVisible(!locked);
    }
    if (locked) {
        // The effect fades the card together with its child widgets. An unlocked card gets none,
        // so fade_ stays null and opacity() answers 1.0.
        fade_ = new QGraphicsOpacityEffect(this);
        fade_->setOpacity(lockedOpacity);
        setGraphicsEffect(fade_);
    }
}

double StepCard::opacity() const {
    return fade_ ? fade_->opacity() : 1.0;
}

void StepCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half the pen's width, so the hairline is not cut at the widget's edge.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = continuousRoundedRect(bounds, radius);
    painter.fillPath(shape, Theme::bar());
    painter.setPen(QPen(Theme::shade(Theme::Shade::hairlineWhite), 1));
    painter.drawPath(shape);
}

}  // namespace dorediz::views
