/*
 * Builds the rows of a checklist: a card with a state mark, a title and a column for further
 * content, along with the grey texts and the spinner used in it. The row's state decides the
 * card's fill, the title's colour, the mark and whether the spinner shows. The ring, disc and
 * check are painted by the row itself, behind its child widgets. Colours stored in palettes are
 * set again whenever the accessibility settings change, while painted ones are looked up at each
 * repaint.
 */
#include "dorediz/Onboarding/Views/ChecklistRow.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::onboarding {

using views::Fonts;
using views::Theme;

QColor checklistGrey(ChecklistGrey grey, bool increaseContrast) {
    switch (grey) {
        case ChecklistGrey::soft: return Theme::shade(Theme::Shade::softGrey, increaseContrast);
        case ChecklistGrey::dim: return Theme::shade(Theme::Shade::dimGrey, increaseContrast);
        case ChecklistGrey::hint: return Theme::shade(Theme::Shade::mutedGrey, increaseContrast);
    }
    return Theme::ink();
}

// Reads the contrast setting at the moment of the call, so a caller that stores the colour must
// ask again after a change.
QColor checklistGrey(ChecklistGrey grey) {
    return checklistGrey(grey, views::Accessibility::shared().increaseContrast());
}

namespace {

void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

}  // namespace

GreyText::GreyText(const QString& text, ChecklistGrey grey, int pixelSize, QWidget* parent)
    : QLabel(text, parent), grey_(grey) {
    setFont(Fonts::system(pixelSize));
    setWordWrap(true);
    // Markup in the text is shown as typed, not interpreted.
    setTextFormat(Qt::PlainText);
    // Its full height at the width it gets, never clipped.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    // A narrower label wraps onto more lines, and this lets the layout ask how tall it then has to
    // be.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    recolour();
    connect(&views::Accessibility::shared(), &views::Accessibility::changed, this, [this] { recolour(); });
}

void GreyText::recolour() {
    setTextColour(this, checklistGrey(grey_));
}

RowText::RowText(const QString& text, QWidget* parent) : GreyText(text, ChecklistGrey::soft, 13, parent) {}

// --- The spinner.

namespace {
// Both the number of spokes and the animation's end value, so one step of the animation is one
// spoke.
constexpr int ticks = 8;
}

ChecklistSpinner::ChecklistSpinner(views::ControlSize size, QWidget* parent)
    : QWidget(parent), side_(size == views::ControlSize::mini ? 10 : 16), turn_(new QVariantAnimation(this)) {
    setFixedSize(side_, side_);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    views::repaintOnAccessibilityChange(this);
    turn_->setStartValue(0);
    turn_->setEndValue(ticks);
    turn_->setDuration(1000);
    turn_->setLoopCount(-1);
    connect(turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // A turn of 1000 ms over 8 ticks moves on every 125 ms. The end value 8 folds back to 0,
        // the same position as the start of the next loop.
        const int step = value.toInt() % ticks;
        if (step != step_) {
            step_ = step;
            update();
        }
    });
    // With reduced motion on at construction the animation is not started here, and the spinner
    // shows as a still dial.
    if (!views::Accessibility::shared().reduceMotion()) {
        turn_->start();
    }
}

QSize ChecklistSpinner::sizeHint() const {
    return {side_, side_};
}

void ChecklistSpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(side_ / 2.0, side_ / 2.0);
    const double outer = side_ / 2.0 - 0.5;
    const double inner = outer * 0.5;
    const QColor base = checklistGrey(ChecklistGrey::soft);
    for (int i = 0; i < ticks; ++i) {
        // The newest tick is brightest; the others fade behind it.
        QColor colour = base;
        // Adding ticks keeps the remainder from going negative. At step 3, tick 2 gives 7 and full
        // opacity, tick 1 gives 6 and about 0.89, and tick 3 gives 0 and the faintest 0.25.
        colour.setAlphaF(0.25f + 0.75f * static_cast<float>((i - step_ + ticks) % ticks) / (ticks - 1));
        QPen pen(colour, side_ >= 16 ? 1.6 : 1.2, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        // Tick 0 points straight up and the rest follow clockwise, since y grows downwards: tick 2
        // points right.
        const double angle = 2 * M_PI * i / ticks;
        painter.drawLine(centre + QPointF(std::sin(angle) * inner, -std::cos(angle) * inner),
                         centre + QPointF(std::sin(angle) * outer, -std::cos(angle) * outer));
    }
}

