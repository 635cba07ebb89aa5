/*
 * Turns the interview model's observable values into one flat view state and shows that state with
 * Qt widgets. A change in an observed value runs `refresh`, which rebuilds the whole state through
 * `State::of` and then updates labels, option rows and the answer box from it. Clicks go the other
 * way: they call the interview model, and the changes it makes come back through the
 * subscriptions. The draft is held by both the model and the text field, kept equal by a pair of
 * guarded subscriptions. The answer box and the links sit in a dock that `pinAnswer` can move into
 * a host's layout, so the dock's lifetime needs care of its own.
 */
#include "dorediz/Calls/Views/CallInterviewView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

#include "dorediz/Calls/Views/CallViewText.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/BrandButton.h"
#include "dorediz/Views/Common/AgentDot.h"
#include "dorediz/Views/Common/Kicker.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/ControlSize.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::calls {

using views::Theme;
using Shade = Theme::Shade;
using State = CallInterviewViewState;
using MicKind = CallInterviewModel::Microphone::Kind;

namespace {

// Read afresh on each call, so painting code that asks here follows a changed setting at its next
// repaint.
bool contrast() {
    return views::Accessibility::shared().increaseContrast();
}

// A string view needn't end in a null character, so the length is passed along with the pointer.
QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// Used to tell whether a draft holds anything but white space; the draft itself stays as typed.
QString trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed();
}

// A plain underlined text button whose whole rectangle is tappable: 13 regular, soft grey.
class LinkButton final : public QAbstractButton {
  public:
    LinkButton(const QString& text, const QString& help) {
        setText(text);
        setToolTip(help);
        setCursor(Qt::PointingHandCursor);
        QFont font = views::Fonts::system(13);
        font.setUnderline(true);
        setFont(font);
        views::repaintOnAccessibilityChange(this);
    }
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text()) + 2, metrics.height()};
    }

  protected:
    // Nothing of a native button is drawn: no frame, pressed look or focus ring. The colour is
    // looked up at paint time, which is why the constructor asks for a repaint when accessibility
    // settings change.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(Theme::shade(Shade::softGrey, contrast()));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

// The talk button: its mark and text on a raised capsule, padded 12 by 8.
class TalkButton final : public QAbstractButton {
  public:
    // Both marks, the microphone and the dot, are made once, and `apply` shows one of them at a
    // time. The children let the mouse through; otherwise a press on the icon or the text would
    // land on the child and not on the button.
    TalkButton() {
        setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 8, 12, 8);
        row->setSpacing(8);
        mic_ = new QLabel;
        mic_->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(mic_, 0, Qt::AlignVCenter);
        dot_ = new views::AgentDot(views::AgentDot::Mode::listening);
        dot_->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(dot_, 0, Qt::AlignVCenter);
        text_ = callLabel(QString(), 13, QFont::Medium, Theme::ink());
        text_->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Inside a button a label would take the button's text role, not its own ink.
        text_->setForegroundRole(QPalette::WindowText);
        row->addWidget(text_, 0, Qt::AlignVCenter);
    }
    // Shows the talk part of a view state. Visibility is left alone here: `refresh` sets it from
    // `canTalk`.
    void apply(const State& state) {
        const bool dot = state.talkMark != State::TalkMark::microphone;
        mic_->setVisible(!dot);
        dot_->setVisible(dot);
        if (!dot) {
            mic_->setPixmap(views::Symbols::pixmap("mic.fill", 13, Theme::shade(Shade::softGrey, contrast()),
                                                   devicePixelRatioF()));
        } else {
            dot_->setMode(state.talkMark == State::TalkMark::pendingDot ? views::AgentDot::Mode::pending
                                                                         : views::AgentDot::Mode::listening);
        }
        text_->setText(state.talkText);
        // The label above is what the user sees. The button's own text isn't painted, but Qt's
        // accessibility takes a button's name from it, so the two must be set together.
        setText(state.talkText);
        setEnabled(state.talkEnabled);
        setToolTip(state.talkHelp);
        // The texts differ in length, so the layout around the button has to ask for its size
        // again.
        updateGeometry();
    }
    QSize sizeHint() const override { return layout()->sizeHint(); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF shape = QRectF(rect());
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::raised());
        painter.drawRoundedRect(shape, shape.height() / 2, shape.height() / 2);
    }
    // Matches the painted capsule, so a press in a cut-off corner doesn't count. On a button 32
    // high the radius is 16, and the point (0, 0) lies about 22.6 from the corner's centre at (16,
    // 16): outside.
    bool hitButton(const QPoint& pos) const override {
        QPainterPath capsule;
        const QRectF shape = QRectF(rect());
        capsule.addRoundedRect(shape, shape.height() / 2, shape.height() / 2);
        return capsule.contains(pos);
    }

  private:
    QLabel* mic_;
    views::AgentDot* dot_;
    QLabel* text_;
};

