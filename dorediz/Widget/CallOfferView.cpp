/*
 * Shows the next-call offer as a card that is built anew whenever the offer or the accessibility
 * settings change, and hides the view when there is no offer. The view holds the outline and the
 * size rules, and the card inside it paints from them, so both must cover the same area. Clicks on
 * the card go straight to the next-call model; the view changes only when the model's offer does.
 * One flag, fixed at construction, chooses between the bubble with shadow margins and the plain
 * panel card.
 */
#include "dorediz/Widget/CallOfferView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/BrandButton.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Theme.h"
#include "dorediz/Widget/BubbleShadow.h"
#include "dorediz/Widget/ItemTransition.h"
#include "dorediz/Widget/PlainButton.h"
#include "dorediz/Widget/TipShape.h"

namespace dorediz::widget {

using views::Theme;
using Shade = views::Theme::Shade;

namespace {

constexpr int closeSide = 24;
constexpr int panelRadius = 8;
// The name is shown in two lines at most; more than this could never fit them.
constexpr int nameScan = 300;

QLabel* textLabel(const QString& text, int size, QFont::Weight weight, const QColor& colour, bool wrap,
                  QWidget* parent) {
    QLabel* label = plainLabel(text, views::Fonts::system(size, weight), colour, parent);
    label->setWordWrap(wrap);
    return label;
}

// The name in two lines of `width` at most, the second cut with an ellipsis when it does not
// fit; broken here so a long word breaks too.
QString twoLines(const QString& name, int width) {
    // The measuring font has to match the one the name label is given, semibold 13, or the breaks
    // computed here would not fit the drawn text.
    const QFont font = views::Fonts::system(13, QFont::DemiBold);
    const QString text = name.left(nameScan).simplified();
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    std::vector<std::pair<int, int>> lines;
    // A third line is laid out only to learn that the text overflows; its content is never used.
    for (QTextLine line = layout.createLine(); line.isValid() && lines.size() < 3; line = layout.createLine()) {
        line.setLineWidth(width);
        lines.emplace_back(line.textStart(), line.textLength());
    }
    layout.endLayout();
    if (lines.size() <= 2) {
        QStringList parts;
        for (const auto& [start, length] : lines) {
            parts << text.mid(start, length).trimmed();
        }
        return parts.join('\n');
    }
    const QString first = text.mid(lines[0].first, lines[0].second).trimmed();
    // Takes everything from the second line's start to the end of the text, not just that line, so
    // the ellipsis stands for all that was cut.
    const QString rest = text.mid(lines[1].first).trimmed();
    return first + '\n' + QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
}

// The card's face: its outline drawn by the view, so the fade takes it along.
class OfferCard final : public QWidget {
  public:
    OfferCard(const CallOfferView& view, QWidget* parent) : QWidget(parent), view_(view) {
        setAttribute(Qt::WA_TranslucentBackground);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The outline is in the view's coordinates. It fits here because the card is kept at the
        // view's full size, shadow margins included.
        const QPainterPath shape = view_.cardShape();
        shadow_.paint(painter, shape, view_.shadowOpacity());
        painter.setPen(QPen(Theme::shade(Shade::dividerWhite), 1));
        painter.setBrush(Theme::well());
        painter.drawPath(shape);
    }

