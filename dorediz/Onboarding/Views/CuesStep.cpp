/*
 * Draws the two cue cards that come before the practice call, with the button that joins it. A
 * change in the model's published values schedules one refresh(), which takes a Phase snapshot,
 * compares it with the one on screen and, if they differ, replaces both cards with new ones built
 * from that snapshot. Clicks and Return go the other way, as calls on the model. Typed drafts
 * outlast the rebuilds because they live in two composer states the step owns; the card widgets
 * hold references to these, so they must be destroyed first. The second card has no face until the
 * agenda is made.
 */
#include "dorediz/Onboarding/Views/CuesStep.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <utility>

#include "DoredizAgent/Text/Unicode.h"
#include "dorediz/Conversation/ComposerDemo.h"
#include "dorediz/Onboarding/TourScripts.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/BrandButton.h"
#include "dorediz/Views/Common/AgentDot.h"
#include "dorediz/Views/Common/Kicker.h"
#include "dorediz/Views/Common/ReadingLines.h"
#include "dorediz/Views/Common/StarterPill.h"
#include "dorediz/Views/Common/StepCard.h"
#include "dorediz/Views/Common/StepPanel.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/ControlSize.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/MessageText.h"
#include "dorediz/Views/Motion.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::onboarding {

using views::Theme;
using Shade = views::Theme::Shade;
using Kind = OnboardingModel::CueTask::Kind;

namespace {

// The bytes are read as UTF-8, which is what fromStdString expects.
QString q(const std::string& text) {
    return QString::fromStdString(text);
}

QLabel* label(const QString& text, int size, QFont::Weight weight, Shade shade, QWidget* parent,
              bool wraps = true) {
    auto* l = new QLabel(text, parent);
    l->setFont(views::Fonts::system(size, weight));
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, Theme::shade(shade));
    l->setPalette(palette);
    l->setWordWrap(wraps);
    // Some texts come from the model at run time, and QLabel would otherwise guess whether they
    // are rich text. As plain text, "<b>hi</b>" shows with its brackets.
    l->setTextFormat(Qt::PlainText);
    return l;
}

QLabel* inkLabel(const QString& text, int size, QFont::Weight weight, QWidget* parent) {
    // The grey passed here is only a filler: the palette's text colour is replaced by ink just
    // below.
    QLabel* l = label(text, size, weight, Shade::softGrey, parent);
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, Theme::ink());
    l->setPalette(palette);
    return l;
}

QVBoxLayout* column(QWidget* widget, int spacing) {
    auto* layout = new QVBoxLayout(widget);
    // A new layout starts with the style's own margins, so they are zeroed and the nested columns
    // line up at the card's edge.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QHBoxLayout* row(QWidget* widget, int spacing) {
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// A quoted reply: the message text inset 12 beside a 2-wide dim bar.
class ReplyBlock final : public QWidget {
  public:
    ReplyBlock(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 0, 0, 0);
        auto* message = new views::MessageText(text, views::TextRole::body, Theme::ink(), {}, this);
        // Grows downwards as it wraps, inside the card's column.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        message->setSizePolicy(policy);
        setSizePolicy(policy);
        layout->addWidget(message);
    }
    const QString& text() const { return text_; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The bar is as tall as the block, so it grows with the wrapped text. It covers x 0 to 2
        // and the layout's left margin is 12, which leaves a gap of 10.
        p.fillRect(QRectF(0, 0, 2, height()), Theme::shade(Shade::dimGrey));
    }

  private:
    QString text_;
};

// The status line's mark: the lime dot for "circle.fill", else the named symbol in brand.
class StatusMark final : public QWidget {
  public:
    StatusMark(std::string symbol, QWidget* parent) : QWidget(parent), symbol_(std::move(symbol)) {
        // The test reads the member, since the parameter has already been moved from. The size is
        // fixed here once, so the symbol can't change later without setting it again.
        setFixedSize(symbol_ == "circle.fill" ? QSize(6, 6) : QSize(12, 12));
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (symbol_ == "circle.fill") {
            p.setPen(Qt::NoPen);
            p.setBrush(Theme::brand());
            p.drawEllipse(rect());
            return;
        }
        p.setPen(Theme::brand());
        views::Symbols::paint(p, symbol_, QRectF(rect()));
    }

