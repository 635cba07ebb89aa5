#include "dorediz/Stage/Views/StageToolbar.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

#include "dorediz/Stage/Views/SelectionStageInput.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::stage {

namespace {

constexpr int itemHeight = 28;
constexpr int padding = 8;
constexpr int symbolSize = 13;
constexpr int symbolGap = 5;

QFont itemFont() {
    return views::Fonts::system(12, QFont::Medium);
}

}  // namespace

// ---- StageToolbarButton

StageToolbarButton::StageToolbarButton(const QString& title, std::string symbol, const QString& help,
                                       QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)) {
    setText(title);
    setToolTip(help);
    setAccessibleName(title.isEmpty() ? help : title);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setFont(itemFont());
}

QSize StageToolbarButton::sizeHint() const {
    if (text().isEmpty()) {
        return {itemHeight, itemHeight};
    }
    const int textWidth = fontMetrics().horizontalAdvance(text());
    return {padding + symbolSize + symbolGap + textWidth + padding, itemHeight};
}

QColor StageToolbarButton::fill() const {
    if (isDown()) {
        return QColor::fromRgbF(1, 1, 1, 0.12f);
    }
    if (hovering_ && isEnabled()) {
        return views::Theme::hover();
    }
    return Qt::transparent;
}

void StageToolbarButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void StageToolbarButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void StageToolbarButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : 0.38);
    const QColor back = fill();
    if (back.alpha() > 0) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(shape, back);
    }
    painter.setPen(views::Theme::ink());
    if (text().isEmpty()) {
        views::Symbols::paint(painter, symbol_, QRectF(rect()).adjusted(8, 8, -8, -8));  // 12 px
        return;
    }
    const QRectF symbolRect(padding, (height() - symbolSize) / 2.0, symbolSize, symbolSize);
    views::Symbols::paint(painter, symbol_, symbolRect);
    painter.setFont(font());
    painter.drawText(QRectF(symbolRect.right() + symbolGap, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter,
                     text());
}

// ---- StagePanel

StagePanel::StagePanel(QWidget* parent) : QWidget(parent), row_(new QHBoxLayout(this)) {
    row_->setContentsMargins(4, 4, 4, 4);
    row_->setSpacing(4);
    row_->setSizeConstraint(QLayout::SetFixedSize);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.35f));
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 3);
    setGraphicsEffect(shadow);
    views::repaintOnAccessibilityChange(this);
}

void StagePanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
    painter.fillPath(shape, views::Theme::raised());
    painter.setPen(QPen(views::Theme::shade(views::Theme::Shade::dividerWhite), 1));
    painter.drawPath(shape);
}

// ---- StageToolbar

namespace {

// The 16 px divider between the card's items and Undo.
class ToolbarDivider final : public QWidget {
  public:
    explicit ToolbarDivider(QWidget* parent) : QWidget(parent) { setFixedSize(1, 16); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), views::Theme::shade(views::Theme::Shade::dividerWhite));
    }
};

}  // namespace

StageToolbar::StageToolbar(model::StageSelection& selection, model::StageAgent& agent, bool undoOnly,
                           QWidget* parent)
    : StagePanel(parent),
      selection_(selection),
      agent_(agent),
      undoOnly_(undoOnly),
      ask_(new StageToolbarButton("Ask", "sparkles", "Ask dorediz to change it", this)),
      more_(new StageToolbarButton("", "ellipsis", "More", this)),
      divider_(new ToolbarDivider(this)),
      undo_(new StageToolbarButton("Undo", "arrow.uturn.backward", "Undo the last change", this)),
      alive_(selection.guard()) {
    more_->setAccessibleName("More");
    row()->addWidget(ask_, 0, Qt::AlignVCenter);
    row()->addWidget(more_, 0, Qt::AlignVCenter);
    row()->addWidget(divider_, 0, Qt::AlignVCenter);
    row()->addWidget(undo_, 0, Qt::AlignVCenter);
    connect(ask_, &QAbstractButton::clicked, this, [this] {
        if (alive_) {
            selection_.asking.set(true);
        }
    });
    connect(more_, &QAbstractButton::clicked, this, [this] { openMore(); });
    connect(undo_, &QAbstractButton::clicked, this, [this] {
        if (alive_) {
            selection_.undo();
        }
    });
    refresh();
}

StageToolbar::~StageToolbar() = default;

void StageToolbar::setUndoOnly(bool on) {
    if (undoOnly_ != on) {
        undoOnly_ = on;
        refresh();
    }
}

void StageToolbar::refresh() {
    if (!alive_) {
        return;
    }
    const std::optional<std::string> id = selection_.selectedID();
    const bool working = id && agent_.quickEdits()().count(*id) > 0;
    const bool undo = selection_.showsUndo();
    ask_->setVisible(!undoOnly_);
    more_->setVisible(!undoOnly_);
    ask_->setEnabled(id && !working);
    divider_->setVisible(undo && !undoOnly_);
    undo_->setVisible(undo);
    adjustSize();
}

bool StageToolbar::isEmpty() const {
    return undoOnly_ && !undo_->isVisibleTo(this);
}

std::unique_ptr<QMenu> StageToolbar::moreMenu() const {
    if (!alive_) {
        return nullptr;
    }
    return overlayview::SelectionStageInput::menu(selection_.moreMenu());
}

void StageToolbar::openMore() {
    shown_ = moreMenu();
    if (shown_) {
        shown_->popup(more_->mapToGlobal(QPoint(0, more_->height() + 4)));
    }
}

}  // namespace dorediz::stage
