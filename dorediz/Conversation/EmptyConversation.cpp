/*
 * Builds the invitation and the grid of starter cards below it. The grid asks a card for
 * heightForWidth() and then sizes it; the resize runs fit(), which places the picture, dot, name
 * and description by hand at the width the card really got. Both functions add up the same parts,
 * so a change to the spacing or the text in one has to be made in the other. A click runs the
 * card's action, which hands that card's own copy of the starter to the onPick callback.
 */
#include "dorediz/Conversation/EmptyConversation.h"

#include <QEnterEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

#include "dorediz/Conversation/BubbleParts.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Common/StarterPreview.h"
#include "dorediz/Views/Common/StarterThumbnail.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::conversation {

using views::Theme;

namespace {

constexpr int gap = 8;
constexpr int dotSide = 5;
constexpr int titleGap = 4;

// Rounds fractional line spacing up, so a line of 14.2 gets 15 whole pixels and its lowest strokes
// are not cut off.
int lineHeight(const QFont& font) {
    return int(std::ceil(QFontMetricsF(font).lineSpacing()));
}

// Height of a 16:9 picture rounded up to whole pixels: an inner width of 184 gives 103.5, so 104.
// fit() passes the thumbnail the unrounded height, which this slot is never shorter than.
int thumbnailHeight(int inner) {
    return int(std::ceil(inner * 9.0 / 16.0));
}

// Has a fixed size, so fit() only moves it. It is drawn without a pen because an outline would
// reach past the widget's edge.
class LiveDot final : public QWidget {
  public:
    explicit LiveDot(QWidget* parent) : QWidget(parent) { setFixedSize(dotSide, dotSide); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::brand());
        painter.drawEllipse(QRectF(rect()));
    }
};

// Plain text format keeps characters such as < and & literal, where a label would otherwise decide
// from the content whether it is rich text.
QLabel* plainLabel(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    // Inside a button a label would take the button's text role instead of its own colour.
    label->setForegroundRole(QPalette::WindowText);
    return label;
}

}  // namespace

// ---- StarterCard

StarterCard::StarterCard(const agent::Starter& starter, const std::string& preset, std::function<void()> action,
                         QWidget* parent)
    : QAbstractButton(parent), starter_(starter) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // The ignored width leaves the column widths to the grid's stretch factors instead of the 200
    // in sizeHint(); the height then follows from the width given.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setToolTip(QString::fromStdString(starter_.prompt));
    setAccessibleName(QString::fromStdString(starter_.name));
    setAccessibleDescription(QString::fromStdString(starter_.description));
    thumbnail_ = new views::StarterThumbnail(starter_.id, preset, 160, 90, std::nullopt, this);
    // The children let the mouse through, so press, release and cursor belong to the card
    // whichever part of it is under the pointer.
    thumbnail_->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (starter_.live) {
        dot_ = new LiveDot(this);
        dot_->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    name_ = plainLabel(QString::fromStdString(starter_.name), views::Fonts::system(12, QFont::DemiBold), this);
    name_->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette ink = name_->palette();
    ink.setColor(QPalette::WindowText, Theme::ink());
    name_->setPalette(ink);
    // Starts empty because the line breaks depend on the width; fit() sets the text on a resize.
    description_ = plainLabel(QString(), views::Fonts::system(12), this);
    description_->setAttribute(Qt::WA_TransparentForMouseEvents);
    paintInShade(description_, Theme::Shade::mutedGrey);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        // Calling an empty std::function throws, so a card without an action just ignores the
        // click.
        if (action) {
            action();
        }
    });
    views::repaintOnAccessibilityChange(this);
}

QColor StarterCard::fill() const {
    QColor colour = Theme::raised();
    if (!hovering_) {
        // Scales the alpha the theme colour already has instead of replacing it: 0.8 would become
        // 0.44.
        colour.setAlphaF(colour.alphaF() * 0.55f);
    }
    return colour;
}

// Adds up the column that fit() lays out. At a width of 200 the inner width is 184, so the card
// needs 8 + 104 + 8 + 8 + 8 = 136 plus one line for the name and the lines of the description.
int StarterCard::heightForWidth(int width) const {
    const int inner = std::max(1, width - 2 * padding);
    const QString text = views::StarterPreview::twoLines(QString::fromStdString(starter_.description),
                                                        description_->font(), inner);
    // One break means two lines. An empty description counts as none, so it adds no blank line to
    // the card.
    const int lines = text.isEmpty() ? 0 : int(text.count(QLatin1Char('\n'))) + 1;
    return padding + thumbnailHeight(inner) + gap + lineHeight(name_->font()) + gap +
           lines * lineHeight(description_->font()) + padding;
}