  private:
    std::string symbol_;
};

QWidget* landed(const std::string& symbol, const QString& text, QWidget* parent) {
    auto* line = new QWidget(parent);
    QHBoxLayout* layout = row(line, 8);
    layout->addWidget(new StatusMark(symbol, line), 0, Qt::AlignVCenter);
    // With stretch 1 the text takes all the width the mark leaves, and wraps within it.
    layout->addWidget(inkLabel(text, 12, QFont::Medium, line), 1, Qt::AlignVCenter);
    return line;
}

// The composer's send button: an arrow on a 26 × 26 disc, brand when there is something to send.
class SendButton final : public QAbstractButton {
  public:
    explicit SendButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(CuesStep::sendSide, CuesStep::sendSide);
        setCursor(Qt::PointingHandCursor);
        setToolTip("Send (Return)");
        setAccessibleName("Send message");
        // A click on the button must not take the keyboard from the field beside it, so the person
        // can go on typing after sending.
        setFocusPolicy(Qt::NoFocus);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(isEnabled() ? Theme::brand() : Theme::raised());
        p.drawEllipse(rect());
        p.setPen(isEnabled() ? QColor(Qt::black) : Theme::shade(Shade::dimGrey));
        // Centred on the disc: 7 + 12 + 7 = 26, the value of sendSide. A change to that constant
        // needs a new rectangle here.
        views::Symbols::paint(p, "arrow.up", QRectF(7, 7, 12, 12));
    }
};

// The own cue's composer box: the window colour in a rounded frame, brand while focused.
class ComposerFrame : public QWidget {
  public:
    ComposerFrame(views::ComposerState& state, QWidget* parent) : QWidget(parent), state_(state) {
        // Only the line's colour depends on focus, so a repaint is enough. The subscription is
        // held as a member and so ends with the frame; the state it refers to has to outlive both.
        focus_ = state_.focused.subscribe([this](const bool&) { update(); });
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half a pixel in on each side, the 1-wide line lies wholly inside the widget. On the bare
        // rectangle its outer half would be clipped.
        const QPainterPath shape = views::continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12);
        p.fillPath(shape, Theme::window());
        QColor line = Theme::brand();
        if (state_.focused()) {
            line.setAlphaF(0.5f);
        } else {
            line = QColor(255, 255, 255);
            // The contrast setting is read at each paint, so a change shows with the next repaint.
            line.setAlphaF(views::Accessibility::shared().increaseContrast() ? 0.4f : 0.14f);
        }
        p.setPen(QPen(line, 1));
        p.drawPath(shape);
    }

  private:
    views::ComposerState& state_;
    platform::Subscription focus_;
};

// A composer box with its field and send button: the button is on while something is typed,
// and the field is as high as the state says.
class ComposerRow final : public ComposerFrame {
  public:
    ComposerRow(views::ComposerState& state, const QString& placeholder, std::function<void()> send, QWidget* parent)
        : ComposerFrame(state, parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 8, 12, 8);
        row->setSpacing(8);
        field_ = new views::ComposerTextView(state, placeholder, 4, this);
        // The function is copied here and moved into the click handler further down. With the two
        // swapped, the field would be given an empty function and Return would send nothing.
        field_->onSend = send;
        field_->onEscape = [] {};
        // Rounded up so the last line isn't cut: a height of 30.2 gives 31. The state may already
        // hold a height when a rebuilt row is made, so it is applied here as well as on each later
        // change.
        field_->setFixedHeight(static_cast<int>(std::ceil(state.height())));
        height_ = state.height.subscribe(
            [this](const qreal& h) { field_->setFixedHeight(static_cast<int>(std::ceil(h))); });
        row->addWidget(field_, 1, Qt::AlignBottom);
        button_ = new SendButton(this);
        connect(button_, &QAbstractButton::clicked, this, [send = std::move(send)] { send(); });
        row->addWidget(button_, 0, Qt::AlignBottom);
        // A draft of nothing but white space counts as empty and leaves the button off.
        const auto enable = [this](const QString& draft) {
            button_->setEnabled(!text::trimmed(draft.toStdString()).empty());
        };
        // Called once directly, because a row made by a rebuild can meet a draft that is already
        // typed.
        enable(state.draft());
        draft_ = state.draft.subscribe(enable);
    }

    views::ComposerTextView* field() const { return field_; }
    QAbstractButton* button() const { return button_; }

  private:
    views::ComposerTextView* field_;
    QAbstractButton* button_;
    platform::Subscription height_;
    platform::Subscription draft_;
};