// A rounded bar-coloured frame; `outline`, when set, gives its 1-point line.
class RoundedFrame final : public QWidget {
  public:
    explicit RoundedFrame(qreal radius) : radius_(radius) {}
    // Asked at each paint, so a change in what it depends on needs just an `update()` of the
    // frame. With no function set, or none returned, the frame has no line.
    std::function<std::optional<QColor>()> outline;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-point inset keeps the 1-point line inside the widget: a pen straddles its path,
        // and on the bare rectangle the outer half would be clipped.
        const QPainterPath shape = views::continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_);
        painter.fillPath(shape, Theme::bar());
        if (const auto colour = outline ? outline() : std::nullopt) {
            painter.setPen(QPen(*colour, 1));
            painter.drawPath(shape);
        }
    }

  private:
    qreal radius_;
};

}  // namespace

// ---- The view state

State State::of(const std::optional<agent::CallInterview>& interview, const std::optional<std::string>& said,
                const std::string& status, const std::optional<std::string>& problem, const Mic& microphone,
                bool hasCards, const std::string& draft, bool cameraInUse, bool inCloud, bool microphoneFound) {
    // Works from its arguments alone and fills the state in stages. Each early return leaves the
    // later fields at their defaults, so the order of the blocks decides what a state can hold.
    State state;
    if (!interview) {
        return state;
    }
    state.shows = true;
    const auto& question = interview->question;
    state.question = QString::fromStdString(question.text);
    // Characters, not UTF-16 units.
    state.questionSize = state.question.toUcs4().size() <= longQuestion ? 28 : 20;
    state.reading = said.has_value();
    state.questionMuted = state.reading;
    state.intro = !interview->goal && !state.reading;
    state.questionNumber = interview->number();
    // While an answer is being read, the state carries the question, the user's words and the
    // status. Problem, options, links and microphone texts are not filled in, and an old problem
    // therefore disappears during the wait.
    if (state.reading) {
        state.said = QString::fromStdString(*said);
        state.status = QString::fromStdString(status);
        return state;
    }
    if (problem) {
        state.problem = QString::fromStdString(*problem);
    }
    // Until a goal is chosen the rows are the goals on offer plus one for needing nothing, and the
    // question's own options aren't listed. Afterwards the rows are those options, possibly none.
    if (!interview->goal) {
        for (const auto goal : agent::CallInterview::offered) {
            state.options.push_back({Option::Kind::goal, q(agent::CallInterview::title(goal)), goal});
        }
        state.options.push_back({Option::Kind::nothing, q(agent::CallInterview::nothing), std::nullopt});
    } else {
        for (const std::string& option : question.options) {
            state.options.push_back({Option::Kind::answer, QString::fromStdString(option), std::nullopt});
        }
    }
    // The question's own hint comes first. The second wording goes by the question's options, not
    // by the rows built above, so the goal rows alone don't bring it up.
    state.placeholder = question.hint                ? QString::fromStdString(*question.hint)
                        : !question.options.empty() ? QString::fromUtf8("Or say it in your own words")
                                                    : QString::fromUtf8("Say it the way you\u2019d say it on the call");
    // Talking is offered only where it can work: a microphone there and the camera's call
    // app not holding it.
    state.canTalk = !cameraInUse && microphoneFound;
    state.inCloud = inCloud;
    // A draft of spaces alone counts as unwritten. Even a written one can't be sent with the
    // button while the microphone is settling; the tooltip goes by the draft alone.
    const bool written = !trimmed(draft).isEmpty();
    state.answerEnabled = written && microphone.kind != MicKind::settling;
    state.answerHelp = written ? QStringLiteral("Send (Return)") : QStringLiteral("Type or say your answer");
    state.outlined = microphone.isActive();
    // An active microphone's note comes before a failure message. In the remaining cases the text
    // stays empty, and `AnswerBox::apply` hides the line.
    if (microphone.isActive()) {
        state.underBox = inCloud ? QString::fromUtf8("Your voice becomes text in the cloud. The audio isn\u2019t kept.")
                                 : QString::fromUtf8(
                                       "Your voice becomes text on this computer, in English. The audio isn\u2019t kept.");
    } else if (microphone.kind == MicKind::failed) {
        state.underBox = QString::fromStdString(microphone.message);
    }
    // Both links need a goal; the one that ends the interview also needs cards to exist already.
    state.links = interview->goal.has_value();
    state.enoughLink = state.links && hasCards;
    // A failed microphone looks the same as one that is off, so the same button offers another
    // try; the failure itself is told under the box.
    switch (microphone.kind) {
        case MicKind::off:
        case MicKind::failed:
            state.talkMark = TalkMark::microphone;
            state.talkText = QStringLiteral("Say it");
            break;
        case MicKind::starting:
            state.talkMark = TalkMark::listeningDot;
            state.talkText = QString::fromUtf8("Starting\u2026");
            break;
        case MicKind::on:
            state.talkMark = TalkMark::pendingDot;
            state.talkText = QStringLiteral("Listening. Just talk");
            break;
        case MicKind::settling:
            state.talkMark = TalkMark::listeningDot;
            state.talkText = QString::fromUtf8("One moment\u2026");
            break;
    }
    // Starting doesn't disable the button, so a second click can still reach `toggleMicrophone`.
    // Settling is the one kind that blocks it.
    state.talkEnabled = microphone.kind != MicKind::settling;
    state.talkHelp = microphone.isActive() ? QStringLiteral("Stop the microphone")
                                           : QString::fromUtf8("Say your answer. You can read it before it\u2019s sent");
    return state;
}

