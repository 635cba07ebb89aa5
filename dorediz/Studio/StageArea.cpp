/*
 * Lays out, paints and animates the stage from a derived StudioState. apply() sets content and
 * visibility and then calls place(), which reads those results to position the child widgets. The
 * box worked out there is kept in box_, which noticeTarget() and paintEvent() read later. A new
 * change notice starts a spring in noticeChanged(); timer ticks on the main thread then call
 * place() again until the spring's time has passed.
 */
#include "dorediz/Studio/StageArea.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "dorediz/Changes/ChangeNoticeView.h"
#include "dorediz/Drawing/Views/DrawToolbar.h"
#include "dorediz/OverlayView/OverlayInteractionView.h"
#include "dorediz/Stage/Views/StageSelectionOverlay.h"
#include "dorediz/Surfaces/FrameDisplay.h"
#include "dorediz/Surfaces/FrameSurfaceView.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Common/TileBadge.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Motion.h"
#include "dorediz/Views/Theme.h"
#include "platform/runtime/MainThread.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace dorediz::studio {

using views::Theme;

namespace {

void colour(QLabel* label, const QColor& c) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, c);
    label->setPalette(palette);
}

// A line of words on the bar's rounded fill.
class StageNote final : public QLabel {
  public:
    explicit StageNote(QWidget* parent) : QLabel(parent) {
        setObjectName("setAsideNote");
        setFont(views::Fonts::system(13));
        setWordWrap(true);
        setAlignment(Qt::AlignCenter);
        setContentsMargins(12, 8, 12, 8);
        colour(this, Theme::ink());
    }

  protected:
    void paintEvent(QPaintEvent* event) override {
        {
            // The inner block ends this painter before QLabel::paintEvent() opens its own, as Qt
            // allows one active painter on a widget at a time. The fill comes first or it would
            // cover the words.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.fillPath(views::continuousRoundedRect(QRectF(rect()), 10), Theme::bar());
        }
        QLabel::paintEvent(event);
    }
};

}  // namespace