// The scrolling column: a scroll area sizes its widget by the size hint alone, so the column
// asks for the height its wrapping texts need at its width.
class Column final : public QWidget {
  protected:
    bool event(QEvent* e) override {
        // A new width changes how the texts wrap, and a layout request means the contents changed;
        // either can alter the height needed. The layout check covers events that arrive before a
        // layout is installed.
        if ((e->type() == QEvent::Resize || e->type() == QEvent::LayoutRequest) && layout()) {
            const int needed = layout()->totalHeightForWidth(width());
            // Setting the minimum height causes further events, and the comparison ends that loop.
            // If the texts need 420 at the present width, the first pass sets 420 and the next
            // finds it equal and stops. A layout without height-for-width reports -1, which the
            // first test drops.
            if (needed > 0 && needed != minimumHeight()) {
                setMinimumHeight(needed);
            }
        }
        return QWidget::event(e);
    }
};

}  // namespace

QString CuesStep::noteText(const OnboardingModel::OwnCueNote& note) {
    // The kind is tested before the text, so a failed ask shows the fixed sentence even when the
    // note carries text of its own.
    if (note.kind == OnboardingModel::OwnCueNote::Kind::failed) {
        return QString::fromUtf8("That didn\u2019t go through. Ask again.");
    }
    if (note.text.empty()) {
        return QString::fromUtf8("That didn\u2019t make a cue. Ask again, in a sentence.");
    }
    return q(note.text);
}

QString CuesStep::captionText(std::optional<bool> listeningChoice) {
    // An unset optional is not equal to false, so only an explicit "no" gives the microphone-off
    // caption. Unset and true both take the one below.
    if (listeningChoice == false) {
        return "Two minutes with a recording of Vuda. Your microphone stays off.";
    }
    return "Two minutes with a recording of Vuda. Your microphone is on for your answer.";
}

