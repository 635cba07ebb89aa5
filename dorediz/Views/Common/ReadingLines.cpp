/*
 * Keeps a column of row widgets in step with a list of stage lines and the one that is current.
 * The constructor and setCurrent() both lead to rebuild(), which asks rowsFor() for the wanted
 * rows, compares them with rows_ by position, and keeps, replaces, adds or drops widgets to match.
 * Afterwards the widget at layout index i shows rows_[i]. Each row is a LineView that owns its own
 * fade, so replacing a row ends its fade.
 */
#include "dorediz/Views/Common/ReadingLines.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <algorithm>

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Common/AgentDot.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Motion.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::views {

namespace {

constexpr int markWidth = 8;
constexpr int gap = 8;
constexpr qreal dropFrom = 6;  // how far above its place a row starts

// One line: a tick or the thinking dot, then the text. It fades and slides in once.
class LineView final : public QWidget {
  public:
    LineView(const ReadingLines::Row& row, bool animate, QWidget* parent)
        : QWidget(parent), row_(row) {
        setAttribute(Qt::WA_TranslucentBackground);
        setFont(Fonts::system(12));
        if (!row.done) {
            dot_ = new AgentDot(AgentDot::Mode::thinking, this);
        }
        appear_.setStartValue(0.0);
        appear_.setEndValue(1.0);
        appear_.setDuration(ReadingLines::fadeMs);
        appear_.setEasingCurve(Motion::easeOut());
        connect(&appear_, &QVariantAnimation::valueChanged, this, [this] { update(); });
        const QFontMetrics m(font());
        const int markSpan = dot_ ? dot_->sizeHint().width() : markWidth;
        setMinimumSize(markSpan + gap + m.horizontalAdvance(row.text) + 1,
                       std::max(m.height(), dot_ ? dot_->sizeHint().height() : 0));
        if (dot_) {
            dot_->move(0, (minimumHeight() - dot_->height()) / 2);
        }
        repaintOnAccessibilityChange(this);
        if (animate) {
            Motion::run(&appear_);
        } else {
            appear_.setCurrentTime(appear_.duration());
        }
    }
    // A fade that isn't running counts as complete, whether it has finished or, for a row made
    // without one, was only set to its end.
    double shown() const {
        return appear_.state() == QAbstractAnimation::Running ? appear_.currentValue().toDouble() : 1.0;
    }
    QVariantAnimation* appearing() {
        return appear_.state() == QAbstractAnimation::Running ? &appear_ : nullptr;
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double t = shown();
        painter.setOpacity(t);
        // At t = 0 the row is drawn 6 above its place, at 0.5 it is 3 above, and at 1 it is in
        // place.
        painter.translate(0, -dropFrom * (1 - t));
        const int markSpan = dot_ ? dot_->width() : markWidth;
        if (row_.done) {
            painter.setPen(Theme::brand());
            Symbols::paint(painter, "checkmark", QRectF(-2, (height() - 12) / 2.0, 12, 12));
        }
        painter.setPen(Theme::shade(row_.done ? Theme::Shade::mutedGrey : Theme::Shade::softGrey));
        painter.drawText(QRectF(markSpan + gap, 0, width() - markSpan - gap, height()),
                         Qt::AlignLeft | Qt::AlignVCenter, row_.text);
    }

  private:
    ReadingLines::Row row_;
    AgentDot* dot_ = nullptr;
    QVariantAnimation appear_;
};

}  // namespace

// For lines a, b, c and current b this gives a ticked and b unticked. The last row returned is
// never ticked, and a repeated line counts at its first place.
std::vector<ReadingLines::Row> ReadingLines::rowsFor(const std::vector<std::string>& lines,
                                                     const std::string& current) {
    std::vector<Row> rows;
    if (lines.empty()) {
        return rows;
    }
    const auto found = std::find(lines.begin(), lines.end(), current);
    const std::size_t at = found == lines.end() ? 0 : static_cast<std::size_t>(found - lines.begin());
    for (std::size_t i = 0; i <= at; ++i) {
        rows.push_back({QString::fromStdString(lines[i]), i < at});
    }
    return rows;
}

ReadingLines::ReadingLines(std::vector<std::string> lines, const std::string& current, QWidget* parent)
    : QWidget(parent), lines_(std::move(lines)), current_(current) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(8);
    rebuild();
}

void ReadingLines::setCurrent(const std::string& current) {
    if (current != current_) {
        current_ = current;
        rebuild();
    }
}

std::vector<QWidget*> ReadingLines::rowViews() const {
    std::vector<QWidget*> views;
    for (int i = 0; i < column_->count(); ++i) {
        if (QWidget* w = column_->itemAt(i)->widget()) {
            views.push_back(w);
        }
    }
    return views;
}

// The cast holds because rebuild() puts nothing but LineViews into the column. The animation
// belongs to the row, so the pointer dies when rebuild() replaces or removes that row.
QVariantAnimation* ReadingLines::appearing(std::size_t row) const {
    const auto views = rowViews();
    return row < views.size() ? static_cast<LineView*>(views[row])->appearing() : nullptr;
}

double ReadingLines::shown(std::size_t row) const {
    const auto views = rowViews();
    return row < views.size() ? static_cast<LineView*>(views[row])->shown() : 0.0;
}

void ReadingLines::rebuild() {
    const std::vector<Row> next = rowsFor(lines_, current_);
    // The rows of the first build stand at once, without a fade.
    const bool first = column_->count() == 0 && rows_.empty();
    // Rows are known by their position: only a new position comes in with the fade.
    for (std::size_t i = 0; i < std::max(next.size(), rows_.size()); ++i) {
        QLayoutItem* item = i < static_cast<std::size_t>(column_->count()) ? column_->itemAt(static_cast<int>(i)) : nullptr;
        if (i >= next.size()) {
            break;
        }
        // An unchanged row keeps its widget, so a fade already running goes on undisturbed.
        if (item && i < rows_.size() && rows_[i] == next[i]) {
            continue;
        }
        // Going from a to b in a, b, c: row 0 turns ticked and is swapped without a fade, while
        // row 1 is a new position and fades in.
        const bool comesIn = !first && i >= rows_.size();
        auto* view = new LineView(next[i], comesIn, this);
        if (item) {
            QWidget* old = item->widget();
            // The layout hands back the item it held, which is ours to delete.
            delete column_->replaceWidget(old, view);
            delete old;
        } else {
            column_->addWidget(view, 0, Qt::AlignLeft);
        }
    }
    // When the current line moves back, the surplus rows go from the end, which leaves the earlier
    // indices as they are. Deleting a layout item doesn't delete its widget, so both are deleted,
    // the widget first because it is reached through the item.
    while (column_->count() > static_cast<int>(next.size())) {
        QLayoutItem* item = column_->takeAt(column_->count() - 1);
        delete item->widget();
        delete item;
    }
    // Stored only now, because the loop above compares against the old rows.
    rows_ = next;
    updateGeometry();
}

}  // namespace dorediz::views
