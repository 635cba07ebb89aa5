#include "dorediz/Stage/Views/AskPopover.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <limits>

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::stage {

namespace {

constexpr int popoverWidth = 320;
constexpr int inset = 12;

// Empty once spaces and tabs at either end are gone (other characters count).
bool blank(const QString& text) {
    for (const QChar c : text) {
        if (c != u' ' && c != u'\t') {
            return false;
        }
    }
    return true;
}

}  // namespace

// ---- AskSendButton

AskSendButton::AskSendButton(QWidget* parent) : QAbstractButton(parent) {
    setToolTip("Send");
    setAccessibleName("Send");
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(22, 22);
}

QColor AskSendButton::circle() const {
    if (isEnabled()) {
        return views::Theme::brand();
    }
    return views::Theme::shade(views::Theme::Shade::mutedGrey);
}

void AskSendButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(circle());
    painter.drawEllipse(QRectF(rect()));
    painter.setPen(views::Theme::well());
    views::Symbols::paint(painter, "arrow.up", QRectF(rect()).adjusted(5, 5, -5, -5));
}

// ---- AskChipButton

AskChipButton::AskChipButton(const QString& title, QWidget* parent) : QAbstractButton(parent) {
    setText(title);
    setFont(views::Fonts::system(12, QFont::Medium));
    setFocusPolicy(Qt::NoFocus);
}

QSize AskChipButton::sizeHint() const {
    return {fontMetrics().horizontalAdvance(text()) + 16, 24};
}

void AskChipButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    painter.fillPath(capsule, views::Theme::raised());
    painter.setPen(QPen(views::Theme::shade(views::Theme::Shade::dividerWhite), 1));
    painter.drawPath(capsule);
    painter.setPen(views::Theme::ink());
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

// ---- AskPopover

AskPopover::AskPopover(model::StageSelection& selection, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint),
      selection_(selection),
      field_(new QLineEdit(this)),
      send_(new AskSendButton(this)),
      alive_(selection.guard()) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(8);

    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    auto* sparkles = new QLabel(this);
    sparkles->setPixmap(views::Symbols::pixmap("sparkles", 13, views::Theme::brand(), devicePixelRatioF()));
    first->addWidget(sparkles, 0, Qt::AlignVCenter);
    field_->setFrame(false);
    field_->setPlaceholderText("What should change?");
    field_->setFont(views::Fonts::system(13));
    // Long instructions are the model's to trim, not the field's to cut at 32767.
    field_->setMaxLength(std::numeric_limits<int>::max());
    QPalette palette = field_->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, views::Theme::ink());
    palette.setColor(QPalette::PlaceholderText, views::Theme::shade(views::Theme::Shade::mutedGrey));
    field_->setPalette(palette);
    first->addWidget(field_, 1, Qt::AlignVCenter);
    first->addWidget(send_, 0, Qt::AlignVCenter);
    column->addLayout(first);

    auto* second = new QHBoxLayout;
    second->setSpacing(4);
    for (const model::StageSelection::AskChip& chip : model::StageSelection::askChips) {
        auto* button = new AskChipButton(QString::fromUtf8(chip.title.data(), static_cast<qsizetype>(chip.title.size())),
                                         this);
        const QString text = QString::fromUtf8(chip.text.data(), static_cast<qsizetype>(chip.text.size()));
        const bool sends = chip.sends;
        connect(button, &QAbstractButton::clicked, this, [this, text, sends] {
            if (sends) {
                if (alive_) {
                    selection_.ask(text.toStdString());
                }
                return;
            }
            field_->setText(text);
            field_->setFocus(Qt::OtherFocusReason);
        });
        chips_.push_back(button);
        second->addWidget(button);
    }
    second->addStretch(1);
    column->addLayout(second);

    connect(field_, &QLineEdit::returnPressed, this, [this] { send(); });
    connect(send_, &QAbstractButton::clicked, this, [this] { send(); });
    connect(field_, &QLineEdit::textChanged, this, [this] { textChanged(); });
    textChanged();
    present(QRect(), true);
    views::repaintOnAccessibilityChange(this);
}

QString AskPopover::text() const {
    return field_->text();
}

void AskPopover::textChanged() {
    send_->setEnabled(!blank(field_->text()));
    send_->update();
}

void AskPopover::send() {
    if (alive_) {
        selection_.ask(field_->text().toStdString());
    }
}

void AskPopover::present(const QRect& anchor, bool toRight) {
    toRight_ = toRight;
    layout()->setContentsMargins(inset + (toRight ? arrowSize : 0), inset, inset + (toRight ? 0 : arrowSize), inset);
    setFixedWidth(popoverWidth + arrowSize);
    adjustSize();
    if (anchor.isNull()) {
        return;
    }
    const int y = anchor.center().y() - height() / 2;
    move(toRight ? QPoint(anchor.right() + 1, y) : QPoint(anchor.left() - width(), y));
    if (!isVisible()) {
        show();
    }
}

void AskPopover::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    field_->setFocus(Qt::PopupFocusReason);
}

void AskPopover::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A click elsewhere closes the popup; the selection stops asking with it.
    if (alive_ && selection_.asking()) {
        selection_.asking.set(false);
    }
}

void AskPopover::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(rect()).adjusted(toRight_ ? arrowSize : 0, 0, toRight_ ? 0 : -arrowSize, 0);
    QPainterPath shape;
    shape.addRoundedRect(body.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    const double cy = height() / 2.0;
    QPainterPath arrow;
    if (toRight_) {
        arrow.moveTo(body.left() + 1, cy - arrowSize);
        arrow.lineTo(0.5, cy);
        arrow.lineTo(body.left() + 1, cy + arrowSize);
    } else {
        arrow.moveTo(body.right() - 1, cy - arrowSize);
        arrow.lineTo(width() - 0.5, cy);
        arrow.lineTo(body.right() - 1, cy + arrowSize);
    }
    arrow.closeSubpath();
    shape = shape.united(arrow);
    painter.fillPath(shape, views::Theme::raised());
    painter.setPen(QPen(views::Theme::shade(views::Theme::Shade::dividerWhite), 1));
    painter.drawPath(shape);
}

}  // namespace dorediz::stage
