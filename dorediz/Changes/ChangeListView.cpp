#include "dorediz/Changes/ChangeListView.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QVBoxLayout>

#include "DoredizAgent/Chat/ChangeLog.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Stage/Views/ChangeDate.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::changes {

namespace {

using views::Theme;
using Shade = Theme::Shade;

constexpr int fontSize = 12;
constexpr int sidePadding = 16;
constexpr int rowPadding = 8;
constexpr int spacing = 8;
constexpr int lineSpacing = 4;
constexpr int actorWidth = 38;
constexpr int maxTextLines = 2;
const QString undoWord = QStringLiteral("Undo");

QFont regular() {
    return views::Fonts::system(fontSize);
}
QFont semibold() {
    return views::Fonts::system(fontSize, QFont::DemiBold);
}

int textWidth(const ChangeRow& row) {
    int width = ChangeListView::fixedWidth - 2 * sidePadding - actorWidth - spacing;
    if (row.canUndo) {
        width -= QFontMetrics(regular()).horizontalAdvance(undoWord) + spacing;
    }
    return width;
}

// The entry's text broken into at most two lines, the second elided when more is left.
std::vector<QString> textLines(const QString& text, int width) {
    std::vector<QString> lines;
    QTextLayout layout(text, regular());
    layout.beginLayout();
    while (static_cast<int>(lines.size()) < maxTextLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        const bool last = static_cast<int>(lines.size()) == maxTextLines - 1;
        const int start = line.textStart();
        if (last && start + line.textLength() < text.size()) {
            lines.push_back(QFontMetrics(regular()).elidedText(text.mid(start), Qt::ElideRight, width));
        } else {
            lines.push_back(text.mid(start, line.textLength()).trimmed());
        }
    }
    layout.endLayout();
    if (lines.empty()) {
        lines.emplace_back();
    }
    return lines;
}

}  // namespace

ChangeListState ChangeListState::of(const std::vector<agent::ConversationEntry>& entries,
                                    const std::set<std::string>& availableSnapshots, platform::Clock::WallTime now,
                                    const DateLabel& label) {
    ChangeListState state;
    const std::vector<agent::ConversationEntry> changes = agent::ChangeLog::changes(entries);
    state.rows.reserve(changes.size());
    for (auto change = changes.rbegin(); change != changes.rend(); ++change) {
        ChangeRow row;
        row.actor = QString::fromUtf8(agent::ChangeLog::actor(*change).data());
        row.live = change->source == agent::ConversationEntry::Source::watcher;
        row.timeLine = QString::fromStdString((change->undone ? "Undone \u00B7 " : "") + label(change->at, now));
        row.canUndo = change->canUndo(availableSnapshots);
        row.entry = *change;
        state.rows.push_back(std::move(row));
    }
    return state;
}

void ChangeListModel::setState(ChangeListState state) {
    beginResetModel();
    state_ = std::move(state);
    heights_.assign(state_.rows.size(), 0);
    if (hovered_ && std::none_of(state_.rows.begin(), state_.rows.end(),
                                 [&](const ChangeRow& row) { return row.entry.id == *hovered_; })) {
        hovered_.reset();
    }
    endResetModel();
}

int ChangeListModel::rowHeight(std::size_t index) const {
    if (heights_[index] == 0) {
        heights_[index] = ChangeRowDelegate::height(state_.rows[index]);
    }
    return heights_[index];
}

int ChangeListModel::heightUpTo(int limit) const {
    int total = 0;
    for (std::size_t i = 0; i < state_.rows.size() && total < limit; ++i) {
        total += rowHeight(i);
    }
    return std::min(total, limit);
}

const ChangeRow* ChangeListModel::row(int index) const {
    if (index < 0 || index >= static_cast<int>(state_.rows.size())) {
        return nullptr;
    }
    return &state_.rows[static_cast<std::size_t>(index)];
}

int ChangeListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(state_.rows.size());
}

QVariant ChangeListModel::data(const QModelIndex& index, int role) const {
    const ChangeRow* r = row(index.row());
    if (!r) {
        return {};
    }
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return r->actor + ": " + QString::fromStdString(r->entry.text) + ", " + r->timeLine;
        case Qt::SizeHintRole: return QSize(ChangeListView::fixedWidth, rowHeight(static_cast<std::size_t>(index.row())));
        default: return {};
    }
}