// ---- ChoiceRow

ChoiceRow::ChoiceRow(const QString& title, QWidget* parent) : AnswerCardButton(parent), title_(title) {
    setText(title);
    setFont(views::Fonts::system(15, QFont::Medium));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Wraps the title into the width left by 16 of padding on each side: at 400 wide the text gets
// 368, and two lines of 18 make 36 + 32 = 68. Below 33 wide the text width is held at 1, so the
// rectangle never turns empty or negative.
int ChoiceRow::heightForWidth(int width) const {
    const QFontMetrics metrics(font());
    const QRect text = metrics.boundingRect(QRect(0, 0, std::max(1, width - 32), 10000), Qt::TextWordWrap, title_);
    return text.height() + 32;
}

// Asks for the width of the unwrapped title, while the height is worked out for the row's present
// width, or for 400 when it has none.
QSize ChoiceRow::sizeHint() const {
    return {QFontMetrics(font()).horizontalAdvance(title_) + 32, heightForWidth(width() > 0 ? width() : 400)};
}

// The small minimum width lets the row shrink below its title's length and wrap instead of pushing
// the column wider.
QSize ChoiceRow::minimumSizeHint() const {
    return {64, heightForWidth(width() > 0 ? width() : 400)};
}

void ChoiceRow::paintEvent(QPaintEvent* event) {
    AnswerCardButton::paintEvent(event);
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(Theme::ink());
    // These insets and the wrap flag must agree with `heightForWidth`; a larger inset here would
    // cut off the last line.
    painter.drawText(rect().adjusted(16, 16, -16, -16), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, title_);
}

// ---- AnswerBox

qreal AnswerBox::firstHeight() {
    // One line of the 13-point font, rounded up, plus 14: a line spacing of 15.2 gives 16 + 14 =
    // 30.
    return std::ceil(QFontMetricsF(views::Fonts::system(13)).lineSpacing()) + 14;
}

AnswerBox::AnswerBox(CallInterviewModel& interview, const QString& placeholder, bool canTalk, bool inCloud,
                     QWidget* parent)
    : QWidget(parent), interview_(interview) {
    (void)inCloud;
    composer_.height.set(firstHeight());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* frame = new RoundedFrame(radius);
    // Reads the focus and microphone state when painting, through `outlined()`. The subscription
    // to `focused` and `apply` therefore just ask the frame to repaint.
    frame->outline = [this]() -> std::optional<QColor> { return outlined() ? [] {
        QColor brand = Theme::brand();
        brand.setAlphaF(0.5f);
        return brand;
    }() : Theme::shade(Shade::dividerWhite, contrast()); };
    box_ = frame;
    auto* inside = new QVBoxLayout(box_);
    inside->setContentsMargins(16, 16, 16, 16);
    inside->setSpacing(8);
    editor_ = new views::ComposerTextView(composer_, placeholder, maxLines);
    // No text is passed: the draft subscriptions below have already carried what was typed into
    // the model. An option row, by contrast, passes its title.
    editor_->onSend = [this] { interview_.answer(std::nullopt); };
    editor_->onEscape = [] {};
    inside->addWidget(editor_, 0, Qt::AlignTop);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    // Kept and hidden while a call uses the camera, so it comes back on the same question.
    auto* talk = new TalkButton;
    connect(talk, &QAbstractButton::clicked, this, [this] { interview_.toggleMicrophone(); });
    talk_ = talk;
    talk_->setVisible(canTalk);
    row->addWidget(talk_);
    row->addStretch(1);
    answer_ = new views::BrandButton(QStringLiteral("Answer"));
    views::setControlSize(answer_, views::ControlSize::large);
    connect(answer_, &QAbstractButton::clicked, this, [this] { interview_.answer(std::nullopt); });
    row->addWidget(answer_);
    inside->addLayout(row);
    column->addWidget(box_);
    under_ = callLabel(QString(), 12, QFont::Normal, Theme::shade(Shade::mutedGrey, contrast()), true);
    column->addWidget(under_);

    // The draft is the model's; the field edits it both ways.
    subscriptions_.push_back(interview_.draft.subscribe([this](const std::string& draft) {
        const QString text = QString::fromStdString(draft);
        // Setting one draft notifies the other's subscriber, so `writing_` marks a write in
        // progress and stops the echo. Typing "Hi" sets the model's draft with the flag up, and
        // this callback then does nothing. The comparison also skips a write that would change
        // nothing, which would otherwise disturb the field for no reason.
        if (!writing_ && composer_.draft() != text) {
            writing_ = true;
            composer_.draft.set(text);
            writing_ = false;
        }
    }));
    subscriptions_.push_back(composer_.draft.subscribe([this](const QString& text) {
        if (!writing_ && QString::fromStdString(interview_.draft()) != text) {
            writing_ = true;
            interview_.draft.set(text.toStdString());
            writing_ = false;
        }
    }));
    // The text field's height is fixed from outside, so it grows with its text because this passes
    // each new height on.
    subscriptions_.push_back(composer_.height.subscribe([this](qreal) { fitEditor(); }));
    subscriptions_.push_back(composer_.focused.subscribe([this](bool) { box_->update(); }));
}

AnswerBox::~AnswerBox() = default;

// `micBusy_` holds the value from the last `apply`; the focus is read live.
bool AnswerBox::outlined() const {
    return composer_.focused() || micBusy_;
}

void AnswerBox::fitEditor() {
    // Rounded up so that a fraction of a point can't cut the last line: 40.2 becomes 41. A height
    // below `minEditorHeight` is raised to it.
    editor_->setFixedHeight(static_cast<int>(std::ceil(std::max<qreal>(composer_.height(), minEditorHeight))));
}

void AnswerBox::apply(const State& state) {
    // Stored before the repaint asked for at the end, since the frame's outline reads it then.
    micBusy_ = state.outlined;
    if (auto* talk = dynamic_cast<TalkButton*>(talk_)) {
        talk->apply(state);
    }
    answer_->setEnabled(state.answerEnabled);
    answer_->setToolTip(state.answerHelp);
    under_->setText(state.underBox);
    under_->setVisible(!state.underBox.isEmpty());
    box_->update();
}

void AnswerBox::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Runs each time the box is shown, so typing can go on at once both in a new question's box
    // and in one that returns after a wait.
    composer_.requestFocus();
}

