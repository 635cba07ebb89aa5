/*
 * Builds a scrolling row of pills and connects it to the host through hovered_ and onPick_. An
 * event filter on the pills starts a timer on entry; when it fires it writes the pill's id to
 * hovered_, and the subscription to hovered_ then sets the highlight on the pills. The highlight
 * therefore follows the shared value, not the mouse itself. Scrolling, range changes and resizing
 * lead to measure(), which switches the right-hand fade. attachmentURL() stands apart and touches
 * no strip state.
 */
#include "dorediz/Views/Common/StarterBar.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <system_error>

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Theme.h"
#include "platform/system/AtomicFile.h"

namespace dorediz::views {

namespace {

constexpr int pillPadding = 12;
constexpr int liveDot = 5;
constexpr int dotToText = 4;
constexpr qreal slack = 4;

QPainterPath capsule(const QRectF& r) {
    return continuousRoundedRect(r, r.height() / 2);
}

}  // namespace

// --- The pill.

StarterBarPill::StarterBarPill(const agent::Starter& starter, QWidget* parent)
    : QAbstractButton(parent), starter_(starter) {
    setText(QString::fromStdString(starter.pill));
    setFont(Fonts::system(12));
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(text());
    setAccessibleDescription(QString::fromStdString(starter.description));
    // Must come after the text and font are set, since sizeHint() measures both.
    setFixedSize(sizeHint());
    repaintOnAccessibilityChange(this);
}

void StarterBarPill::setHighlighted(bool on) {
    if (on != highlighted_) {
        highlighted_ = on;
        update();
    }
}

QColor StarterBarPill::textColour(bool hovered, bool increaseContrast) {
    return hovered || increaseContrast ? Theme::ink() : Theme::shade(Theme::Shade::softGrey, false);
}

// A live pill with a label 40 wide comes to 12 + 5 + 4 + 40 + 12 = 73. paintEvent() steps through
// the same measures, so change them together.
QSize StarterBarPill::sizeHint() const {
    const int textWidth = QFontMetrics(font()).horizontalAdvance(text());
    const int dot = starter_.live ? liveDot + dotToText : 0;
    return {pillPadding + dot + textWidth + pillPadding, capsuleHeight};
}

// The corners outside the capsule's curve take clicks too.
bool StarterBarPill::hitButton(const QPoint& pos) const {
    return rect().contains(pos);
}

void StarterBarPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::raised());
    painter.drawPath(capsule(bounds));
    qreal x = pillPadding;
    if (starter_.live) {
        painter.setBrush(Theme::brand());
        painter.drawEllipse(QPointF(x + liveDot / 2.0, bounds.center().y()), liveDot / 2.0, liveDot / 2.0);
        x += liveDot + dotToText;
    }
    painter.setPen(textColour(highlighted_, Accessibility::shared().increaseContrast()));
    painter.setFont(font());
    painter.drawText(QRectF(x, 0, bounds.width() - x, bounds.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

// --- The strip.

StarterBar::StarterBar(model::AgentSession* agent, Hovered& hovered,
                       std::function<void(const agent::Starter&)> onPick, platform::Clock& clock, QWidget* parent)
    : QWidget(parent), agent_(agent), hovered_(hovered), onPick_(std::move(onPick)), clock_(clock) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    scroller_ = new QScrollArea(this);
    scroller_->setFrameShape(QFrame::NoFrame);
    scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The row keeps its own width instead of being fitted to the viewport, which is what lets it
    // scroll.
    scroller_->setWidgetResizable(false);
    scroller_->viewport()->setAutoFillBackground(false);
    row_ = new QWidget();
    row_->setAttribute(Qt::WA_TranslucentBackground);
    auto* pills = new QHBoxLayout(row_);
    pills->setContentsMargins(0, 0, trailing, 0);
    pills->setSpacing(spacing);
    for (const agent::Starter& starter : agent::Starters::all()) {
        auto* pill = new StarterBarPill(starter, row_);
        pills_.push_back(pill);
        pills->addWidget(pill, 0, Qt::AlignVCenter);
        pill->installEventFilter(this);
        connect(pill, &QAbstractButton::clicked, this, [this, pill] {
            if (onPick_) {
                onPick_(pill->starter());
            }
        });
    }
    // The row won't be resized by the scroll area, so it takes its size here, once all pills are
    // in.
    row_->adjustSize();
    scroller_->setWidget(row_);
    // setWidget turns the fill on, which with a translucent row claims pixels nobody paints:
    // the window would keep whatever was there before around the pills.
    row_->setAutoFillBackground(false);
    layout->addWidget(scroller_);
    setFixedHeight(StarterBarPill::capsuleHeight);
    scroller_->setFixedHeight(StarterBarPill::capsuleHeight);
    connect(scroller_->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { measure(); });
    connect(scroller_->horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this] { measure(); });
    hoveredFeed_ = hovered_.subscribe([this](const std::optional<std::string>& id) {
        for (StarterBarPill* pill : pills_) {
            // An empty id equals no starter's id, so clearing hovered_ turns every highlight off.
            pill->setHighlighted(id == pill->starter().id);
        }
    });
    measure();
}

