#include "dorediz/Changes/ChangeNoticeView.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "dorediz/Session/AgentSession.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Common/AgentDot.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"
#include "platform/system/Uuid.h"

namespace dorediz::changes {

namespace {

using views::Theme;
using Shade = Theme::Shade;

constexpr int fontSize = 12;
constexpr int leadingPadding = 12;
constexpr int trailingPadding = 8;
constexpr int spacing = 8;
constexpr int dismissSide = 28;
constexpr double fillOpacity = 0.96;

QPainterPath capsulePath(const QRectF& rect) {
    QPainterPath path;
    const qreal radius = rect.height() / 2;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

}  // namespace

ChangeNoticeState ChangeNoticeState::of(const std::optional<agent::ConversationEntry>& notice,
                                        const std::set<std::string>& availableSnapshots) {
    ChangeNoticeState state;
    state.notice = notice;
    state.canUndo = notice && notice->canUndo(availableSnapshots);
    return state;
}

ChangeNoticeBar::ChangeNoticeBar(session::AgentSession& agent, agent::ConversationEntry notice, bool canUndo,
                                 QWidget* parent)
    : QWidget(parent), agent_(agent), notice_(std::move(notice)), owner_(platform::makeUuid()) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_Hover);
    const bool contrast = views::Accessibility::shared().increaseContrast();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(shadowMargin + leadingPadding, shadowMargin, shadowMargin + trailingPadding,
                            shadowMargin + shadowOffset);
    row->setSpacing(spacing);
    row->addWidget(new views::AgentDot(views::AgentDot::Mode::pending, this), 0, Qt::AlignVCenter);

    text_ = new QLabel(QString::fromStdString(notice_.text), this);
    text_->setFont(views::Fonts::system(fontSize));
    text_->setStyleSheet("color:" + Theme::ink().name());
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(false);
    row->addWidget(text_, 1, Qt::AlignVCenter);

    if (canUndo) {
        undo_ = new QPushButton(QStringLiteral("Undo"), this);
        undo_->setFont(views::Fonts::system(fontSize, QFont::DemiBold));
        undo_->setFlat(true);
        undo_->setCursor(Qt::PointingHandCursor);
        undo_->setFocusPolicy(Qt::StrongFocus);
        undo_->setStyleSheet("QPushButton{color:" + Theme::brand().name() +
                             ";background:transparent;border:none;padding:0}");
        undo_->installEventFilter(this);
        connect(undo_, &QPushButton::clicked, this, [this] {
            const agent::ConversationEntry entry = notice_;
            agent_.undo(entry);
        });
        row->addWidget(undo_, 0, Qt::AlignVCenter);
    }

    dismiss_ = new QPushButton(this);
    dismiss_->setFlat(true);
    dismiss_->setFixedSize(dismissSide, dismissSide);
    dismiss_->setIcon(views::Symbols::icon("xmark", fontSize, Theme::shade(Shade::mutedGrey, contrast)));
    dismiss_->setIconSize(QSize(fontSize, fontSize));
    dismiss_->setAccessibleName(QStringLiteral("Dismiss change notice"));
    dismiss_->setFocusPolicy(Qt::StrongFocus);
    dismiss_->setStyleSheet("QPushButton{background:transparent;border:none}");
    dismiss_->installEventFilter(this);
    connect(dismiss_, &QPushButton::clicked, this, [this] { agent_.dismissNotice(); });
    row->addWidget(dismiss_, 0, Qt::AlignVCenter);

    setFixedHeight(height + 2 * shadowMargin + shadowOffset);
    connect(&views::Accessibility::shared(), &views::Accessibility::changed, this, [this] { update(); });
}

ChangeNoticeBar::~ChangeNoticeBar() {
    hold(false);
}

QRect ChangeNoticeBar::capsule() const {
    return QRect(shadowMargin, shadowMargin, width() - 2 * shadowMargin, height);
}

void ChangeNoticeBar::hold(bool on) {
    if (on == holding_) {
        return;
    }
    holding_ = on;
    agent_.holdNotice(on, owner_, notice_.id);
}

void ChangeNoticeBar::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    hovering_ = true;
    hold(true);
}

void ChangeNoticeBar::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hovering_ = false;
    hold(focused_.has_value());
}

void ChangeNoticeBar::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    hold(false);
}

bool ChangeNoticeBar::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        focused_ = watched == undo_ ? Action::undo : Action::dismiss;
        hold(true);
    } else if (event->type() == QEvent::FocusOut) {
        focused_.reset();
        hold(hovering_);
    }
    return QWidget::eventFilter(watched, event);
}

void ChangeNoticeBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(capsule()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A soft shadow: black at 30 % spread over about 10 px, 4 px down.
    painter.setPen(Qt::NoPen);
    constexpr int steps = 10;
    for (int i = steps; i >= 1; --i) {
        const qreal grow = i;
        painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.30 / steps * (1.0 - (grow - 1) / steps) * 2));
        painter.drawPath(capsulePath(shape.translated(0, shadowOffset).adjusted(-grow, -grow, grow, grow)));
    }
    QColor fill = Theme::raised();
    fill.setAlphaF(fillOpacity);
    painter.setBrush(fill);
    painter.drawPath(capsulePath(shape));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Theme::shade(Shade::hairlineWhite), 1));
    painter.drawPath(capsulePath(shape));
}

ChangeNoticeView::ChangeNoticeView(session::AgentSession& agent, QWidget* parent) : QWidget(parent), agent_(agent) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto again = [this](const auto&) {
        apply(ChangeNoticeState::of(agent_.published.notice(), agent_.published.availableSnapshots()));
    };
    watching_.push_back(agent_.published.notice.subscribe(again));
    watching_.push_back(agent_.published.availableSnapshots.subscribe(again));
}

ChangeNoticeView::~ChangeNoticeView() {
    watching_.clear();
}

QSize ChangeNoticeView::sizeHint() const {
    const int w = bar_ ? bar_->sizeHint().width() : 0;
    return {w, ChangeNoticeBar::height + 2 * ChangeNoticeBar::shadowMargin + ChangeNoticeBar::shadowOffset};
}

const QVariantAnimation* ChangeNoticeView::transition() const {
    return appear_ && appear_->state() == QAbstractAnimation::Running ? appear_.data() : nullptr;
}

int ChangeNoticeView::offset() const {
    return bar_ ? bar_->y() : 0;
}

void ChangeNoticeView::place(QWidget* bar, double progress, int from) {
    bar->setGeometry(0, static_cast<int>(std::lround(from * (1 - progress))), width(), bar->height());
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(bar->graphicsEffect())) {
        effect->setOpacity(progress);
    }
}

void ChangeNoticeView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (bar_ && !transition()) {
        place(bar_, 1, 0);
    }
}

void ChangeNoticeView::apply(ChangeNoticeState state) {
    const bool same = state.notice && state_.notice && state.notice->id == state_.notice->id &&
                      state.canUndo == state_.canUndo && state.notice->text == state_.notice->text;
    const bool sameNotice = state.notice && state_.notice && state.notice->id == state_.notice->id;
    state_ = std::move(state);
    if (same && bar_) {
        return;
    }
    transition_ = NoticeTransition::forMotion(views::Accessibility::shared().reduceMotion());
    if (bar_) {
        ChangeNoticeBar* old = bar_;
        bar_ = nullptr;
        if (sameNotice) {
            delete old;  // only the undo button changed: the new bar takes its place at once
        } else {
            leave(old);
        }
    }
    if (!state_.notice) {
        return;
    }
    auto* bar = new ChangeNoticeBar(agent_, *state_.notice, state_.canUndo, this);
    bar_ = bar;
    bar->setGraphicsEffect(new QGraphicsOpacityEffect(bar));
    bar->show();
    if (sameNotice) {
        place(bar, 1, 0);
        return;
    }
    place(bar, 0, transition_.offset);
    appear_ = animate(bar, true);
    updateGeometry();
}

void ChangeNoticeView::leave(ChangeNoticeBar* bar) {
    bar->setAttribute(Qt::WA_TransparentForMouseEvents);
    QVariantAnimation* animation = animate(bar, false);
    connect(animation, &QVariantAnimation::finished, bar, [bar] { bar->deleteLater(); });
}

QVariantAnimation* ChangeNoticeView::animate(ChangeNoticeBar* bar, bool in) {
    auto* animation = new QVariantAnimation(bar);
    animation->setStartValue(in ? 0.0 : 1.0);
    animation->setEndValue(in ? 1.0 : 0.0);
    animation->setDuration(NoticeTransition::durationMs);
    animation->setEasingCurve(in ? QEasingCurve::OutCubic : QEasingCurve::InCubic);
    const int offset = transition_.offset;
    connect(animation, &QVariantAnimation::valueChanged, bar,
            [this, bar, offset](const QVariant& value) { place(bar, value.toDouble(), offset); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return animation;
}

}  // namespace dorediz::changes
