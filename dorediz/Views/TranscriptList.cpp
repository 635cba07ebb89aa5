/*
 * Keeps row heights, row positions and a small set of live widgets in step with the scroll bar.
 * settleLayout is the hub: relayout turns heights into tops_ and the bar's range, materialise
 * makes and drops widgets and records real heights, and the two repeat until no height changes or
 * four rounds have passed; then place moves the widgets and announce tells the owner. Resizes, new
 * metrics, new items and changed row heights all go through it, while a scroll does so only when a
 * newly made row differs from its counted height. items_, measured_ and tops_ share one index,
 * which also keys made_.
 */
#include "dorediz/Views/TranscriptList.h"

#include <QEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QVariantAnimation>

#include <algorithm>

#include "dorediz/Views/Motion.h"
#include "platform/runtime/MainThread.h"

namespace dorediz::views {

namespace {

// A plain QWidget without a layout hints a height of -1; the clamp counts it as 0, so it cannot
// pull later rows upwards.
int measure(QWidget* row, int width) {
    if (row->hasHeightForWidth()) {
        return std::max(0, row->heightForWidth(width));
    }
    return std::max(0, row->sizeHint().height());
}

}  // namespace

TranscriptList::TranscriptList(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    // Under a Base background the rows' labels would take the Text role, not their own colours.
    viewport()->setBackgroundRole(QPalette::Window);
    setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(20);
}

TranscriptList::~TranscriptList() {
    if (animation_) {
        animation_->stop();
    }
}

// Carries heights, reusable widgets and the view's position from the old rows to the new ones by
// id. When an id occurs twice, emplace leaves the first row as its owner in byID_.
void TranscriptList::setItems(std::vector<Item> items) {
    // Rows keep the height they were last made with, by id, so a rebuild does not jump.
    std::unordered_map<std::string, int> known;
    known.reserve(items_.size());
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (measured_[i] >= 0) {
            known.emplace(items_[i].id, measured_[i]);
        }
    }
    // The first visible row and how far the view starts below its top.
    std::optional<std::pair<std::string, int>> anchor;
    const int at = offset();
    for (std::size_t i = 0; i < items_.size() && i < tops_.size(); ++i) {
        if (tops_[i] + heightOf(i) > at) {
            anchor.emplace(items_[i].id, at - tops_[i]);
            break;
        }
    }
    // The widgets are rekeyed by id before items_ is replaced, because afterwards their indices
    // may mean other rows.
    std::unordered_map<std::string, Made> previous;
    for (auto& [index, made] : made_) {
        if (made.widget) {
            previous.emplace(items_[index].id, std::move(made));
        }
    }
    made_.clear();
    items_ = std::move(items);
    byID_.clear();
    byID_.reserve(items_.size());
    measured_.assign(items_.size(), -1);
    for (std::size_t i = 0; i < items_.size(); ++i) {
        byID_.emplace(items_[i].id, i);
        if (const auto found = known.find(items_[i].id); found != known.end()) {
            measured_[i] = found->second;
        }
        const auto kept = previous.find(items_[i].id);
        if (kept == previous.end()) {
            continue;
        }
        // Reuse needs a drawing on both sides and equal strings. Erasing the entry stops a second
        // row with the same id from claiming the widget; whatever stays in previous is discarded
        // below.
        if (kept->second.drawing && items_[i].drawing && *kept->second.drawing == items_[i].drawing()) {
            made_.emplace(i, std::move(kept->second));
            previous.erase(kept);
        }
    }
    for (auto& [id, made] : previous) {
        // Deletion waits for the event loop, so the row is hidden at once, and without the filter
        // it can no longer ask for a remeasure.
        made.widget->removeEventFilter(this);
        made.widget->hide();
        made.widget->deleteLater();
    }
    // With tops_ empty, relayout takes no anchor by index, which could now point at a different
    // row; the anchor by id is applied after it.
    tops_.clear();
    relayout();
    if (anchor && !(following && following())) {
        if (const auto found = byID_.find(anchor->first); found != byID_.end()) {
            laying_ = true;
            verticalScrollBar()->setValue(tops_[found->second] + anchor->second);
            laying_ = false;
        }
    }
    settleLayout();
}