// ---- CallInterviewView

CallInterviewView::CallInterviewView(model::AppModel& model, CallInterviewModel& interview,
                                     std::optional<QString> callLine, QWidget* parent)
    : QWidget(parent), model_(model), interview_(interview) {
    views::repaintOnAccessibilityChange(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Holds all the content, so hiding this one widget empties the view. The stretch after it
    // keeps the content at the top when the view is taller.
    body_ = new QWidget;
    outer->addWidget(body_);
    outer->addStretch(1);
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);
    column_ = column;

    auto* questionSection = new QWidget;
    auto* questionColumn = new QVBoxLayout(questionSection);
    questionColumn->setContentsMargins(0, 0, 0, 0);
    questionColumn->setSpacing(12);
    if (callLine) {
        auto* line = new QWidget;
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        auto* symbol = new QLabel;
        symbol->setPixmap(views::Symbols::pixmap("calendar", 13, Theme::brand(), devicePixelRatioF()));
        row->addWidget(symbol);
        row->addWidget(oneLineLabel(*callLine, 13, QFont::Medium, Theme::brand()), 1);
        questionColumn->addWidget(line);
    } else {
        questionColumn->addWidget(new views::Kicker(QStringLiteral("Your next call")));
    }
    question_ = callLabel(QString(), 28, QFont::DemiBold, Theme::ink(), true);
    questionColumn->addWidget(question_);
    intro_ = callLabel(QString::fromUtf8("A few quick questions, and your cards fill in as you answer. Stop whenever "
                                         "you have enough."),
                       15, QFont::Normal, Theme::shade(Shade::softGrey, contrast()), true);
    questionColumn->addWidget(intro_);
    column->addWidget(questionSection);

    waiting_ = new QWidget;
    auto* waitingColumn = new QVBoxLayout(waiting_);
    waitingColumn->setContentsMargins(0, 0, 0, 0);
    waitingColumn->setSpacing(16);
    auto* saidFrame = new RoundedFrame(14);
    auto* saidLayout = new QVBoxLayout(saidFrame);
    saidLayout->setContentsMargins(16, 16, 16, 16);
    said_ = callLabel(QString(), 15, QFont::Normal, Theme::ink(), true);
    // Caps the user's words at eight lines, 144 high at a line spacing of 18, so a long answer
    // can't push the status row far down.
    said_->setMaximumHeight(QFontMetrics(said_->font()).lineSpacing() * 8);
    saidLayout->addWidget(said_);
    waitingColumn->addWidget(saidFrame);
    auto* statusRow = new QWidget;
    auto* statusLayout = new QHBoxLayout(statusRow);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(8);
    statusLayout->addWidget(new views::AgentDot(views::AgentDot::Mode::thinking), 0, Qt::AlignVCenter);
    status_ = callLabel(QString(), 13, QFont::Normal, Theme::shade(Shade::softGrey, contrast()));
    statusLayout->addWidget(status_, 1);
    waitingColumn->addWidget(statusRow);
    column->addWidget(waiting_);

    problem_ = callLabel(QString(), 13, QFont::Normal, Theme::ink(), true);
    column->addWidget(problem_);
    options_ = new QWidget;
    optionsLayout_ = new QVBoxLayout(options_);
    optionsLayout_->setContentsMargins(0, 0, 0, 0);
    optionsLayout_->setSpacing(12);
    column->addWidget(options_);
    // Groups the answer box and the links under one parent, so `pinAnswer` can move them together.
    // It is added to the column last.
    dock_ = new QWidget;
    auto* dockColumn = new QVBoxLayout(dock_);
    dockColumn->setContentsMargins(0, 0, 0, 0);
    dockColumn->setSpacing(24);
    // Gives the box a fixed place above the links: `refresh` replaces the box per question, and
    // the new one must not land below them.
    boxSlot_ = new QVBoxLayout;
    boxSlot_->setContentsMargins(0, 0, 0, 0);
    dockColumn->addLayout(boxSlot_);
    column->addWidget(dock_);

    links_ = new QWidget;
    auto* linksRow = new QHBoxLayout(links_);
    linksRow->setContentsMargins(0, 0, 0, 0);
    linksRow->setSpacing(24);
    dontKnow_ = new LinkButton(QString::fromUtf8("I don\u2019t know yet"),
                               QStringLiteral("dorediz notes it as something to settle on the call, and goes on"));
    connect(dontKnow_, &QAbstractButton::clicked, this, [this] { interview_.skip(); });
    enough_ = new LinkButton(QString::fromUtf8("That\u2019s enough"),
                             QStringLiteral("dorediz finishes your cards with what you said"));
    connect(enough_, &QAbstractButton::clicked, this, [this] { interview_.finish(); });
    linksRow->addWidget(dontKnow_);
    linksRow->addWidget(enough_);
    linksRow->addStretch(1);
    dockColumn->addWidget(links_);

    // Ignores the value it is given, because `refresh` reads all the values again. One handler can
    // then serve observables of different types.
    const auto changed = [this](const auto&) { refresh(); };
    subscriptions_.push_back(interview_.interview.subscribe(changed));
    subscriptions_.push_back(interview_.said.subscribe(changed));
    subscriptions_.push_back(interview_.status.subscribe(changed));
    subscriptions_.push_back(interview_.problem.subscribe(changed));
    subscriptions_.push_back(interview_.microphone.subscribe(changed));
    subscriptions_.push_back(interview_.microphoneFound.subscribe(changed));
    subscriptions_.push_back(interview_.hasCards.subscribe(changed));
    subscriptions_.push_back(interview_.draft.subscribe(changed));
    subscriptions_.push_back(model_.activity.subscribe(changed));
    connect(&views::Accessibility::shared(), &views::Accessibility::changed, this, [this] { refresh(); });
}