  private:
    const CallOfferView& view_;
    BubbleShadow shadow_;
};

}  // namespace

CallOfferView::CallOfferView(model::NextCall& next, bool inPanel, QWidget* parent)
    : QWidget(parent), next_(next), inPanel_(inPanel) {
    setAttribute(Qt::WA_TranslucentBackground);
    watching_.push_back(next_.offer.subscribe([this](const std::optional<model::NextCall::Offer>& o) { apply(o); }));
    // Colours are fixed when the card is built, so a change of contrast needs a rebuild, not just
    // a repaint.
    connect(&views::Accessibility::shared(), &views::Accessibility::changed, this, [this] { apply(next_.offer()); });
    apply(next_.offer());
}

CallOfferView::~CallOfferView() {
    // The callback captures this view, so the subscription is dropped before anything else of the
    // view is torn down.
    watching_.clear();
}

QMargins CallOfferView::outer() const {
    return inPanel_ ? QMargins() : BubbleShadow::margins();
}

int CallOfferView::pillMiddle() const {
    return outer().top() + nubMiddle;
}

void CallOfferView::apply(const std::optional<model::NextCall::Offer>& offer) {
    // True only when an offer arrives where no card stood. Replacing an offer or rebuilding for a
    // contrast change therefore does not play the entrance again.
    const bool fresh = offer && !card_;
    // Deleting the card deletes the labels and buttons inside it, so the pointers to them are
    // cleared along with it. The accessors return null until a new card sets them, and the note
    // stays null for an offer without a mirroring text.
    delete card_;
    card_ = nullptr;
    name_ = nullptr;
    note_ = nullptr;
    show_ = nullptr;
    close_ = nullptr;
    if (offer) {
        const bool contrast = views::Accessibility::shared().increaseContrast();
        const QColor soft = Theme::shade(Shade::softGrey, contrast);
        const QColor muted = Theme::shade(Shade::mutedGrey, contrast);
        card_ = new OfferCard(*this, this);
        auto* column = new QVBoxLayout(card_);
        const QMargins m = outer();
        column->setContentsMargins(m.left() + 16, m.top() + 12, m.right() + (inPanel_ ? 12 : 17), m.bottom() + 12);
        column->setSpacing(12);

        auto* top = new QHBoxLayout();
        top->setSpacing(8);
        auto* words = new QVBoxLayout();
        words->setSpacing(4);
        words->addWidget(textLabel(QStringLiteral("Ready for this call"), 12, QFont::Normal, soft, false, card_));
        // The name label does not wrap, so its line breaks must be computed up front. In the
        // bubble the words get 285 - 16 - 17 - 8 - 24 = 220 pixels: side paddings, row spacing and
        // close button taken off. The paddings repeat those in the column's margins and must
        // change with them.
        const int textWidth = (inPanel_ ? 240 : bubbleWidth - 16 - 17) - 8 - closeSide;
        name_ = textLabel(twoLines(QString::fromStdString(offer->name), textWidth), 13, QFont::DemiBold, Theme::ink(),
                          false, card_);
        name_->setToolTip(QString::fromStdString(offer->name).left(nameScan));
        words->addWidget(name_);
        words->addWidget(
            textLabel(QStringLiteral("Nobody sees it until you show it."), 12, QFont::Normal, soft, true, card_));
        top->addLayout(words, 1);
        auto* close = PlainButton::symbol("xmark", 12, closeSide, muted, card_);
        close->setToolTip(QStringLiteral("Not now"));
        close->setAccessibleName(QStringLiteral("Not now"));
        connect(close, &QAbstractButton::clicked, this, [this] { next_.closeOffer(); });
        close_ = close;
        top->addWidget(close, 0, Qt::AlignTop);
        column->addLayout(top);

        auto* show = new views::BrandButton(QStringLiteral("Show"), card_);
        show->setToolTip(QStringLiteral("Puts it on your camera, for everyone on the call"));
        connect(show, &QAbstractButton::clicked, this, [this] { next_.showOffer(); });
        show_ = show;
        column->addWidget(show, 0, Qt::AlignLeft);
        if (offer->mirroring) {
            note_ = textLabel(QString::fromStdString(*offer->mirroring), 12, QFont::Normal, soft, true, card_);
            column->addWidget(note_);
        }
        card_->setGeometry(rect());
        card_->show();
        const QSize hint = sizeHint();
        // In the panel the width belongs to the surrounding layout, so only the height is
        // recomputed; the bubble takes its full hint. The resize then passes the new size to the
        // card.
        resize(inPanel_ && width() > 0 ? QSize(width(), heightForWidth(width())) : hint);
        if (fresh) {
            ItemTransition::appear(card_, ItemTransition::Edge::trailing);
        }
    }
    setVisible(card_ != nullptr);
    updateGeometry();
    update();
}

QSize CallOfferView::sizeHint() const {
    if (!card_) {
        return {0, 0};
    }
    // The bubble asks for 285 + 10 + 10 = 305, because the card's layout carries the shadow
    // margins in its own margins and so expects the full outer width.
    const int w = inPanel_ ? std::max(width(), 240) : bubbleWidth + outer().left() + outer().right();
    return {w, heightForWidth(w)};
}

int CallOfferView::heightForWidth(int width) const {
    return card_ ? card_->layout()->heightForWidth(width) : 0;
}

void CallOfferView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (card_) {
        // Only the size follows the view. The card's position is kept, so a card that is displaced
        // at this moment is not snapped back.
        card_->setGeometry(QRect(card_->pos(), size()));
    }
}

QRectF CallOfferView::cardRect() const {
    return QRectF(rect()).marginsRemoved(QMarginsF(outer()));
}

QPainterPath CallOfferView::cardShape() const {
    const QRectF r = cardRect();
    if (inPanel_) {
        return views::continuousRoundedRect(r, panelRadius);
    }
    return TipShape{}.path(r);
}

}  // namespace dorediz::widget