int TranscriptList::offset() const {
    return verticalScrollBar()->value();
}

int TranscriptList::container() const {
    return viewport()->height();
}

int TranscriptList::maximumOffset() const {
    return std::max(0, content_ - container());
}

void TranscriptList::setMetrics(Metrics metrics) {
    if (metrics == metrics_) {
        return;
    }
    metrics_ = metrics;
    // rowWidth is at least 1 and never equals -1, so the next relayout drops all heights and
    // measures the made rows again.
    measuredWidth_ = -1;
    settleLayout();
}

int TranscriptList::rowWidth() const {
    const int width = std::max(1, viewport()->width() - 2 * metrics_.padding);
    return metrics_.maximumRowWidth ? std::min(width, std::max(1, *metrics_.maximumRowWidth)) : width;
}

// A viewport 900 wide with padding 16 and a maximum of 700 gives rows 700 wide at left 100;
// without a maximum they are 868 wide at left 16.
int TranscriptList::rowLeft() const {
    return std::max(metrics_.padding, (viewport()->width() - rowWidth()) / 2);
}

// A measured height wins over the estimate; a row with neither counts as 0 but still takes its
// spacing.
int TranscriptList::heightOf(std::size_t at) const {
    if (measured_[at] >= 0) {
        return measured_[at];
    }
    return items_[at].estimate ? std::max(0, items_[at].estimate(rowWidth())) : 0;
}

void TranscriptList::relayout() {
    const bool follow = following && following();
    std::optional<std::pair<std::size_t, int>> anchor;
    const int before = offset();
    // The anchor must be taken while tops_ still holds the old positions. Its distance is negative
    // when the view starts in the padding or gap above the row.
    if (!follow && tops_.size() == items_.size()) {
        for (std::size_t i = 0; i < items_.size(); ++i) {
            if (tops_[i] + heightOf(i) > before) {
                anchor.emplace(i, before - tops_[i]);
                break;
            }
        }
    }
    const int width = rowWidth();
    if (width != measuredWidth_) {
        // Heights depend on the width: what was measured at another one is only a guess now,
        // except for the rows that exist, measured again below.
        measuredWidth_ = width;
        std::fill(measured_.begin(), measured_.end(), -1);
        for (auto& [index, made] : made_) {
            if (made.widget) {
                measured_[index] = measure(made.widget, width);
            }
        }
    }
    tops_.resize(items_.size());
    const int padding = metrics_.padding;
    const int spacing = metrics_.spacing;
    // Summed in 64 bits and capped at 2^30, so a huge transcript cannot overflow the int
    // positions.
    long long y = padding;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        tops_[i] = int(std::min<long long>(y, 1 << 30));
        y += heightOf(i) + spacing;
    }
    // The last row's spacing is swapped for bottom padding. With the default metrics, rows of 50
    // and 30 get tops 16 and 72 and a total of 118; in a view of 300 the shift is 182, so the tops
    // become 198 and 254 and the content 300.
    const long long total = items_.empty() ? 0 : y - spacing + padding;
    const int view = container();
    const int shift = int(std::max<long long>(0, view - total));
    for (int& top : tops_) {
        top += shift;
    }
    content_ = int(std::min<long long>(std::max<long long>(total, view), 1 << 30));
    // Changing the range or value can call scrollContentsBy, which returns while this is set;
    // otherwise layout would re-enter itself halfway.
    laying_ = true;
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(std::max(1, view));
    bar->setRange(0, maximumOffset());
    if (follow) {
        bar->setValue(bar->maximum());
    } else if (anchor) {
        bar->setValue(tops_[anchor->first] + anchor->second);
    }
    laying_ = false;
}

