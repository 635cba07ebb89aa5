#include "dorediz/Widget/SuggestionChipView.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"
#include "dorediz/Widget/BubbleShadow.h"
#include "dorediz/Widget/ItemTransition.h"
#include "dorediz/Widget/PlainButton.h"

namespace dorediz::widget {

using views::Theme;
using Shade = views::Theme::Shade;

namespace {

constexpr int fontSize = 12;
constexpr int spacing = 8;
constexpr int leadingPadding = 12;
constexpr int trailingPadding = 8;
constexpr int closeSide = 28;
// A title of any length stays on one line the widget can hold.
constexpr int titleWidth = 240;
// The quote is cut long before it could matter, so a huge line costs nothing to lay out.
constexpr int quoteScan = 400;

QString oneLine(QString text) {
    for (QChar& c : text) {
        if (c == '\n' || c == '\r' || c == '\t' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
            c = ' ';
        }
    }
    return text;
}

}  // namespace

QString SuggestionChipView::backLabel(const Chip& chip) {
    const QString title = QString::fromStdString(chip.suggestion.card.title);
    if (std::holds_alternative<agent::LiveCard::Cue>(chip.suggestion.card.target)) {
        return "Hide " + title;
    }
    if (chip.slideBefore) {
        return "Back to slide " + QString::number(*chip.slideBefore + 1);
    }
    return "Take " + title + " off";
}

QString SuggestionChipView::quoteText(const QString& quote, int width) {
    const QString line = oneLine(quote.left(quoteScan));
    const QFontMetrics metrics(views::Fonts::system(fontSize));
    return metrics.elidedText(QStringLiteral("\u201c") + line + QStringLiteral("\u201d"), Qt::ElideRight, width);
}

SuggestionChipView::SuggestionChipView(session::AgentSession& agent, QWidget* parent)
    : QWidget(parent), agent_(agent) {
    setAttribute(Qt::WA_TranslucentBackground);
    watching_.push_back(agent_.published.suggestion.subscribe([this](const std::optional<Chip>& chip) { apply(chip); }));
    connect(&views::Accessibility::shared(), &views::Accessibility::changed, this,
            [this] { apply(agent_.published.suggestion()); });
    apply(agent_.published.suggestion());
}

SuggestionChipView::~SuggestionChipView() {
    watching_.clear();
}

QSize SuggestionChipView::sizeHint() const {
    return chip_ ? chip_->sizeHint() : QSize(0, 0);
}

void SuggestionChipView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (chip_) {
        chip_->resize(size());
    }
}

void SuggestionChipView::apply(const std::optional<Chip>& chip) {
    const bool fresh = chip && (!chip_ || chip_->id() != chip->suggestion.id);
    delete chip_;
    chip_ = nullptr;
    if (chip) {
        chip_ = new SuggestionChip(agent_, *chip, this);
        chip_->resize(chip_->sizeHint());
        resize(chip_->sizeHint());
        chip_->show();
        if (fresh) {
            ItemTransition::appear(chip_, ItemTransition::Edge::bottom);
        }
    }
    setVisible(chip_ != nullptr);
    updateGeometry();
}

SuggestionChip::SuggestionChip(session::AgentSession& agent, const SuggestionChipView::Chip& chip, QWidget* parent)
    : QWidget(parent), id_(chip.suggestion.id) {
    setAttribute(Qt::WA_TranslucentBackground);
    const bool contrast = views::Accessibility::shared().increaseContrast();
    const QColor muted = Theme::shade(Shade::mutedGrey, contrast);
    const QFont regular = views::Fonts::system(fontSize);
    const QFont semibold = views::Fonts::system(fontSize, QFont::DemiBold);
    const QMargins shadow = BubbleShadow::margins();

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(shadow.left() + leadingPadding, shadow.top(), shadow.right() + trailingPadding,
                            shadow.bottom());
    row->setSpacing(spacing);
    auto* sparkles = new QLabel(this);
    sparkles->setPixmap(views::Symbols::pixmap("sparkles", fontSize, Theme::brand(), devicePixelRatioF()));
    row->addWidget(sparkles, 0, Qt::AlignVCenter);

    const QString title = QString::fromStdString(chip.suggestion.card.title);
    if (!chip.shown) {
        const QString cut = QFontMetrics(semibold).elidedText(oneLine(title.left(quoteScan)), Qt::ElideRight, titleWidth);
        title_ = plainLabel(cut, semibold, Theme::ink(), this);
        if (cut != title) {
            title_->setToolTip(title);
        }
        row->addWidget(title_, 0, Qt::AlignVCenter);
        if (chip.suggestion.quote) {
            const QString quote = QString::fromStdString(*chip.suggestion.quote);
            quote_ = plainLabel(SuggestionChipView::quoteText(quote, SuggestionChipView::quoteWidth), regular,
                               contrast ? Theme::ink() : muted, this);
            quote_->setMaximumWidth(SuggestionChipView::quoteWidth);
            quote_->setToolTip(quote);
            row->addWidget(quote_, 0, Qt::AlignVCenter);
        }
        auto* show = new PlainButton(QStringLiteral("Show"), semibold, Theme::brand(), this);
        show->setTrailing(QString::fromUtf8(SuggestionChipView::shortcut), regular, contrast ? Theme::ink() : muted);
        QObject::connect(show, &QAbstractButton::clicked, this, [&agent] { agent.showSuggestion(); });
        show_ = show;
        row->addWidget(show, 0, Qt::AlignVCenter);
    } else {
        auto* back = new PlainButton(SuggestionChipView::backLabel(chip), semibold, Theme::brand(), this);
        back->setToolTip(QString::fromUtf8(SuggestionChipView::shortcut));
        QObject::connect(back, &QAbstractButton::clicked, this, [&agent] { agent.hideSuggestion(); });
        back_ = back;
        row->addWidget(back, 0, Qt::AlignVCenter);
    }

    const QString closeText = chip.shown ? QStringLiteral("Keep it on camera")
                                         : QStringLiteral("Don\u2019t offer this again during this call");
    auto* close = PlainButton::symbol("xmark", fontSize, closeSide, contrast ? Theme::ink() : muted, this);
    close->setAccessibleName(closeText);
    close->setToolTip(closeText);
    QObject::connect(close, &QAbstractButton::clicked, this, [&agent] { agent.dismissSuggestion(); });
    close_ = close;
    row->addWidget(close, 0, Qt::AlignVCenter);

    setFixedHeight(SuggestionChipView::height + shadow.top() + shadow.bottom());
}

QRectF SuggestionChip::capsule() const {
    const QMargins shadow = BubbleShadow::margins();
    return QRectF(shadow.left(), shadow.top(), width() - shadow.left() - shadow.right(), SuggestionChipView::height);
}

void SuggestionChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF c = capsule().adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = views::continuousRoundedRect(c, c.height() / 2);
    shadow_.paint(painter, shape);
    QColor fill = Theme::raised();
    fill.setAlphaF(0.96f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawPath(shape);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Theme::shade(Shade::hairlineWhite), 1));
    painter.drawPath(shape);
}

}  // namespace dorediz::widget