// --- The row.

ChecklistRow::ChecklistRow(RowState state, const QString& title, QWidget* parent)
    : QWidget(parent), state_(state) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(padding, padding, padding, padding);
    row->setSpacing(12);
    row->setAlignment(Qt::AlignTop);

    auto* markColumn = new QVBoxLayout;
    markColumn->setContentsMargins(0, 1, 0, 0);
    // A blank widget that reserves the mark's place in the layout and holds the spinner.
    // paintEvent draws the ring and disc at its position, which markRect finds through the object
    // name, so the name must stay the same in both places.
    auto* mark = new QWidget(this);
    mark->setObjectName("mark");
    mark->setFixedSize(markSide, markSide);
    spinner_ = new ChecklistSpinner(views::ControlSize::mini, mark);
    // The mark has no layout of its own, so the spinner is centred by hand.
    spinner_->move((markSide - spinner_->width()) / 2, (markSide - spinner_->height()) / 2);
    markColumn->addWidget(mark);
    // Keeps the mark at the top beside the title when the content makes the row taller.
    markColumn->addStretch(1);
    row->addLayout(markColumn);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    title_ = new QLabel(title, this);
    title_->setObjectName("rowTitle");
    title_->setFont(Fonts::system(15, QFont::DemiBold));
    column->addWidget(title_);
    content_ = new QVBoxLayout;
    content_->setContentsMargins(0, 0, 0, 0);
    content_->setSpacing(8);
    column->addLayout(content_);
    row->addLayout(column, 1);

    connect(&views::Accessibility::shared(), &views::Accessibility::changed, this, [this] { restyle(); });
    // setState skips a state equal to the current one, so the initial look has to be applied here,
    // once the title and spinner exist.
    restyle();
}

void ChecklistRow::setState(RowState state) {
    if (state != state_) {
        state_ = state;
        restyle();
    }
}

QString ChecklistRow::title() const {
    return title_->text();
}

QRect ChecklistRow::markRect() const {
    const QWidget* mark = findChild<QWidget*>("mark");
    // The mark's own coordinates start at 0, so they are mapped into the row's, in which
    // paintEvent draws.
    return QRect(mark->mapTo(this, QPoint(0, 0)), mark->size());
}

void ChecklistRow::restyle() {
    setTextColour(title_, state_ == RowState::done ? checklistGrey(ChecklistGrey::soft) : Theme::ink());
    spinner_->setVisible(state_ == RowState::busy);
    update();
}

void ChecklistRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(card, state_ == RowState::done ? Theme::bar() : Theme::raised());

    const bool done = state_ == RowState::done;
    // The pen is 2 wide and centred on the ellipse, so one pixel off each side puts its outer edge
    // on the mark's edge: a mark 20 wide gets an ellipse 18 wide.
    const QRectF ring = QRectF(markRect()).adjusted(1, 1, -1, -1);
    if (done) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::brand());
        painter.drawEllipse(QRectF(markRect()));
    }
    // Without this reset the brand brush would still be set for the ring.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(done ? Theme::brand() : checklistGrey(ChecklistGrey::dim), 2, Qt::SolidLine, Qt::FlatCap,
                        Qt::MiterJoin));
    painter.drawEllipse(ring);
    if (done) {
        const QPixmap check = views::Symbols::pixmap("checkmark", 12, Qt::black, devicePixelRatioF());
        // The size in logical pixels, the units the painter works in; on a display with ratio 2
        // the raw pixmap size would be double and push the check off centre.
        const QSizeF size = check.deviceIndependentSize();
        painter.drawPixmap(QPointF(markRect().center().x() + 0.5 - size.width() / 2,
                                   markRect().center().y() + 0.5 - size.height() / 2),
                           check);
    }
}

}  // namespace dorediz::onboarding