bool TranscriptList::materialise() {
    // At offset 1000 in a view of 600, rows overlapping 400 to 2200 are kept or made.
    const int view = container();
    const int from = offset() - view;
    const int to = offset() + 2 * view;
    for (auto it = made_.begin(); it != made_.end();) {
        const std::size_t i = it->first;
        if (!it->second.widget || tops_[i] + heightOf(i) <= from || tops_[i] >= to) {
            if (it->second.widget) {
                it->second.widget->removeEventFilter(this);
                it->second.widget->hide();
                it->second.widget->deleteLater();
            }
            it = made_.erase(it);
        } else {
            ++it;
        }
    }
    if (items_.empty()) {
        return false;
    }
    // The first row reaching into the window; tops only grow.
    auto first = std::upper_bound(tops_.begin(), tops_.end(), from);
    // upper_bound gives the first row starting below from; the one before it may still reach into
    // the window, so the scan starts there.
    std::size_t i = first == tops_.begin() ? 0 : std::size_t(first - tops_.begin()) - 1;
    bool changed = false;
    const int width = rowWidth();
    for (; i < items_.size() && tops_[i] < to; ++i) {
        if (tops_[i] + heightOf(i) <= from || made_.count(i)) {
            continue;
        }
        QWidget* widget = items_[i].make ? items_[i].make(viewport()) : nullptr;
        if (!widget) {
            // An empty widget stands in when make yields none, so the row has an entry in made_
            // and make is not called again on every pass.
            widget = new QWidget(viewport());
        }
        widget->setParent(viewport());
        // Measured as it will be drawn: polishing sets the fonts the height depends on.
        widget->ensurePolished();
        widget->installEventFilter(this);
        const int height = measure(widget, width);
        if (height != measured_[i]) {
            // Compared with the height the layout counted, so an estimate that was exactly right
            // asks for no further round.
            changed = changed || heightOf(i) != height;
            measured_[i] = height;
        }
        std::optional<std::string> drawing;
        // Stored as drawn now, for setItems to compare with the new item's string.
        if (items_[i].drawing) {
            drawing = items_[i].drawing();
        }
        made_.emplace(i, Made{widget, std::move(drawing)});
        widget->show();
    }
    return changed;
}

void TranscriptList::place() {
    const int at = offset();
    const int width = rowWidth();
    const int left = rowLeft();
    for (auto& [i, made] : made_) {
        if (made.widget) {
            made.widget->setGeometry(left, tops_[i] - at, width, heightOf(i));
        }
    }
}

void TranscriptList::settleLayout() {
    // A made row's own height may move the rows after it into or out of the window.
    for (int round = 0; round < 4; ++round) {
        relayout();
        if (!materialise()) {
            break;
        }
    }
    // If the fourth round still changed a height, tops_ would be out of date without this last
    // pass.
    relayout();
    place();
    announce();
}

// Many layout requests collapse into one posted pass. The QPointer covers a list destroyed before
// the pass runs, and the flag is cleared first so that a request raised during the pass can post
// another.
void TranscriptList::scheduleRemeasure() {
    if (remeasurePosted_) {
        return;
    }
    remeasurePosted_ = true;
    QPointer<TranscriptList> self(this);
    platform::MainThread::post([self] {
        if (!self) {
            return;
        }
        self->remeasurePosted_ = false;
        bool changed = false;
        const int width = self->rowWidth();
        for (auto& [i, made] : self->made_) {
            if (made.widget) {
                const int height = measure(made.widget, width);
                changed = changed || height != self->measured_[i];
                self->measured_[i] = height;
            }
        }
        if (changed) {
            self->settleLayout();
        }
    });
}

// Values are stored before the callback, so a nested call with the same geometry ends at the
// check. The optionals start empty, which makes the first call always report.
void TranscriptList::announce() {
    const int at = offset();
    const int view = container();
    if (lastOffset_ == at && lastContainer_ == view && lastContent_ == content_) {
        return;
    }
    lastOffset_ = at;
    lastContainer_ = view;
    lastContent_ = content_;
    if (onGeometry) {
        onGeometry();
    }
}

// tops_ is empty for a moment inside setItems, while relayout asks following; a lookup from that
// callback gets none.
std::optional<int> TranscriptList::top(const std::string& id) const {
    const auto found = byID_.find(id);
    if (found == byID_.end() || found->second >= tops_.size()) {
        return std::nullopt;
    }
    return tops_[found->second];
}

