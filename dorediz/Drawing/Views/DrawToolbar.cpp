#include "dorediz/Drawing/Views/DrawToolbar.h"

#include <QColorDialog>
#include <QConicalGradient>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <fmt/format.h>

#include "dorediz/Drawing/Views/DrawInkColor.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/BrandButton.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/ControlSize.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::drawing {

namespace {

using views::Theme;

struct ToolRow {
    DrawToolbar::Tool tool;
    const char* symbol;
    const char* title;
};
constexpr std::array<ToolRow, 5> toolRows{{
    {DrawToolbar::Tool::pen, "pencil.tip", "Pen"},
    {DrawToolbar::Tool::arrow, "arrow.up.right", "Arrow"},
    {DrawToolbar::Tool::ellipse, "circle", "Ellipse"},
    {DrawToolbar::Tool::rectangle, "rectangle", "Box"},
    {DrawToolbar::Tool::line, "line.diagonal", "Line"},
}};

bool contrast() {
    return views::Accessibility::shared().increaseContrast();
}

// A plain button drawn by its owner. `current` is the selected trait: shown as checked to
// assistive technology, and never toggled by a click (the model decides what is current).
class PaintedButton final : public QAbstractButton {
  public:
    using Paint = std::function<void(QPainter&, const PaintedButton&)>;
    PaintedButton(QSize size, Paint paint, QWidget* parent) : QAbstractButton(parent), paint_(std::move(paint)) {
        setFixedSize(size);
        setFocusPolicy(Qt::NoFocus);
        setCheckable(true);
    }
    void setCurrent(bool on) {
        setChecked(on);
        update();
    }
    bool current() const { return isChecked(); }

  protected:
    void nextCheckState() override {}
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled()) {
            p.setOpacity(0.38);
        }
        paint_(p, *this);
    }

  private:
    Paint paint_;
};

PaintedButton* symbolButton(const char* symbol, std::function<bool()> current, QWidget* parent) {
    return new PaintedButton(
        QSize(30, 28),
        [symbol, current = std::move(current)](QPainter& p, const PaintedButton& button) {
            const QRectF frame = button.rect();
            const bool on = current && current();
            if (on) {
                p.fillPath(views::continuousRoundedRect(frame, 7), Theme::raised());
            }
            p.setPen(on ? Theme::brand() : Theme::shade(Theme::Shade::softGrey, contrast()));
            views::Symbols::paint(p, symbol, QRectF(frame.center() - QPointF(6.5, 6.5), QSizeF(13, 13)));
        },
        parent);
}

// A swatch: its fill in a 16 × 16 circle with a faint white inner line, 4 px around it, and
// a 1.5 px ink ring when it is the current ink.
void paintSwatch(QPainter& p, const PaintedButton& button, const std::function<void(QPainter&, const QRectF&)>& fill) {
    const QRectF frame = button.rect();
    const QRectF dot(frame.center() - QPointF(8, 8), QSizeF(16, 16));
    fill(p, dot);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Theme::shade(Theme::Shade::hairlineWhite, contrast()), 1));
    p.drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
    if (button.current()) {
        p.setPen(QPen(Theme::ink(), 1.5));
        p.drawEllipse(dot.adjusted(-4 + 0.75, -4 + 0.75, 4 - 0.75, 4 - 0.75));
    }
}

void paintAccentRing(QPainter& p, const QRectF& dot) {
    QConicalGradient gradient(dot.center(), 90);
    const QColor light = QColor::fromRgbF(1.00f, 0.82f, 0.48f);
    gradient.setColorAt(0, light);
    gradient.setColorAt(1.0 / 3, QColor::fromRgbF(0.71f, 0.33f, 0.12f));
    gradient.setColorAt(2.0 / 3, QColor::fromRgbF(0.96f, 0.71f, 0.00f));
    gradient.setColorAt(1, light);
    // The inner border of the circle, 5 px wide.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QBrush(gradient), 5));
    p.drawEllipse(dot.adjusted(2.5, 2.5, -2.5, -2.5));
}

QWidget* divider(QWidget* parent) {
    class Divider final : public QWidget {
      public:
        explicit Divider(QWidget* parent) : QWidget(parent) { setFixedSize(17, 18); }

      protected:
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            p.fillRect(QRectF(8, 0, 1, 18), Theme::shade(Theme::Shade::dividerWhite, contrast()));
        }
    };
    return new Divider(parent);
}

}  // namespace