CuesStep::CuesStep(OnboardingModel& onboarding, platform::Clock& clock, QWidget* parent)
    : QWidget(parent), onboarding_(onboarding), clock_(clock) {
    // Set ahead of rebuild() below, as the own card's composer row takes its field height from
    // this state.
    composer_.height.set(30);
    auto* content = new Column;
    column_ = column(content, 16);

    auto* header = new QWidget(content);
    QVBoxLayout* headerColumn = column(header, 8);
    headerColumn->addWidget(new views::Kicker("A practice call", header));
    headerColumn->addWidget(inkLabel("Your call with Vuda starts in a minute.", 20, QFont::DemiBold, header));
    QLabel* intro =
        label("Vuda built dorediz. Get two cues ready for your setup call with him.", 13, QFont::Normal,
              Shade::softGrey, header);
    headerColumn->addWidget(intro);
    column_->addWidget(header);
    // The header is item 0 and this stretch item 1 for now. rebuild() inserts the cards at 1 and
    // 2, which pushes the stretch to the end, where it takes up the spare height.
    column_->addStretch(1);

    join_ = new views::BrandButton("Join the call with Vuda");
    join_->setSymbol("video.fill");
    join_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    views::setControlSize(join_, views::ControlSize::large);
    connect(join_, &QAbstractButton::clicked, this, [this] { onboarding_.joinCall(); });
    caption_ = label(captionText(onboarding_.listeningChoice()), 12, QFont::Normal, Shade::dimGrey, nullptr);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    panel_ = new views::StepPanel(content, {join_, caption_}, this);
    content_ = content;
    layout->addWidget(panel_);

    // Phase changes slide the cards into place (nested opacity effects would not paint with the
    // locked card's own).
    motion_ = new QVariantAnimation(this);
    // The value is the share of the slide still to go: 1.0 puts a top margin of 12 above the
    // column, 0.5 gives 6, and 0.0 leaves the cards in place.
    motion_->setStartValue(1.0);
    motion_->setEndValue(0.0);
    connect(motion_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        const int offset = static_cast<int>(std::lround(slideDistance * v.toDouble()));
        column_->setContentsMargins(0, offset, 0, 0);
    });

    rebuild();
    // Takes any argument type, so one lambda serves values of different types. The argument is
    // ignored because refresh() reads the whole phase from the model again.
    auto later = [this](const auto&) { changed(); };
    watching_.push_back(onboarding_.agendaTask.subscribe(later, {.nextTurn = true}));
    watching_.push_back(onboarding_.staticTask.subscribe(later, {.nextTurn = true}));
    watching_.push_back(onboarding_.staticReady.subscribe(later, {.nextTurn = true}));
    watching_.push_back(onboarding_.ownCueSlow.subscribe(later, {.nextTurn = true}));
    watching_.push_back(onboarding_.ownAsk.subscribe(later, {.nextTurn = true}));
    watching_.push_back(onboarding_.ownCueNote.subscribe(later, {.nextTurn = true}));
    // The listening choice only changes the caption, so it is set directly and is not part of
    // Phase. The cards stay as they are, along with the focus in a field.
    watching_.push_back(onboarding_.listening.subscribe(
        [this](const std::optional<bool>& choice) { caption_->setText(captionText(choice)); }));
    watching_.push_back(onboarding_.agendaAsk.subscribe(later, {.nextTurn = true}));
}

CuesStep::~CuesStep() {
    // The callbacks capture this step, so they are dropped before any widget they would touch is
    // destroyed.
    watching_.clear();
    // The composer's widgets follow `composer_`: they go before it does.
    qDeleteAll(findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
}

void CuesStep::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The panel places its content at its size hint: the column takes the panel's width.
    const int bar = panel_->scroller()->verticalScrollBar()->sizeHint().width();
    // The scroll bar's width is always set aside, shown or not, so the texts don't wrap anew when
    // it appears. With a step 400 wide and a bar of 14, the column gets 338; a very narrow step
    // gives 0, never a negative width.
    content_->setFixedWidth(std::max(0, event->size().width() - 48 - bar));
}

void CuesStep::send() {
    const std::string draft = composer_.draft().toStdString();
    // No starter goes with a typed ask. When the model refuses it, the draft stays in the field to
    // be edited or sent again.
    if (onboarding_.askForCue(draft, std::nullopt)) {
        composer_.draft.set(QString());
    }
}

void CuesStep::sendAgenda() {
    const std::string draft = agendaComposer_.draft().toStdString();
    // Return in the field can get here with a blank draft, so the check can't be left to the
    // button being off. The idle test keeps a second ask from starting while one is being made or
    // is done.
    if (text::trimmed(draft).empty() || onboarding_.agendaTask().kind != OnboardingModel::CueTask::Kind::idle) {
        return;
    }
    onboarding_.makeAgenda(draft);
    agendaComposer_.draft.set(QString());
}

CuesStep::Phase CuesStep::phaseNow() const {
    // The order must match the fields of Phase. Ready and slow are both bool, so swapping them
    // would still compile and show the wrong face.
    return {onboarding_.agendaTask(), onboarding_.staticTask(), onboarding_.staticReady(), onboarding_.ownCueSlow(),
            onboarding_.ownAsk(),     onboarding_.ownCueNote(),  onboarding_.agendaAsk()};
}