QSize StarterBar::sizeHint() const {
    return {row_->sizeHint().width(), StarterBarPill::capsuleHeight};
}

// With content 400 and 300 visible, a scroll of 95 gives 395 < 396 and so true; at 96 it is false.
// The slack keeps the fade off for the last few points.
bool StarterBar::moreToTheRight(qreal scrolled, qreal visible, qreal content) {
    return scrolled + visible < content - slack;
}

// fade_ is kept once made and only disabled, so more_ tells whether it applies.
const QGraphicsOpacityEffect* StarterBar::fade() const {
    return more_ ? fade_ : nullptr;
}

void StarterBar::measure() {
    const qreal scrolled = scroller_->horizontalScrollBar()->value();
    const qreal visible = scroller_->viewport()->width();
    const bool more = moreToTheRight(scrolled, visible, row_->width());
    if (more) {
        if (!fade_) {
            fade_ = new QGraphicsOpacityEffect(scroller_);
            scroller_->setGraphicsEffect(fade_);
        }
        // Opaque up to the last 28 points, then clear at the right edge.
        const qreal w = std::max<qreal>(1, scroller_->width());
        QLinearGradient mask(0, 0, w, 0);
        mask.setColorAt(0, Qt::black);
        mask.setColorAt(std::max<qreal>(0, (w - fadeWidth) / w), Qt::black);
        mask.setColorAt(1, Qt::transparent);
        fade_->setOpacityMask(mask);
        fade_->setEnabled(true);
    } else if (fade_) {
        fade_->setEnabled(false);
    }
    more_ = more;
}

void StarterBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    measure();
}

// `host` must be an ancestor of the pills, as mapTo() requires. Pills scrolled out of view are
// included, with bounds that lie outside the strip.
StarterAnchorKey::Value StarterBar::anchors(const QWidget* host) const {
    StarterAnchorKey::Value out;
    for (const StarterBarPill* pill : pills_) {
        StarterAnchorKey::reduce(out, {{pill->starter().id, QRect(pill->mapTo(host, QPoint(0, 0)), pill->size())}});
    }
    return out;
}

bool StarterBar::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
        for (StarterBarPill* pill : pills_) {
            if (pill == watched) {
                event->type() == QEvent::Enter ? entered(pill) : left(pill);
            }
        }
    }
    // The events are only watched, so the pills still handle them.
    return false;
}

// Each entry starts the wait afresh, so sweeping across pills faster than the delay names none of
// them. The timer holds a copy of the id, not the pill.
void StarterBar::entered(StarterBarPill* pill) {
    hoverTask_.cancel();
    const std::string id = pill->starter().id;
    hoverTask_ = platform::MainTimer::after(
        hoverDelay, [this, id] { hovered_.set(id); }, clock_);
}

void StarterBar::left(StarterBarPill* pill) {
    hoverTask_.cancel();
    // Clears the value only while it names this pill, so an id set meanwhile for another starter
    // stays.
    if (hovered_() == pill->starter().id) {
        hovered_.set(std::nullopt);
    }
}

std::optional<QUrl> StarterBar::attachmentURL(const agent::Starter& starter, const std::filesystem::path& tempLocation) {
    if (!starter.attachment) {
        return std::nullopt;
    }
    const std::optional<std::filesystem::path> temp = platform::AppTemp::folder(tempLocation);
    if (!temp) {
        return std::nullopt;
    }
    const std::filesystem::path folder = *temp / "dorediz-starters";
    std::error_code ignored;
    // A failure here isn't reported; the outcome rests on the write below.
    std::filesystem::create_directories(folder, ignored);
    const std::filesystem::path file = folder / starter.attachment->first;
    // A true result means the write failed. The file name comes from the attachment alone, so two
    // starters with the same name share one file and the later write wins.
    if (platform::AtomicFile::write(file, starter.attachment->second)) {
        return std::nullopt;
    }
    return QUrl::fromLocalFile(QString::fromStdString(file.string()));
}

}  // namespace dorediz::views