DrawToolbar::DrawToolbar(model::Drawing& drawing, QWidget* parent) : QWidget(parent), drawing_(drawing) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(4);
    row->setSizeConstraint(QLayout::SetFixedSize);

    for (const ToolRow& entry : toolRows) {
        const Tool tool = entry.tool;
        PaintedButton* button = symbolButton(entry.symbol, [this, tool] { return drawing_.tool() == tool; }, this);
        button->setAccessibleName(QString::fromUtf8(entry.title));
        button->setToolTip(QString::fromStdString(
            fmt::format("{} ({})", entry.title, static_cast<int>(tool))));
        connect(button, &QAbstractButton::clicked, this, [this, tool] {
            drawing_.setTool(tool);
            refresh();
        });
        tools_.push_back(button);
        row->addWidget(button);
    }
    row->addWidget(divider(this));

    auto addSwatch = [&](Ink ink, const QString& name, std::function<void(QPainter&, const QRectF&)> fill) {
        auto* swatch = new PaintedButton(
            QSize(26, 28), [fill = std::move(fill)](QPainter& p, const PaintedButton& b) { paintSwatch(p, b, fill); },
            this);
        swatch->setAccessibleName(name);
        swatch->setToolTip(name);
        connect(swatch, &QAbstractButton::clicked, this, [this, ink] {
            drawing_.setInk(ink);
            refresh();
        });
        swatches_.push_back(swatch);
        row->addWidget(swatch);
    };
    addSwatch(Ink::accent(), QStringLiteral("The look's accent"), paintAccentRing);
    for (const std::uint32_t value : swatchValues) {
        const QColor colour = *inkColor(Ink::rgb(value));
        addSwatch(Ink::rgb(value), QString::fromStdString(fmt::format("#{:06X}", value)),
                  [colour](QPainter& p, const QRectF& dot) {
                      p.setPen(Qt::NoPen);
                      p.setBrush(colour);
                      p.drawEllipse(dot);
                  });
    }
    picker_ = new PaintedButton(
        QSize(30, 28),
        [this](QPainter& p, const PaintedButton& b) {
            const QRectF well(b.rect().center() - QPointF(11, 7), QSizeF(22, 14));
            p.setPen(QPen(Theme::shade(Theme::Shade::hairlineWhite, contrast()), 1));
            p.setBrush(pickerColour());
            p.drawRoundedRect(well.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        },
        this);
    picker_->setAccessibleName(QStringLiteral("Ink"));
    picker_->setToolTip(QStringLiteral("Any color"));
    connect(picker_, &QAbstractButton::clicked, this, &DrawToolbar::openPicker);
    row->addWidget(picker_);
    row->addWidget(divider(this));

    undo_ = symbolButton("arrow.uturn.backward", {}, this);
    undo_->setAccessibleName(QStringLiteral("Undo last stroke"));
    undo_->setToolTip(QStringLiteral("Undo last stroke (Backspace)"));
    connect(undo_, &QAbstractButton::clicked, this, [this] { drawing_.undo(); });
    row->addWidget(undo_);
    clear_ = symbolButton("trash", {}, this);
    clear_->setAccessibleName(QStringLiteral("Clear the drawing"));
    clear_->setToolTip(QStringLiteral("Clear the drawing"));
    connect(clear_, &QAbstractButton::clicked, this, [this] { drawing_.clear(); });
    row->addWidget(clear_);
    row->addWidget(divider(this));

    auto* done = new views::BrandButton(QStringLiteral("Done"), this);
    views::setControlSize(done, views::ControlSize::small);
    done->setToolTip(QStringLiteral("Leave drawing (Esc)"));
    connect(done, &QAbstractButton::clicked, this, [this] { drawing_.leave(); });
    done_ = done;
    row->addWidget(done);

    subscriptions_.push_back(drawing_.tool.subscribe([this](const Tool&) { refresh(); }));
    subscriptions_.push_back(drawing_.ink.subscribe([this](const Ink&) { refresh(); }));
    subscriptions_.push_back(drawing_.strokeCount.subscribe([this](const int&) { refresh(); }));
    views::repaintOnAccessibilityChange(this);
    refresh();
}

DrawToolbar::~DrawToolbar() {
    if (arrowPushed_) {
        arrowPushed_ = false;
        QGuiApplication::restoreOverrideCursor();
    }
}

QAbstractButton* DrawToolbar::toolButton(Tool tool) const {
    return tools_.at(static_cast<std::size_t>(tool) - 1);
}

std::vector<QAbstractButton*> DrawToolbar::colourSwatches() const {
    return {swatches_.begin() + 1, swatches_.end()};
}

QColor DrawToolbar::pickerColour() const {
    return inkColor(drawing_.ink()).value_or(Theme::brand());
}

void DrawToolbar::chooseColour(const QColor& colour) {
    drawing_.setInk(inkFromColor(colour));
    refresh();
}

void DrawToolbar::openPicker() {
    if (!dialog_) {
        dialog_ = new QColorDialog(this);
        dialog_->setOption(QColorDialog::ShowAlphaChannel, false);
        dialog_->setWindowTitle(QStringLiteral("Ink"));
        connect(dialog_, &QColorDialog::colorSelected, this, &DrawToolbar::chooseColour);
    }
    dialog_->setCurrentColor(pickerColour());
    dialog_->open();
}

void DrawToolbar::refresh() {
    const Tool tool = drawing_.tool();
    for (std::size_t i = 0; i < tools_.size(); ++i) {
        static_cast<PaintedButton*>(tools_[i])->setCurrent(toolRows[i].tool == tool);
    }
    const Ink ink = drawing_.ink();
    static_cast<PaintedButton*>(swatches_[0])->setCurrent(ink.isAccent);
    for (std::size_t i = 0; i < swatchValues.size(); ++i) {
        static_cast<PaintedButton*>(swatches_[i + 1])->setCurrent(ink == Ink::rgb(swatchValues[i]));
    }
    picker_->update();
    const bool strokes = drawing_.strokeCount() > 0;
    undo_->setEnabled(strokes);
    clear_->setEnabled(strokes);
}

void DrawToolbar::hoverChanged(bool inside) {
    if (inside == arrowPushed_) {
        return;
    }
    arrowPushed_ = inside;
    if (inside) {
        QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
    } else {
        QGuiApplication::restoreOverrideCursor();
    }
}

void DrawToolbar::enterEvent(QEnterEvent* event) {
    hoverChanged(true);
    QWidget::enterEvent(event);
}

void DrawToolbar::leaveEvent(QEvent* event) {
    hoverChanged(false);
    QWidget::leaveEvent(event);
}

void DrawToolbar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath capsule = views::continuousRoundedRect(pill, pill.height() / 2);
    QColor bar = Theme::bar();
    bar.setAlphaF(0.96f);
    p.fillPath(capsule, bar);
    p.strokePath(capsule, QPen(Theme::shade(Theme::Shade::hairlineWhite, contrast()), 1));
}

}  // namespace dorediz::drawing