void CuesStep::changed() {
    // Rebuilt on the next turn, never inside the click of a button that the new faces replace.
    if (std::exchange(pending_, true)) {
        return;
    }
    // The step is the call's context object, so Qt drops the queued call if the step is destroyed
    // first.
    QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
}

void CuesStep::refresh() {
    pending_ = false;
    const Phase now = phaseNow();
    // A direct refresh() can run ahead of a queued one, which then finds nothing new and ends
    // here. Without this test the cards, and the field being typed in, would be replaced for no
    // reason. The snapshot is always set, as the constructor calls rebuild().
    if (shown_ == now) {
        return;
    }
    // A copy, not a reference: rebuild() overwrites the snapshot, and the choice of animation
    // below needs the old one.
    const Phase before = *shown_;
    rebuild();
    if (views::Accessibility::shared().reduceMotion()) {
        animate(Animation::none);
    } else if (before.agenda != now.agenda || before.own != now.own || before.ready != now.ready) {
        animate(Animation::spring);
    } else if (before.slow != now.slow) {
        animate(Animation::easeOut);
    }
}

void CuesStep::settleMotion() {
    motion_->stop();
    // Stopping alone would leave the cards partway down. Jumping to the end time gives the value
    // 0, and with it a top margin of 0.
    motion_->setCurrentTime(motion_->duration());
}

void CuesStep::animate(Animation animation) {
    lastAnimation_ = animation;
    motion_->stop();
    switch (animation) {
        // Also ends a slide that was still running, so the cards don't stay at its last offset.
        case Animation::none: motion_->setCurrentTime(motion_->duration()); return;
        case Animation::spring:
            // Multiplied by 1000 because the animation takes whole milliseconds. The spring gives
            // only the length; the movement itself follows the easing curve set next.
            motion_->setDuration(static_cast<int>(1000 * views::Motion::springDuration(100, springResponse)));
            motion_->setEasingCurve(QEasingCurve(QEasingCurve::OutExpo));
            break;
        case Animation::easeOut:
            motion_->setDuration(easeOutMs);
            motion_->setEasingCurve(views::Motion::easeOut());
            break;
    }
    views::Motion::run(motion_);
}

void CuesStep::rebuild() {
    // Taken before anything is built: both faces read this snapshot and not the model, so the two
    // cards show the same moment.
    shown_ = phaseNow();
    // Both pointers are null on the first call. Later, the old card may hold the button whose
    // handler is still running when refresh() is called directly, so it is deleted by the event
    // loop; until then it is out of the layout and hidden.
    for (views::StepCard* card : {agendaCard_, ownCard_}) {
        if (card) {
            column_->removeWidget(card);
            card->hide();
            card->deleteLater();
        }
    }
    // These point into the cards just put away. Each face sets again only the parts it has, so
    // whatever it lacks must read as null or empty.
    sendButton_ = nullptr;
    field_ = nullptr;
    agendaField_ = nullptr;
    agendaPill_ = nullptr;
    starterPills_.clear();
    nameTagLink_ = nullptr;
    askAgain_ = nullptr;

    auto* host = column_->parentWidget();
    agendaCard_ = new views::StepCard(1, "A live agenda", "On camera all call, following the conversation.",
                                      shown_->agenda.kind == Kind::made, false, agendaFace(), host);
    // While the agenda isn't made, ownFace() is not called at all, so the own card's field, pills
    // and links stay null and the field doesn't ask for the focus.
    const bool locked = shown_->agenda.kind != Kind::made;
    ownCard_ = new views::StepCard(2, "Something of yours", "What would you show on your next call?",
                                   shown_->own.kind == Kind::made, locked, locked ? nullptr : ownFace(), host);
    column_->insertWidget(1, agendaCard_);
    column_->insertWidget(2, ownCard_);
    // Asked of the model directly, as the snapshot has no field for it.
    join_->setEnabled(onboarding_.cuesReady());
}