CallInterviewView::~CallInterviewView() {
    // A dock pinned in a host's layout is the host's child, and would outlive the view.
    if (dock_ && dock_->parentWidget() != body_) {
        // A dock still under `body_` needs nothing here: Qt deletes it along with its parent.
        delete dock_;
    }
}

// Adding the dock to a layout takes it out of the one it was in and gives it the new layout's
// parent. Passing null brings it back to the end of the view's own column, where it was first
// placed. A change of parent can hide a widget, so the visibility is set again from the current
// state.
void CallInterviewView::pinAnswer(QBoxLayout* host) {
    (host ? host : column_)->addWidget(dock_);
    dock_->setVisible(docks());
}

// Returns the rows in the order shown. Replaced rows are missing even before Qt has deleted them,
// since `refresh` takes them out of the layout first.
std::vector<ChoiceRow*> CallInterviewView::optionRows() const {
    std::vector<ChoiceRow*> rows;
    for (int i = 0; i < optionsLayout_->count(); ++i) {
        if (auto* row = qobject_cast<ChoiceRow*>(optionsLayout_->itemAt(i)->widget())) {
            rows.push_back(row);
        }
    }
    return rows;
}

// Safe to run as often as values change: texts and visibility are simply set again, while option
// rows and the answer box are rebuilt just when their content or question differs. That matters
// because each keystroke changes the draft and ends up here.
void CallInterviewView::refresh() {
    state_ = State::of(interview_.interview(), interview_.said(), interview_.status(), interview_.problem(),
                       interview_.microphone(), interview_.hasCards(), interview_.draft(), model_.activity().active,
                       model_.transcriptionEngine() == model::TranscriptionEngine::cloud, interview_.microphoneFound());
    body_->setVisible(state_.shows);
    // Without the answer box and the links, a pinned dock takes no room.
    dock_->setVisible(docks());
    // With no interview the widgets keep their last content, hidden with `body_` or the dock.
    if (!state_.shows) {
        return;
    }
    const bool strong = contrast();
    question_->setText(state_.question);
    question_->setFont(views::Fonts::system(state_.questionSize, QFont::DemiBold));
    setTextColour(question_, state_.questionMuted ? Theme::shade(Shade::mutedGrey, strong) : Theme::ink());
    intro_->setVisible(state_.intro);
    waiting_->setVisible(state_.reading);
    said_->setText(state_.said);
    status_->setText(state_.status);
    waiting_->setAccessibleName(state_.status);
    problem_->setVisible(state_.problem.has_value());
    problem_->setText(state_.problem.value_or(QString()));

    // Rebuilding on each run would replace the rows under the pointer while the user types. During
    // a wait the state has no options, so the old rows are removed then.
    if (state_.options != shownOptions_) {
        shownOptions_ = state_.options;
        // A row may be the sender of the click that got here: it goes once the click is over.
        while (QLayoutItem* item = optionsLayout_->takeAt(0)) {
            // Hidden at once, because the deferred deletion waits for the event loop and the old
            // row would stay visible beside the new ones until then.
            item->widget()->hide();
            item->widget()->deleteLater();
            // `takeAt` hands the layout item to the caller, and deleting the item doesn't delete
            // its widget.
            delete item;
        }
        for (const State::Option& option : shownOptions_) {
            auto* row = new ChoiceRow(option.title);
            // The option is copied into the handler: the call it makes may bring about a `refresh`
            // that replaces `shownOptions_` while the click is still running. `goal` can be
            // dereferenced because `State::of` sets it on each row of the goal kind.
            connect(row, &QAbstractButton::clicked, this, [this, option] {
                switch (option.kind) {
                    case State::Option::Kind::goal: interview_.pick(*option.goal); break;
                    case State::Option::Kind::nothing: interview_.nothingNeeded(); break;
                    case State::Option::Kind::answer: interview_.answer(option.title.toStdString()); break;
                }
            });
            optionsLayout_->addWidget(row);
        }
    }
    options_->setVisible(!state_.reading && !shownOptions_.empty());

    // One box serves one question. After an answer to question 2 the box is hidden for the wait;
    // if question 3 follows, 2 differs from 3 and a new box is made with its own placeholder. If
    // question 2 comes back instead, the same box is shown again.
    if (!state_.reading && (!box_ || boxNumber_ != state_.questionNumber)) {
        if (box_) {
            box_->hide();
            box_->deleteLater();
        }
        boxNumber_ = state_.questionNumber;
        box_ = new AnswerBox(interview_, state_.placeholder, state_.canTalk, state_.inCloud);
        boxSlot_->addWidget(box_);
    }
    if (box_) {
        box_->setVisible(!state_.reading);
        if (!state_.reading) {
            box_->apply(state_);
            // Set on each run, so the button leaves and returns with the camera or the microphone
            // while the box and its text stay.
            box_->talkButton()->setVisible(state_.canTalk);
        }
    }
    links_->setVisible(state_.links);
    enough_->setVisible(state_.enoughLink);
}

}  // namespace dorediz::calls
