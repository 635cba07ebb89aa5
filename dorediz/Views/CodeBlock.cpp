/*
 * Shows code in a sideways-scrolling label, with a painted box behind it and a copy button
 * floating above. The button is in no layout: refreshButton() sets its text, size, place and
 * visibility, and has to run whenever the hover state, copied_ or the block's width changes.
 * copy() sets copied_ and schedules the reset on clock_, which is carried out on the main thread.
 * paintEvent() draws the box from an image it keeps between repaints.
 */
#include "dorediz/Views/CodeBlock.h"

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Hover.h"
#include "dorediz/Views/TextBlock.h"
#include "dorediz/Views/Theme.h"
#include "platform/runtime/MainThread.h"

#include <QApplication>
#include <QClipboard>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <chrono>

namespace dorediz::views {
namespace {

constexpr int kPadding = 12;
constexpr int kInset = 8;
constexpr auto kCopiedFor = std::chrono::milliseconds(1200);

// "Copy" / "Copied": a Theme::raised capsule with soft grey text, no bezel.
class CopyButton final : public QAbstractButton {
  public:
    explicit CopyButton(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }
    QSize sizeHint() const override {
        const QFontMetrics fm(Fonts::system(12, QFont::Medium));
        // The 16 px leave 8 on each side of the text.
        return {fm.horizontalAdvance(text()) + 16, 20};
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(rect());
        p.fillPath(continuousRoundedRect(r, r.height() / 2), Theme::raised());
        p.setPen(CodeBlock::copyTextColour());
        p.setFont(Fonts::system(12, QFont::Medium));
        p.drawText(r, Qt::AlignCenter, text());
    }
};

}  // namespace

// Members initialise in the order the class declares them. label_ reads code_ because the
// parameter has been moved from by then, and hover_ comes last because its callback works on
// button_.
CodeBlock::CodeBlock(QString code, platform::Clock& clock, QWidget* parent)
    : QWidget(parent),
      code_(std::move(code)),
      clock_(clock),
      scroll_(new QScrollArea(this)),
      label_(new TextBlock({code_, {}, {}}, Fonts::monospaced(12), Theme::ink(), kTextLineSpacing,
                           false, scroll_)),
      button_(new CopyButton(this)),
      hover_(new Hover(this, [this](bool) { refreshButton(); })) {
    // Plain text with no formats, so the code shows verbatim.
    label_->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    // The scroll area doesn't resize its widget, so the label has to take its full unwrapped size
    // itself.
    label_->adjustSize();

    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(false);
    scroll_->setWidget(label_);
    label_->setAutoFillBackground(false);  // the scroll area turns it on; the well shows through
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setAutoFillBackground(false);
    scroll_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // The viewport is exactly as tall as the label, which leaves only sideways scrolling.
    scroll_->setFixedHeight(label_->sizeHint().height());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll_);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

    connect(button_, &QAbstractButton::clicked, this, &CodeBlock::copy);
    repaintOnAccessibilityChange(this);
    repaintOnAccessibilityChange(button_);
    refreshButton();
}

bool CodeBlock::hovering() const {
    return hover_->hovering();
}

QColor CodeBlock::borderColour() {
    return QColor::fromRgbF(1, 1, 1, Accessibility::shared().increaseContrast() ? 0.4f : 0.07f);
}

QColor CodeBlock::copyTextColour() {
    return Theme::shade(Theme::Shade::softGrey);
}

QSize CodeBlock::sizeHint() const {
    return {0, scroll_->height()};
}

QSize CodeBlock::minimumSizeHint() const {
    return {0, scroll_->height()};
}

void CodeBlock::copy() {
    QApplication::clipboard()->setText(code_, QClipboard::Clipboard);
    copied_ = true;
    refreshButton();
    // The block may be destroyed before the timer ends; the guarded pointer then reads null and
    // the reset does nothing.
    QPointer<CodeBlock> self(this);
    auto reset = [self] {
        if (self) {
            self->copied_ = false;
            self->refreshButton();
        }
    };
    // Each press has its own timer; none is cancelled, so the first one ends "Copied".
    clock_.scheduleAfter(kCopiedFor, [reset] {
        // Widgets may only be touched on the main thread, so a callback arriving on another thread
        // posts the reset instead of running it.
        if (platform::MainThread::isCurrent()) {
            reset();
        } else {
            platform::MainThread::post(reset);
        }
    });
}

// The order matters: the size hint depends on the new text, and the position on the new width. In
// a 300 px block a 50 px button lands at x = 300 - 8 - 50 = 242. While "Copied" shows, the button
// stays visible even after the pointer has left.
void CodeBlock::refreshButton() {
    button_->setText(copied_ ? QStringLiteral("Copied") : QStringLiteral("Copy"));
    button_->resize(button_->sizeHint());
    button_->move(width() - kInset - button_->width(), kInset);
    button_->setVisible(copied_ || hover_->hovering());
    button_->raise();
}

void CodeBlock::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    refreshButton();
}

void CodeBlock::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Filling and stroking the antialiased box is the costliest part of a repaint (the raster
    // engine spreads it over threads), so the box is drawn once per size, ratio and border.
    const qreal dpr = p.device()->devicePixelRatioF();
    const QColor border = borderColour();
    if (box_.isNull() || box_.deviceIndependentSize() != QSizeF(size()) ||
        box_.devicePixelRatio() != dpr || boxBorder_ != border) {
        // The image is sized in device pixels, so a 300 x 80 block at ratio 2 gets 600 x 160.
        // Setting the ratio before the painter opens lets the drawing below use widget
        // coordinates.
        box_ = QImage(size() * dpr, QImage::Format_ARGB32_Premultiplied);
        box_.setDevicePixelRatio(dpr);
        box_.fill(Qt::transparent);
        QPainter b(&box_);
        b.setRenderHint(QPainter::Antialiasing);
        // The 1 px pen is centred on the path, so the half-pixel inset keeps the whole border
        // inside the image.
        const QPainterPath path =
            continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8);
        b.fillPath(path, Theme::well());
        b.setPen(QPen(border, 1));
        b.drawPath(path);
        // Remembered so that a contrast change, which alters the border but not the size, also
        // redraws the box.
        boxBorder_ = border;
    }
    p.drawImage(QPointF(0, 0), box_);
}

}  // namespace dorediz::views