QWidget* CuesStep::agendaFace() {
    const StagedCue& staged = StagedCue::agenda();
    // Made without a parent and returned to rebuild(), which passes it to the new card.
    auto* face = new QWidget;
    QVBoxLayout* layout = column(face, 12);
    switch (shown_->agenda.kind) {
        case Kind::idle: {
            // A real field: what is typed here is the agenda's ask, sent with Return.
            auto* box = new ComposerRow(agendaComposer_, conversation::ComposerDemo::placeholder(),
                                        [this] { sendAgenda(); }, face);
            agendaField_ = box->field();
            layout->addWidget(box);
            agendaPill_ =
                new views::StarterPill("A live agenda for my call with Vuda", true, [this] { onboarding_.makeAgenda(); }, face);
            // The pill calls makeAgenda() without a draft, so anything typed in the field stays
            // there.
            layout->addWidget(agendaPill_, 0, Qt::AlignLeft);
            layout->addWidget(label("One click writes the ask. On your own calls, you type it.", 12, QFont::Normal,
                                    Shade::dimGrey, face));
            break;
        }
        case Kind::composing:
            // An ask typed by the person is shown as already sent. Without one, the staged script
            // plays in the demo composer, driven by the step's clock.
            if (shown_->agendaAsk) {
                layout->addWidget(new conversation::SentMessage(conversation::ComposeScript(*shown_->agendaAsk), face));
            } else {
                layout->addWidget(new conversation::ComposerDemo(staged.script, clock_, face));
            }
            break;
        case Kind::working:
            layout->addWidget(new conversation::SentMessage(
                shown_->agendaAsk ? conversation::ComposeScript(*shown_->agendaAsk) : staged.script, face));
            layout->addWidget(new views::ReadingLines(staged.lineTexts(), shown_->agenda.text, face));
            break;
        case Kind::made:
            if (staged.note) {
                layout->addWidget(new ReplyBlock(q(*staged.note), face));
            }
            layout->addWidget(landed("circle.fill", "On your camera, live", face));
            break;
    }
    return face;
}

QAbstractButton* CuesStep::makeNameTagLink(const QString& text, QWidget* parent) {
    auto* link = new QPushButton(text, parent);
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setFont(views::Fonts::system(12, QFont::Medium));
    link->setStyleSheet(QString("QPushButton { color: %1; border: none; padding: 0; text-align: left; }")
                            .arg(Theme::brand().name()));
    link->setAccessibleDescription("Makes a name tag with your name and gets it ready for the call");
    connect(link, &QAbstractButton::clicked, this, [this] { onboarding_.useNameTag("choice"); });
    // A face makes at most one such link: with a note while idle or composing, or when the work is
    // slow. One pointer is therefore enough, and rebuild() clears it.
    nameTagLink_ = link;
    return link;
}

