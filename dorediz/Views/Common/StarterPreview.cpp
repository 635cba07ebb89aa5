/*
 * Builds a fixed-width card from a starter: a thumbnail over two labels, painted on a rounded
 * panel with a drop shadow. The description is broken into lines before it reaches its label, so
 * the font and width given to twoLines must match those the label is shown with. Label colours
 * live in palettes rather than in paintEvent, so an accessibility change has to run recolour as
 * well as a repaint.
 */
#include "dorediz/Views/Common/StarterPreview.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Common/StarterThumbnail.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::views {

namespace {

constexpr qreal radius = 10;

// Works on a copy of the label's own palette, so its other colour roles keep their values.
void colour(QLabel* label, const QColor& c) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, c);
    label->setPalette(p);
}

}  // namespace

// Lets QTextLayout find the wrap points and cuts the string there. If "one two three" wraps after
// "one two ", the second line starts at index 8 and the result is "one two", a newline, then
// "three". Empty text, or text that fits one line, comes back unchanged.
QString StarterPreview::twoLines(const QString& text, const QFont& font, int lineWidth) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    if (!first.isValid()) {
        layout.endLayout();
        return text;
    }
    // The width decides where this line ends, and so where the next createLine starts; it has to
    // be set first.
    first.setLineWidth(lineWidth);
    QTextLine second = layout.createLine();
    if (!second.isValid()) {
        layout.endLayout();
        return text;
    }
    second.setLineWidth(lineWidth);
    const int secondStart = second.textStart();
    // A third line is created just to learn whether text is left over.
    const bool more = layout.createLine().isValid();
    layout.endLayout();
    if (!more) {
        // The labels do not wrap: the break is in the text.
        return text.left(secondStart).trimmed() + QLatin1Char('\n') + text.mid(secondStart).trimmed();
    }
    // Elides the whole remainder, not the second line alone, so the ellipsis appears when text is
    // cut. simplified() turns inner line breaks into spaces, which keeps the result at two lines.
    const QString rest = QFontMetrics(font).elidedText(text.mid(secondStart).simplified(), Qt::ElideRight, lineWidth);
    return text.left(secondStart).trimmed() + QLatin1Char('\n') + rest;
}

StarterPreview::StarterPreview(const agent::Starter& starter, const std::string& preset, QWidget* parent)
    : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(cardWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(8);
    thumbnail_ = new StarterThumbnail(starter.id, preset, thumbnailWidth, thumbnailHeight, std::nullopt, this);
    name_ = new QLabel(QString::fromStdString(starter.name), this);
    name_->setTextFormat(Qt::PlainText);
    name_->setFont(Fonts::system(12, QFont::DemiBold));
    const QFont body = Fonts::system(12);
    // 196 - 2 * 8 = 180, the same as the thumbnail's width.
    const int lineWidth = cardWidth - 2 * padding;
    description_ = new QLabel(twoLines(QString::fromStdString(starter.description), body, lineWidth), this);
    description_->setTextFormat(Qt::PlainText);
    description_->setFont(body);
    description_->setWordWrap(false);
    column->addWidget(thumbnail_, 0, Qt::AlignLeft);
    column->addWidget(name_, 0, Qt::AlignLeft);
    column->addWidget(description_, 0, Qt::AlignLeft);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.4f));
    shadow->setBlurRadius(14);
    shadow->setOffset(0, 6);
    setGraphicsEffect(shadow);
    // Needs both labels to exist already.
    recolour();
    connect(&Accessibility::shared(), &Accessibility::changed, this, [this] {
        recolour();
        update();
    });
}

void StarterPreview::recolour() {
    colour(name_, Theme::ink());
    colour(description_, Theme::shade(Theme::Shade::softGrey));
}

void StarterPreview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius);
    painter.fillPath(shape, Theme::raised());
    painter.setPen(QPen(Theme::shade(Theme::Shade::hairlineWhite), 1));
    painter.drawPath(shape);
}

}  // namespace dorediz::views
