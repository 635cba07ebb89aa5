/*
 * Keeps a row of small widgets side by side on one middle line and moves them when one appears,
 * goes or changes size. Model and session changes arrive through subscriptions, update the pill or
 * the tip where needed, and end in relayout(), which takes its target from places() and either
 * puts the items there or springs them over. Items that show, hide or resize on their own get
 * there through a LayoutRequest event. relayout() compares the target with laidOut_, so repeated
 * requests for one change do nothing and leave a running spring alone.
 */
#include "dorediz/Widget/PillRow.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <cmath>

#include "dorediz/Changes/ChangeNoticeView.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Motion.h"
#include "dorediz/Widget/AttentionLabel.h"
#include "dorediz/Widget/BubbleShadow.h"
#include "dorediz/Widget/CallOfferView.h"
#include "dorediz/Widget/FirstCallTipView.h"
#include "dorediz/Widget/ItemTransition.h"
#include "dorediz/Widget/SuggestionChipView.h"
#include "dorediz/Widget/WidgetPill.h"

namespace dorediz::widget {

PillRow::PillRow(model::AppModel& model, session::AgentSession& agent, model::NextCall& next, QWidget* parent)
    : QWidget(parent), model_(model), agent_(agent), next_(next), chip_(new SuggestionChipView(agent, this)),
      notice_(new changes::ChangeNoticeView(agent, this)), offer_(new CallOfferView(next, /*inPanel=*/false, this)),
      pill_(new WidgetPill(model.clock(), model.recorder(), this)) {
    setAttribute(Qt::WA_TranslucentBackground);
    for (QWidget* item : {static_cast<QWidget*>(chip_), static_cast<QWidget*>(notice_), static_cast<QWidget*>(offer_),
                          static_cast<QWidget*>(pill_)}) {
        item->installEventFilter(this);
    }
    connect(pill_, &QAbstractButton::clicked, this, [this] { unfold(); });

    // The pieces subscribed first, so the row lays out what they already show.
    auto pill = [this](const auto&) {
        refreshPill();
        // Asks for no spring of its own: a pill that changes width snaps into place unless a
        // spring is already running.
        relayout(std::nullopt);
    };
    watching_.push_back(model_.activity.subscribe(pill));
    watching_.push_back(model_.cuesStopped.subscribe(pill));
    watching_.push_back(model_.config.subscribe(pill));
    watching_.push_back(model_.listening().status.subscribe(pill));
    watching_.push_back(agent_.published.cues.subscribe(pill));
    watching_.push_back(agent_.published.onCamera.subscribe(pill));
    watching_.push_back(model_.pillPulseAt.subscribe(
        [this](const std::optional<platform::Clock::WallTime>& at) { pill_->setPulseAt(at); }));
    watching_.push_back(agent_.published.notice.subscribe([this](const std::optional<agent::ConversationEntry>& n) {
        std::optional<std::string> id;
        if (n) {
            id = n->id;
        }
        // A notice published again under the same id causes no relayout here; only another id, or
        // none, springs the row.
        if (id != noticeID_) {
            noticeID_ = id;
            relayout(quickResponse);
        }
    }));
    watching_.push_back(agent_.published.suggestion.subscribe([this](const auto&) { relayout(quickResponse); }));
    watching_.push_back(model_.firstCallTip.subscribe([this](const auto&) {
        refreshTip();
        relayout(slowResponse);
    }));
    watching_.push_back(next_.offer.subscribe([this](const auto&) { relayout(slowResponse); }));
    // Takes the notice that is already there as known, so publishing it again does not count as a
    // new one.
    if (const auto& n = agent_.published.notice()) {
        noticeID_ = n->id;
    }
    refreshPill();
    refreshTip();
    relayout(std::nullopt);
}

PillRow::~PillRow() {
    watching_.clear();
}

QString PillRow::pillHelp(bool active, const std::string& cameraUsage) {
    return active ? QString::fromStdString(cameraUsage) : QStringLiteral("Ready for your next call");
}

void PillRow::unfold() {
    if (!model_.widgetShowing() || !model_.widgetFolded()) {
        return;
    }
    model_.setWidgetFolded(false, model::WidgetOpenSource::pill);
}

void PillRow::refreshPill() {
    const bool active = model_.activity().active;
    pill_->setLit(active);
    std::optional<QString> attention;
    if (const std::optional<std::string> label = attentionLabel(AttentionFacts::of(model_, agent_))) {
        attention = QString::fromStdString(*label);
    }
    pill_->setAttention(attention);
    pill_->setHelp(pillHelp(active, active ? model_.cameraUsageLabel() : std::string()));
}

void PillRow::refreshTip() {
    const std::optional<model::FirstCallTip> tip = model_.firstCallTip();
    // An equal tip keeps its view, so its fade and hover state do not start over.
    if (tip_ && tip && tip_->tip() == *tip) {
        return;
    }
    // A running spring may still hold this pointer. Both callers run relayout() straight after,
    // which replaces that spring, and a new caller has to do the same.
    delete tip_;
    tip_ = nullptr;
    if (tip) {
        tip_ = new FirstCallTipView(*tip, [this] { model_.dismissFirstCallTip(); }, this);
        tip_->installEventFilter(this);
        // A child added to a parent that is already visible stays hidden until it is shown.
        tip_->show();
    }
}

std::vector<QWidget*> PillRow::items() const {
    std::vector<QWidget*> shown;
    for (QWidget* item : {static_cast<QWidget*>(chip_), static_cast<QWidget*>(notice_), static_cast<QWidget*>(offer_),
                          static_cast<QWidget*>(tip_), static_cast<QWidget*>(pill_)}) {
        // isHidden() and not isVisible(), so that items count while the row itself is not on
        // screen yet. An item with an empty size hint is left out as well and leaves no gap.
        if (item && !item->isHidden() && !item->sizeHint().isEmpty()) {
            shown.push_back(item);
        }
    }
    return shown;
}

// Measured from the view's top, shadow room included. Half the view's height would be wrong for a
// tall tip, whose middle stays near its top.
int PillRow::middleOf(const QWidget* item) const {
    if (item == pill_) {
        return pill_->pillMiddle();
    }
    if (item == offer_) {
        return offer_->pillMiddle();
    }
    if (item == tip_) {
        return tip_->pillMiddle();
    }
    if (item == notice_) {
        return changes::ChangeNoticeBar::shadowMargin + changes::ChangeNoticeBar::height / 2;
    }
    if (item == chip_) {
        return BubbleShadow::margins().top() + SuggestionChipView::height / 2;
    }
    return item->sizeHint().height() / 2;
}

// The room each item keeps beside its visible shape for its shadow (and the pill's rings):
// the 8 px run between the shapes, not the views.
int PillRow::insetOf(const QWidget* item) const {
    if (item == pill_) {
        return WidgetPill::margin;
    }
    if (item == notice_) {
        return changes::ChangeNoticeBar::shadowMargin;
    }
    return BubbleShadow::radius;
}

std::vector<PillRow::Place> PillRow::places() const {
    const std::vector<QWidget*> shown = items();
    int line = 0;
    for (QWidget* item : shown) {
        // The lowest middle sets the line and the other items are pushed down to it: with middles
        // at 30 and 24, the second item starts at y = 6.
        line = std::max(line, middleOf(item));
    }
    std::vector<Place> out;
    int x = 0;
    const QWidget* previous = nullptr;
    for (QWidget* item : shown) {
        if (previous) {
            // Views overlap where their shadow room exceeds the spacing: insets of 10 and 10 would
            // give 8 - 20 = -12, so the next view starts 12 px inside the previous one and the
            // shapes still stand 8 px apart.
            x += spacing - insetOf(previous) - insetOf(item);
        }
        out.push_back({item, QPoint(x, line - middleOf(item))});
        x += item->sizeHint().width();
        previous = item;
    }
    return out;
}

QSize PillRow::sizeHint() const {
    return size_;
}

const QVariantAnimation* PillRow::spring() const {
    return spring_;
}

void PillRow::relayout(std::optional<double> response) {
    // Keeps a call made while the items are being resized and moved below from starting a second
    // layout inside the first.
    if (placing_) {
        return;
    }
    const std::vector<Place> target = places();
    std::vector<std::pair<QWidget*, QRect>> laidOut;
    for (const Place& p : target) {
        laidOut.emplace_back(p.item, QRect(p.at, p.item->sizeHint()));
    }
    // Must come before the spring is touched. The LayoutRequest posted when an item shows arrives
    // after the change that started the spring, finds the same target and ends here.
    if (laidOut == laidOut_) {
        return;
    }
    laidOut_ = laidOut;
    // A change in the middle of a spring carries on springing.
    if (!response && spring_) {
        response = springResponse_;
    }
    placing_ = true;
    QSize extent;
    middle_ = 0;
    for (const Place& p : target) {
        const QSize hint = p.item->sizeHint();
        extent = extent.expandedTo(QSize(p.at.x() + hint.width(), p.at.y() + hint.height()));
        middle_ = std::max(middle_, p.at.y() + middleOf(p.item));
    }
    if (spring_) {
        // The items stay where the last frame left them, and that position is the start of their
        // next move.
        spring_->stop();
        delete spring_;
        spring_ = nullptr;
    }
    const bool animate = response && !views::Accessibility::shared().reduceMotion();
    struct Move {
        QWidget* item;
        QPoint from;
        QPoint to;
    };
    std::vector<Move> moves;
    double distance = 0;
    for (const Place& p : target) {
        p.item->resize(p.item->sizeHint());
        // An item without this mark has no earlier place to come from, so it goes straight to its
        // spot instead of sliding in from the row's corner.
        const bool wasPlaced = p.item->property("pillRowPlaced").toBool();
        if (animate && wasPlaced && p.item->pos() != p.at) {
            moves.push_back({p.item, p.item->pos(), p.at});
            distance = std::max(distance, std::hypot(p.at.x() - p.item->x(), p.at.y() - p.item->y()));
        } else {
            p.item->move(p.at);
        }
        if (!wasPlaced && p.item == tip_) {
            // Has to follow move(), because appear() takes the current position as the resting
            // place.
            ItemTransition::appear(tip_, ItemTransition::Edge::trailing);
        }
        p.item->setProperty("pillRowPlaced", true);
    }
    size_ = extent;
    // size_ is set first because sizeHint() answers from it. The row takes its full new size at
    // once, while the items may still be travelling.
    updateGeometry();
    resize(extent);
    if (!moves.empty()) {
        springResponse_ = *response;
        // One spring drives all the moves by a shared progress, so they arrive together; distance
        // is the longest of them.
        spring_ = new views::SpringAnimation(*response, distance, this);
        spring_->setStartValue(0.0);
        spring_->setEndValue(1.0);
        connect(spring_, &QVariantAnimation::valueChanged, this, [moves](const QVariant& v) {
            const double progress = v.toDouble();
            for (const Move& m : moves) {
                m.item->move(m.from + (m.to - m.from) * progress);
            }
        });
        connect(spring_, &QVariantAnimation::finished, this, [this] {
            // deleteLater() because this runs inside the spring's own signal. spring_ is cleared
            // at once so that the next relayout() does not take it for a running one.
            spring_->deleteLater();
            spring_ = nullptr;
        });
        spring_->start();
    }
    placing_ = false;
}

bool PillRow::event(QEvent* event) {
    // Comes from eventFilter(), and from Qt when a child calls updateGeometry(), as the row has no
    // QLayout to handle it.
    if (event->type() == QEvent::LayoutRequest) {
        relayout(std::nullopt);
    }
    return QWidget::event(event);
}

bool PillRow::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::ShowToParent:
        case QEvent::HideToParent:
            // Later, so the change that showed the item lays the row out with its spring.
            QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace dorediz::widget