QWidget* CuesStep::ownFace() {
    auto* face = new QWidget;
    QVBoxLayout* layout = column(face, 12);
    const Phase& phase = *shown_;
    // Captures by reference, which holds only because it is called before this method returns. A
    // cue made without an ask simply shows no message.
    auto sentAsk = [&] {
        if (phase.ask) {
            layout->addWidget(new conversation::SentMessage(conversation::ComposeScript(*phase.ask), face));
        }
    };
    switch (phase.own.kind) {
        // Composing shares the idle face, so the field stays on screen until the work starts.
        case Kind::idle:
        case Kind::composing: {
            if (phase.note) {
                layout->addWidget(new ReplyBlock(noteText(*phase.note), face));
            }
            auto* box = new ComposerRow(composer_, QString::fromUtf8("Our three numbers, my name tag, a thank-you\u2026"),
                                        [this] { send(); }, face);
            field_ = box->field();
            sendButton_ = box->button();
            layout->addWidget(box);
            // Coming on screen, the field takes the keyboard focus.
            composer_.requestFocus();
            auto* pills = new QWidget(face);
            QVBoxLayout* pillColumn = column(pills, 8);
            const std::optional<std::string> name = onboarding_.ownName();
            for (OwnCueStarter starter : OwnCueStarters::allCases) {
                const std::optional<std::string> text = OwnCueStarters::pill(starter, name);
                // A starter with no pill text for this name is skipped, so there can be fewer
                // pills than starters.
                if (!text) {
                    continue;
                }
                auto* pill = new views::StarterPill(
                    q(*text), false,
                    [this, starter] {
                        // The name is read again at the click, so the prompt uses the one known
                        // then and not the one from when the pill was drawn.
                        onboarding_.askForCue(OwnCueStarters::prompt(starter, onboarding_.ownName()), starter);
                    },
                    pills);
                starterPills_.push_back(pill);
                pillColumn->addWidget(pill, 0, Qt::AlignLeft);
            }
            layout->addWidget(pills);
            if (phase.note) {
                layout->addWidget(makeNameTagLink("Use my name tag instead", face), 0, Qt::AlignLeft);
            }
            break;
        }
        case Kind::working: {
            sentAsk();
            auto* line = new QWidget(face);
            QHBoxLayout* rowLayout = row(line, 8);
            rowLayout->addWidget(new views::AgentDot(views::AgentDot::Mode::thinking, line), 0, Qt::AlignVCenter);
            // The agent's words wrap at the card's width, never cut.
            rowLayout->addWidget(label(q(phase.own.text), 12, QFont::Normal, Shade::softGrey, line), 1,
                                 Qt::AlignVCenter);
            layout->addWidget(line);
            // The hint and the name tag link come below the thinking line, which stays: a slow ask
            // goes on running while the person is offered another way.
            if (phase.slow) {
                layout->addWidget(label("This one is taking a while.", 12, QFont::Normal, Shade::dimGrey, face));
                layout->addWidget(makeNameTagLink("Use my name tag for the call", face), 0, Qt::AlignLeft);
            }
            break;
        }
        case Kind::made: {
            sentAsk();
            auto* line = new QWidget(face);
            QHBoxLayout* rowLayout = row(line, 8);
            // The cue is on camera for a moment only, then put away for the call.
            rowLayout->addWidget(
                phase.ready ? landed("eye.slash", QString::fromUtf8("Hidden. You\u2019ll show it on the call."), line)
                            : landed("circle.fill", "On your camera for a moment. Take a look, on the left.", line),
                0, Qt::AlignTop);
            rowLayout->addStretch(1);
            // Offered only once the cue is hidden; while it is still on camera the line stands
            // alone.
            if (phase.ready) {
                auto* again = new QPushButton("Ask for something else", line);
                again->setFlat(true);
                again->setCursor(Qt::PointingHandCursor);
                again->setFont(views::Fonts::system(12));
                again->setStyleSheet(QString("QPushButton { color: %1; border: none; padding: 0; }")
                                         .arg(Theme::shade(Shade::mutedGrey).name()));
                connect(again, &QAbstractButton::clicked, this, [this] { onboarding_.pickAnotherStatic(); });
                askAgain_ = again;
                rowLayout->addWidget(again, 0, Qt::AlignTop);
            }
            layout->addWidget(line);
            break;
        }
    }
    return face;
}

std::vector<QString> CuesStep::texts(const QWidget* root) {
    std::vector<QString> out;
    for (const QObject* child : root->findChildren<QObject*>()) {
        // ReplyBlock has no Q_OBJECT, so qobject_cast can't tell it apart and dynamic_cast is
        // needed.
        if (const auto* reply = dynamic_cast<const ReplyBlock*>(child)) {
            out.push_back(reply->text());
        } else if (const auto* lines = dynamic_cast<const views::ReadingLines*>(child)) {
            for (const views::ReadingLines::Row& row : lines->rows()) {
                out.push_back(row.text);
            }
        } else if (const auto* l = qobject_cast<const QLabel*>(child); l && !l->text().isEmpty()) {
            out.push_back(l->text());
        } else if (const auto* b = qobject_cast<const QPushButton*>(child); b && !b->text().isEmpty()) {
            out.push_back(b->text());
        }
    }
    return out;
}

}  // namespace dorediz::onboarding