QSize StarterCard::sizeHint() const {
    return {200, heightForWidth(200)};
}

// Leaves one pixel between the paddings, so the card can shrink to 17 wide; the max(1, ...) guards
// elsewhere keep the inner width positive even below that.
QSize StarterCard::minimumSizeHint() const {
    return {2 * padding + 1, 0};
}

// Works down the card with y as the top of the next part, in the order picture, name, description.
void StarterCard::fit(int width) {
    const int inner = std::max(1, width - 2 * padding);
    int y = padding;
    thumbnail_->setTileSize(QSizeF(inner, inner * 9.0 / 16.0));
    thumbnail_->move(padding, y);
    y += thumbnailHeight(inner) + gap;
    const int title = lineHeight(name_->font());
    int x = padding;
    if (dot_) {
        dot_->move(x, y + (title - dotSide) / 2);
        x += dotSide + titleGap;
    }
    // What remains up to the right padding: in a card 200 wide, 184 without a dot and 175 with
    // one.
    const int nameWidth = std::max(1, padding + inner - x);
    // Elides from the starter's full name, not from the label's current text, so a card that grows
    // wider gets its cut letters back.
    name_->setText(QFontMetrics(name_->font())
                       .elidedText(QString::fromStdString(starter_.name), Qt::ElideRight, nameWidth));
    name_->setGeometry(x, y, nameWidth, title);
    y += title + gap;
    const QString text = views::StarterPreview::twoLines(QString::fromStdString(starter_.description),
                                                        description_->font(), inner);
    description_->setText(text);
    const int lines = text.isEmpty() ? 0 : int(text.count(QLatin1Char('\n'))) + 1;
    description_->setGeometry(padding, y, inner, lines * lineHeight(description_->font()));
}

void StarterCard::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    fit(width());
}

void StarterCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the one-pixel border, which is centred on the path, inside the
    // widget.
    const QPainterPath shape = views::continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius);
    painter.fillPath(shape, fill());
    // Read on each paint, so a repaint is enough to pick up a changed contrast setting.
    const bool contrast = views::Accessibility::shared().increaseContrast();
    painter.strokePath(shape, QPen(QColor::fromRgbF(1, 1, 1, contrast ? 0.4f : 0.07f), 1));
}

// fill() depends on this flag, so a change needs a repaint but no new layout.
void StarterCard::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void StarterCard::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// ---- EmptyConversation

EmptyConversation::EmptyConversation(std::string preset, std::function<void(const agent::Starter&)> onPick,
                                     const std::vector<agent::Starter>& starters, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(16);
    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    header->setContentsMargins(0, 0, 0, 0);
    title_ = plainLabel("What should be on camera?", views::Fonts::system(15, QFont::DemiBold), this);
    QPalette ink = title_->palette();
    ink.setColor(QPalette::WindowText, Theme::ink());
    title_->setPalette(ink);
    subtitle_ = plainLabel("Describe it, or start from one of these.", views::Fonts::system(12), this);
    subtitle_->setWordWrap(true);
    paintInShade(subtitle_, Theme::Shade::mutedGrey);
    header->addWidget(title_);
    header->addWidget(subtitle_);
    column->addLayout(header);
    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(gap);
    grid->setVerticalSpacing(gap);
    // Equal shares: a last single card keeps the width of a column beside its empty twin.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    // Fills the grid row by row: the fifth starter, i = 4, lands in row 2, column 0.
    for (std::size_t i = 0; i < starters.size(); ++i) {
        const agent::Starter& starter = starters[i];
        // The lambda copies both the callback and the starter, so a click does not depend on the
        // constructor's arguments still existing.
        auto* card = new StarterCard(starter, preset, [onPick, starter] {
            if (onPick) {
                onPick(starter);
            }
        }, this);
        // A row's cards share its height: one whose description takes two lines does not
        // leave its neighbour floating halfway down.
        grid->addWidget(card, int(i / 2), int(i % 2));
        // A plain pointer for lookup; the card is a child of this widget, which deletes it.
        cards_.push_back(card);
    }
    column->addLayout(grid);
}

}  // namespace dorediz::conversation