StagePlaceholder::StagePlaceholder(QWidget* parent) : QWidget(parent) {
    setObjectName("stagePlaceholder");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    column->addStretch(1);
    title_ = new QLabel;
    title_->setObjectName("placeholderTitle");
    title_->setFont(views::Fonts::system(15, QFont::DemiBold));
    title_->setAlignment(Qt::AlignCenter);
    colour(title_, Theme::ink());
    detail_ = new QLabel;
    detail_->setObjectName("placeholderDetail");
    detail_->setFont(views::Fonts::system(13));
    detail_->setAlignment(Qt::AlignCenter);
    detail_->setWordWrap(true);
    colour(detail_, Theme::shade(Theme::Shade::softGrey));
    turnOn_ = new QPushButton("Turn preview on");
    privacy_ = new QPushButton("Open Privacy Settings");
    column->addWidget(title_);
    column->addWidget(detail_);
    for (QPushButton* button : {turnOn_, privacy_}) {
        button->setFont(views::Fonts::system(13));
        // Hidden explicitly, so showing the card does not show the buttons; setWords() turns on
        // the ones the state asks for.
        button->hide();
        column->addSpacing(0);
        column->addWidget(button, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
    views::repaintOnAccessibilityChange(this);
}

void StagePlaceholder::setWords(const StudioState::Placeholder& words) {
    title_->setText(QString::fromStdString(words.title));
    detail_->setText(QString::fromStdString(words.detail));
    detail_->setVisible(!words.detail.empty());
    turnOn_->setVisible(words.turnPreviewOn);
    privacy_->setVisible(words.openPrivacySettings);
}

void StagePlaceholder::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(views::continuousRoundedRect(QRectF(rect()), StageArea::radius), Theme::bar());
}

// Siblings stack in the order they are made, so the interaction layer covers the surface and the
// placeholder covers both. The clock is kept by reference and used again in the destructor, so one
// passed in must outlive the stage.
StageArea::StageArea(model::Drawing& drawing, model::StageSelection* selection, model::StageAgent* agent,
                     changes::ChangeNoticeView* notice, platform::Clock* clock, QWidget* parent)
    : QWidget(parent), notice_(notice), clock_(clock ? *clock : platform::Clock::system()) {
    setObjectName("stage");
    surface_ = new surfaces::FrameSurfaceView(this);
    surface_->setCornerRadius(radius);
    interaction_ = new overlayview::OverlayInteractionView(false, &drawing, this);
    if (selection && agent) {
        // Inside the interaction layer: the marks take no clicks, and Qt hands an ignored
        // click to the parent, never to a sibling underneath.
        overlay_ = new stage::StageSelectionOverlay(*selection, *agent, interaction_);
    }
    placeholder_ = new StagePlaceholder(this);
    toolbar_ = new drawing::DrawToolbar(drawing, this);
    toolbar_->hide();
    setAsideNote_ = new StageNote(this);
    setAsideNote_->hide();
    testPatternBadge_ = new views::TileBadge(QString(), std::nullopt, this);
    testPatternBadge_->hide();
    if (notice_) {
        notice_->setParent(this);
        // The notice already showing when the stage is made rests in place.
        if (const auto& shown = notice_->state().notice) {
            noticeID_ = shown->id;
        }
    }
    views::repaintOnAccessibilityChange(this);
}

// Cancels a timer still waiting. A tick already posted to the main thread is past cancelling and
// is left to the guard in scheduleTick().
StageArea::~StageArea() {
    if (tick_) {
        clock_.cancel(tick_);
    }
}

QWidget* StageArea::notice() const {
    return notice_;
}

void StageArea::noticeChanged() {
    if (!notice_) {
        return;
    }
    const auto& shown = notice_->state().notice;
    std::optional<std::string> id;
    if (shown) {
        id = shown->id;
    }
    // Without a notice the leaving bar fades where it is.
    if (id == noticeID_ || !id) {
        noticeID_ = std::move(id);
        // A running spring is left alone: its next tick places the bar by the updated noticeID_.
        if (!spring_) {
            place();
        }
        return;
    }
    // Stored before noticeTarget() runs below, which picks the width by whether there is a notice.
    noticeID_ = std::move(id);
    if (views::Accessibility::shared().reduceMotion()) {
        spring_.reset();
        place();
        return;
    }
    // This may be midway through an earlier spring, so an interrupted move carries on from where
    // the bar is.
    const QRect from = notice_->geometry();
    const QRect to = noticeTarget();
    // Takes the largest single change: a centred bar growing from 400 to 500 wide moves its x by
    // 50, so the distance is 100. Height is left out, as place() does not animate it.
    const int distance = std::max({std::abs(to.x() - from.x()), std::abs(to.width() - from.width()),
                                   std::abs(to.y() - from.y())});
    const double seconds = views::Motion::springDuration(distance, noticeResponse);
    if (seconds <= 0) {
        spring_.reset();
        place();
        return;
    }
    spring_ = Spring{from, clock_.uptime(), seconds};
    place();
    // A pending tick picks up the replaced spring, so a second timer would only double the ticks.
    if (!tick_) {
        scheduleTick();
    }
}

void StageArea::scheduleTick() {
    // The clock's timers fire on its own thread: only the main thread moves the notice.
    tick_ = clock_.scheduleAfter(springFrame, [this, guard = lifetime_.guard()] {
        // The stage may be destroyed between the timer firing and this running, so the guard is
        // tested here, before tick() touches a member.
        platform::MainThread::post([this, guard] {
            if (guard) {
                tick();
            }
        });
    });
}

void StageArea::tick() {
    // This timer has fired, so its id is cleared first; otherwise noticeChanged() would take it as
    // pending and start no new one.
    tick_ = 0;
    if (!spring_) {
        return;
    }
    const double elapsed = std::chrono::duration<double>(clock_.uptime() - spring_->start).count();
    // Dropping the finished spring before place() puts the bar exactly on its target in the last
    // frame.
    if (elapsed >= spring_->seconds) {
        spring_.reset();
    }
    place();
    if (spring_) {
        scheduleTick();
    }
}

// Depends on the box_ of the latest place(). QRect::bottom() is the last row inside, hence the
// added 1: a box with top 8 and height 540 has bottom 547, so a bar 40 high gets y 548 - 24 - 40 =
// 484.
QRect StageArea::noticeTarget() const {
    if (!notice_) {
        return {};
    }
    const QSize hint = notice_->sizeHint();
    // Without a notice the leaving bar keeps its width while it fades.
    const int wanted = noticeID_ ? hint.width() : notice_->width();
    const int w = std::min(wanted, std::max(box_.width(), 1));
    return {box_.center().x() - w / 2, box_.bottom() + 1 - bottomGap - hint.height(), w, hint.height()};
}

// The pill must not be null, as place() reads its size hint. The layout makes it a child of the
// holder, which is what gets shown, hidden and moved.
void StageArea::setPill(QWidget* pill) {
    pill_ = pill;
    pillHolder_ = new QWidget(this);
    pillHolder_->setObjectName("pillHolder");
    auto* holder = new QHBoxLayout(pillHolder_);
    holder->setContentsMargins(0, 0, 0, 0);
    holder->addWidget(pill_, 0, Qt::AlignCenter);
    place();
}

void StageArea::apply(const StudioState& state, surfaces::FrameDisplay* display,
                      std::weak_ptr<overlayview::StageInput> input) {
    const bool picture = state.stage != StudioState::Stage::placeholder;
    surface_->setDisplay(picture ? display : nullptr);
    surface_->setVisible(picture);
    // Until the canvas has a frame it stays see-through: the surface draws nothing then and
    // the backing waits, while the surface stays on screen so the canvas keeps polling.
    backing_ = state.canvasBacking && state.surfaceOpacity > 0;
    frame_ = state.surfaceFrame;
    interaction_->setVisible(picture && state.surfaceInteractive);
    interaction_->setDrawingActive(state.drawOn);
    interaction_->setSelection(state.drawOn ? std::weak_ptr<overlayview::StageInput>() : std::move(input));
    if (overlay_) {
        overlay_->setVisible(picture && state.selectionOverlay);
    }
    // Not the opposite of the surface's visibility: a live stage with cues but no canvas frame
    // shows both, with the placeholder on top.
    placeholder_->setVisible(state.placeholder.has_value());
    if (state.placeholder) {
        placeholder_->setWords(*state.placeholder);
    }
    toolbar_->setVisible(state.drawToolbar);
    // The notice and the toolbar share one spot above the box's bottom edge, so they take turns.
    if (notice_) {
        notice_->setVisible(!state.drawToolbar);
    }
    if (pillHolder_) {
        pillHolder_->setVisible(state.stagePill);
    }
    setAsideNote_->setText(QString::fromStdString(state.setAsideLine.value_or("")));
    setAsideNote_->setVisible(state.setAsideLine.has_value());
    testPatternBadge_->setText(QString::fromStdString(state.testPatternNote.value_or("")));
    testPatternBadge_->setVisible(state.testPatternNote.has_value());
    // Runs after texts and visibility are set, because it reads size hints and isHidden(). The
    // update() is needed too, since backing_ can change while no geometry does.
    place();
    update();
}

void StageArea::setCardsOnCamera(std::vector<QRect> cards) {
    if (cards == cards_) {
        return;
    }
    cards_ = std::move(cards);
    place();
}

void StageArea::resizeEvent(QResizeEvent*) {
    place();
}

// The order matters: box_ comes first because the other steps hang from it, the pill comes before
// the set-aside note it can push down, and the badge comes last because it has to avoid them.
void StageArea::place() {
    const double width = std::max(0, this->width() - 2 * sideInset);
    const double height = std::max(0, this->height() - topInset - bottomInset);
    // A stage of 1048 by 590 leaves 1000 by 570 inside the insets, and the box is 1000 by 562.5
    // centred on (524, 293). Its top of 11.75 and bottom of 574.25 are rounded outwards to 11 and
    // 575, so box_ is 564 high.
    const StudioState::Size size = StudioState::stageBox(width, height);
    const QPointF centre(sideInset + width / 2, topInset + height / 2);
    const QRectF box(centre.x() - size.width / 2, centre.y() - size.height / 2, size.width, size.height);
    box_ = box.toAlignedRect();
    // The surface keeps the frame's aspect inside the box.
    const double aspect = StudioState::surfaceAspect(frame_);
    const QRectF fitted = surfaces::FrameSurfaceView::fittedRect(QSizeF(aspect * 1000, 1000), box);
    const QRect surface = fitted.isEmpty() ? box_ : fitted.toAlignedRect();
    surface_->setGeometry(surface);
    interaction_->setGeometry(surface);
    placeholder_->setGeometry(box_);
    {
        const QSize hint = toolbar_->sizeHint();
        const int w = std::min(hint.width(), std::max(box_.width(), 1));
        toolbar_->setGeometry(box_.center().x() - w / 2, box_.bottom() + 1 - bottomGap - hint.height(), w,
                              hint.height());
        toolbar_->raise();
    }
    if (notice_) {
        // The target is worked out afresh in each pass, so a resize during the spring still ends
        // at the right place. Progress of 0.5 from 300 to 401 gives 350.5, which rounds to 351.
        QRect target = noticeTarget();
        if (spring_) {
            const double elapsed = std::chrono::duration<double>(clock_.uptime() - spring_->start).count();
            const double p = views::Motion::springProgress(elapsed, noticeResponse);
            const auto mix = [p](int from, int to) { return static_cast<int>(std::lround(from + (to - from) * p)); };
            target = QRect(mix(spring_->from.x(), target.x()), mix(spring_->from.y(), target.y()),
                           mix(spring_->from.width(), target.width()), target.height());
        }
        notice_->setGeometry(target);
        notice_->raise();
    }
    int noteTop = box_.top() + 12;
    if (pillHolder_) {
        // The shadow needs a little room around the capsule.
        const QSize hint = pill_->sizeHint();
        const int w = std::min(hint.width() + 24, std::max(this->width(), 1));
        pillHolder_->setGeometry((this->width() - w) / 2, pillGap - 6, w, hint.height() + 16);
        pillHolder_->raise();
        // isHidden() reports the holder's own state, while isVisible() would also be false before
        // the window is shown. With a pill 36 high the holder ends at 18 + 52 = 70, so the note
        // starts no higher than 74.
        if (!pillHolder_->isHidden()) {
            noteTop = std::max(noteTop, pillHolder_->geometry().bottom() + 1 + 4);
        }
    }
    {
        // Wrapped text grows taller as it narrows, so the width is settled before the height is
        // asked for.
        const int w = std::min(setAsideNote_->sizeHint().width(), std::max(box_.width() - 24, 1));
        setAsideNote_->setGeometry(box_.center().x() - w / 2, noteTop, w, setAsideNote_->heightForWidth(w));
        setAsideNote_->raise();
    }
    {
        std::vector<QRect> notes;
        // The notice and the pill holder may be null, and a hidden widget keeps a geometry that
        // must not push the badge away.
        for (QWidget* note : {static_cast<QWidget*>(setAsideNote_), notice(), toolbar_, pillHolder_}) {
            if (note && !note->isHidden()) {
                notes.push_back(note->geometry());
            }
        }
        testPatternBadge_->move(views::TileBadge::clearCorner(surface, testPatternBadge_->size(), cards_, notes));
        testPatternBadge_->raise();
    }
}

void StageArea::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::well());
    // A parent paints before its children, so this fill lies behind the surface and shows in the
    // parts of the box that a narrower frame leaves free.
    if (backing_) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(views::continuousRoundedRect(QRectF(box_), radius), Theme::bar());
    }
}

}  // namespace dorediz::studio