std::optional<int> TranscriptList::offsetShowing(const std::string& id) {
    const auto found = byID_.find(id);
    if (found == byID_.end()) {
        return std::nullopt;
    }
    const std::size_t i = found->second;
    int bottom = tops_[i] + heightOf(i);
    // The last row brings the bottom padding along, so showing it lands on the maximum offset.
    // With a bottom at 1000, padding 16 and a view of 600 that is 416, against 400 for a row in
    // the middle.
    if (i + 1 == items_.size()) {
        bottom += metrics_.padding;
    }
    return std::clamp(bottom - container(), 0, maximumOffset());
}

bool TranscriptList::scrollTo(const std::string& id, bool animated) {
    if (!byID_.count(id)) {
        return false;
    }
    if (!animated) {
        // The rows made at the target may change the heights it was computed from.
        for (int round = 0; round < 4; ++round) {
            const int target = *offsetShowing(id);
            if (target == offset()) {
                break;
            }
            scrollToOffset(target, false);
        }
        return true;
    }
    // The target is fixed from the heights counted now, estimates included; rows made on the way
    // do not move it.
    scrollToOffset(*offsetShowing(id), true);
    return true;
}

void TranscriptList::scrollToOffset(int target, bool animated) {
    // A running animation would keep writing its own values to the bar, so it ends before the new
    // target is applied.
    if (animation_) {
        animation_->stop();
        animation_->deleteLater();
        animation_ = nullptr;
    }
    target = std::clamp(target, 0, maximumOffset());
    if (!animated || target == offset()) {
        verticalScrollBar()->setValue(target);
        return;
    }
    animation_ = new QVariantAnimation(this);
    animation_->setDuration(animationMilliseconds);
    animation_->setEasingCurve(Motion::easeOut());
    animation_->setStartValue(offset());
    animation_->setEndValue(target);
    connect(animation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { verticalScrollBar()->setValue(value.toInt()); });
    QVariantAnimation* running = animation_;
    connect(animation_, &QVariantAnimation::finished, this, [this, running] {
        // Only the current animation may clear the pointer; one already replaced must not drop its
        // successor.
        if (running == animation_) {
            animation_->deleteLater();
            animation_ = nullptr;
        }
    });
    Motion::run(animation_);
}

bool TranscriptList::scrolling() const {
    return animation_ && animation_->state() == QAbstractAnimation::Running;
}

QWidget* TranscriptList::row(const std::string& id) const {
    const auto found = byID_.find(id);
    if (found == byID_.end()) {
        return nullptr;
    }
    const auto made = made_.find(found->second);
    return made == made_.end() ? nullptr : made->second.widget.data();
}

std::vector<std::string> TranscriptList::madeIDs() const {
    std::vector<std::size_t> indices;
    for (const auto& [i, made] : made_) {
        if (made.widget) {
            indices.push_back(i);
        }
    }
    // made_ is unordered; sorting the indices returns the ids from top to bottom.
    std::sort(indices.begin(), indices.end());
    std::vector<std::string> out;
    out.reserve(indices.size());
    for (std::size_t i : indices) {
        out.push_back(items_[i].id);
    }
    return out;
}

void TranscriptList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    settleLayout();
}

// The deltas go unused, since place works from the bar's value. While laying_ is set, the layout
// that moved the bar places the rows itself afterwards.
void TranscriptList::scrollContentsBy(int, int) {
    if (laying_) {
        return;
    }
    // The owner hears of the scroll before the rows made by it change any height, so a
    // scroll away from the end is not taken back by following.
    place();
    announce();
    if (materialise()) {
        settleLayout();
    } else {
        // Rows just made at their counted height changed no position, but still need their own
        // geometry set.
        place();
    }
}

// Watches for rows whose layout has changed, and passes the event on so the row still handles it.
bool TranscriptList::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::LayoutRequest && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->parentWidget() == viewport()) {
        scheduleRemeasure();
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

}  // namespace dorediz::views
