#include "dorediz/Guide/CardParts.h"

#include <QAbstractButton>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Common/Kicker.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Motion.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::guide {

using views::Theme;

QLabel* cardText(const std::string& text, const QFont& font, const QColor& colour, int lineSpacing, bool wrap) {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setText(QString::fromStdString(text));
    QFont spaced = font;
    label->setFont(spaced);
    label->setWordWrap(wrap);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    if (lineSpacing > 0) {
        // QLabel has no line spacing of its own; the margin keeps the block's rhythm.
        label->setContentsMargins(0, lineSpacing / 2, 0, lineSpacing / 2);
    }
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

CardFrame::CardFrame(QWidget* parent) : QWidget(parent) {
    setFixedWidth(width);
    setAttribute(Qt::WA_TranslucentBackground);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    content_ = new QWidget(this);
    outer->addWidget(content_);
    column_ = new QVBoxLayout(content_);
    column_->setContentsMargins(padding, padding, padding, padding);
    column_->setSpacing(spacing);
    column_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    fade_ = new QGraphicsOpacityEffect(content_);
    fade_->setOpacity(1);
    fade_->setEnabled(false);
    content_->setGraphicsEffect(fade_);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.45f));
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 10);
    setGraphicsEffect(shadow);
    views::repaintOnAccessibilityChange(this);
}

void CardFrame::setBorder(const QColor& colour) {
    border_ = colour;
    update();
}

void CardFrame::changed(bool reduceMotion) {
    if (spring_) {
        spring_->stop();
        spring_->deleteLater();
        spring_ = nullptr;
    }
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
    fade_->setOpacity(0);
    connect(spring_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { fade_->setOpacity(value.toDouble()); });
    connect(spring_, &QVariantAnimation::finished, this, [this] {
        fade_->setOpacity(1);
        fade_->setEnabled(false);
    });
    spring_->start();
}

bool CardFrame::animating() const {
    return spring_ && spring_->state() == QAbstractAnimation::Running;
}

void CardFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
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
    QObject::connect(button, &QAbstractButton::clicked, row, [close = std::move(close)] {
        if (close) {
            close();
        }
    });
    layout->addWidget(button, 0, Qt::AlignVCenter);
    return row;
}

}  // namespace dorediz::guide