void ChangeListModel::setHovered(std::optional<std::string> id) {
    if (id == hovered_) {
        return;
    }
    auto rowOf = [&](const std::optional<std::string>& which) {
        for (std::size_t i = 0; which && i < state_.rows.size(); ++i) {
            if (state_.rows[i].entry.id == *which) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    const int before = rowOf(hovered_);
    hovered_ = std::move(id);
    const int after = rowOf(hovered_);
    for (int changed : {before, after}) {
        if (changed >= 0) {
            Q_EMIT dataChanged(index(changed), index(changed));
        }
    }
}

int ChangeRowDelegate::height(const ChangeRow& row) {
    // With at most two lines, a text wider than its column takes two: no layout needed.
    const QFontMetrics metrics(regular());
    const int lines = metrics.horizontalAdvance(QString::fromStdString(row.entry.text)) > textWidth(row) ? 2 : 1;
    return rowPadding + lines * metrics.lineSpacing() + lineSpacing + metrics.lineSpacing() + rowPadding;
}

QRect ChangeRowDelegate::undoRect(const ChangeRow& row, const QRect& rect) {
    if (!row.canUndo) {
        return {};
    }
    const QFontMetrics metrics(regular());
    const int w = metrics.horizontalAdvance(undoWord);
    return {rect.right() + 1 - sidePadding - w, rect.top() + rowPadding, w, metrics.height()};
}

QSize ChangeRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    return index.data(Qt::SizeHintRole).toSize();
}

void ChangeRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const ChangeRow* row = model_.row(index.row());
    if (!row) {
        return;
    }
    const bool contrast = views::Accessibility::shared().increaseContrast();
    const QRect rect = option.rect;
    painter->save();
    if (model_.hovered() == row->entry.id) {
        painter->fillRect(rect, Theme::hover());
    }
    const QFontMetrics metrics(regular());
    const int left = rect.left() + sidePadding;
    const int top = rect.top() + rowPadding;
    // Every piece sits on the first text line's baseline.
    const int baseline = top + metrics.ascent();

    painter->setFont(semibold());
    painter->setPen(row->live ? Theme::brand() : Theme::shade(Shade::mutedGrey, contrast));
    painter->drawText(QPoint(left, baseline), row->actor);

    const int textLeft = left + actorWidth + spacing;
    QFont textFont = regular();
    textFont.setStrikeOut(row->entry.undone);
    painter->setFont(textFont);
    painter->setPen(row->entry.undone ? Theme::shade(Shade::dimGrey, contrast) : Theme::ink());
    int y = baseline;
    for (const QString& line : textLines(QString::fromStdString(row->entry.text), textWidth(*row))) {
        painter->drawText(QPoint(textLeft, y), line);
        y += metrics.lineSpacing();
    }
    painter->setFont(regular());
    painter->setPen(Theme::shade(Shade::dimGrey, contrast));
    painter->drawText(QPoint(textLeft, y + lineSpacing), row->timeLine);

    if (row->canUndo) {
        painter->setPen(Theme::shade(Shade::softGrey, contrast));
        painter->drawText(QPoint(undoRect(*row, rect).left(), baseline), undoWord);
    }
    painter->restore();
}

ChangeListView::ChangeListView(session::AgentSession& agent, platform::Clock& clock, QWidget* parent)
    : QWidget(parent), agent_(agent), clock_(clock), model_(this) {
    setFixedWidth(fixedWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    header_ = new QLabel(QStringLiteral("All changes"), this);
    header_->setFont(semibold());
    header_->setContentsMargins(sidePadding, 12, sidePadding, 8);
    column->addWidget(header_);

    list_ = new QListView(this);
    list_->setModel(&model_);
    list_->setItemDelegate(new ChangeRowDelegate(model_, list_));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setMouseTracking(true);
    list_->viewport()->setAutoFillBackground(false);
    list_->setAttribute(Qt::WA_TranslucentBackground);
    list_->setStyleSheet("QListView{background:transparent;border:none}");
    list_->viewport()->installEventFilter(this);
    column->addWidget(list_);

    empty_ = new QLabel(QStringLiteral("Nothing has changed yet."), this);
    empty_->setFont(regular());
    empty_->setContentsMargins(sidePadding, 0, sidePadding, 12);
    column->addWidget(empty_);
    column->addStretch(1);

    // Each subscription delivers at once: the rows are built once, after the last.
    auto again = [this](const auto&) {
        if (watching_.size() == 3) {
            rebuild();
        }
    };
    watching_.push_back(agent_.published.entries.subscribe(again));
    watching_.push_back(agent_.published.availableSnapshots.subscribe(again));
    watching_.push_back(agent_.published.cues.subscribe(again));
    rebuild();
    connect(&views::Accessibility::shared(), &views::Accessibility::changed, this, [this] { rebuild(); });
}

ChangeListView::~ChangeListView() {
    watching_.clear();
}

void ChangeListView::rebuild() {
    model_.setState(ChangeListState::of(agent_.published.entries(), agent_.published.availableSnapshots(),
                                        clock_.now(), [](auto date, auto now) {
                                            return stage::ChangeDate::label(date, now);
                                        }));
    const bool contrast = views::Accessibility::shared().increaseContrast();
    const QString grey = Theme::shade(Shade::mutedGrey, contrast).name();
    header_->setStyleSheet("color:" + grey);
    empty_->setStyleSheet("color:" + grey);
    const bool any = model_.rowCount() > 0;
    empty_->setVisible(!any);
    list_->setVisible(any);
    // The rows plus 8 px below them, at most the list's height.
    list_->setFixedHeight(model_.heightUpTo(maxListHeight - rowPadding) + rowPadding);
    update();
}

void ChangeListView::click(const QPoint& point) {
    const QModelIndex index = list_->indexAt(point);
    const ChangeRow* row = model_.row(index.row());
    if (!row) {
        return;
    }
    if (row->canUndo && ChangeRowDelegate::undoRect(*row, list_->visualRect(index)).contains(point)) {
        const agent::ConversationEntry entry = row->entry;
        agent_.undo(entry);
        return;
    }
    if (!row->entry.cueID) {
        return;
    }
    const std::vector<agent::CueRecord>& cues = agent_.published.cues();
    if (std::any_of(cues.begin(), cues.end(), [&](const agent::CueRecord& cue) { return cue.id == *row->entry.cueID; })) {
        agent_.selectCue(row->entry.cueID);
    }
}

bool ChangeListView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_->viewport()) {
        switch (event->type()) {
            case QEvent::MouseMove: {
                const QModelIndex index = list_->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
                const ChangeRow* row = model_.row(index.row());
                model_.setHovered(row ? std::optional<std::string>(row->entry.id) : std::nullopt);
                break;
            }
            case QEvent::Leave: model_.setHovered(std::nullopt); break;
            case QEvent::MouseButtonRelease: {
                auto* mouse = static_cast<QMouseEvent*>(event);
                if (mouse->button() == Qt::LeftButton) {
                    click(mouse->position().toPoint());
                    return true;
                }
                break;
            }
            default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ChangeListView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::bar());
}

}  // namespace dorediz::changes
