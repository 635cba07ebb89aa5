/*
 * Builds the studio card that follows one prepare guide, in three stages: inputs() copies what the
 * models hold into plain values, the static stateFor() turns them into a State, and rebuild()
 * makes the widgets from it. A change in a subscribed model calls refresh(), which rebuilds only
 * when the new State differs from the one kept. The State holds no colours, so a contrast change
 * goes to rebuild() directly. The widgets are thrown away on a rebuild except the date form, which
 * is carried over while it belongs to the same item. state_ has to be set before rebuild() runs.
 */
#include "dorediz/Calls/Views/NextCallGuideCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

#include "dorediz/Calls/CallWords.h"
#include "dorediz/Calls/LowercasedFirst.h"
#include "dorediz/Calls/Views/CallSymbolButton.h"
#include "dorediz/Calls/Views/CallViewText.h"
#include "dorediz/Calls/Views/WhenForm.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/BrandButton.h"
#include "dorediz/Views/Common/Kicker.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::calls {

using views::Theme;
using Kind = NextCallModel::Guide::Phase::Kind;
using Mode = views::AgentDot::Mode;

namespace {

// Shared by the visible step line and its accessible name, so the two can't disagree on the
// numbers.
constexpr int tourStep = 5;
constexpr int tourSteps = 5;

QColor soft() {
    return Theme::shade(Theme::Shade::softGrey);
}
QColor muted() {
    return Theme::shade(Theme::Shade::mutedGrey);
}
QColor faint() {
    return Theme::shade(Theme::Shade::dimGrey);
}

QString utf8(const char* text) {
    return QString::fromUtf8(text);
}

// A row mark in its 16 × 16 box.
class MarkView final : public QWidget {
  public:
    // A dot is a child AgentDot centred by its size hint: a hint of 10 × 10 would put it at (16 −
    // 10) / 2 = 3 from the left and the top. The other marks have no child and are painted below.
    MarkView(NextCallGuideCard::Mark mark, Mode dot) : mark_(mark) {
        setFixedSize(16, 16);
        if (mark == NextCallGuideCard::Mark::dot) {
            auto* agentDot = new views::AgentDot(dot, this);
            const QSize size = agentDot->sizeHint();
            agentDot->setGeometry((16 - size.width()) / 2, (16 - size.height()) / 2, size.width(), size.height());
        }
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        // The child widget paints itself, so there is nothing to draw under it.
        if (mark_ == NextCallGuideCard::Mark::dot) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Theme::brand());
        // A side of 13 with 1.5 on either side fills the box of 16, which centres the symbol.
        views::Symbols::paint(painter, mark_ == NextCallGuideCard::Mark::tick ? "checkmark.circle.fill"
                                                                              : "bubble.left.fill",
                              QRectF(1.5, 1.5, 13, 13));
    }

  private:
    NextCallGuideCard::Mark mark_;
};

// The first row, taken from the guide's phase. `in.guide` must hold a value, which stateFor() has
// checked. `ready` is stateFor()'s stricter test (phase ready, material made and its item still
// found), so a ready phase with `ready` false leaves the switch and ends at the deleted text.
NextCallGuideCard::Row making(const NextCallGuideCard::Inputs& in, bool ready) {
    using Mark = NextCallGuideCard::Mark;
    const NextCallGuideCard::Guide& guide = *in.guide;
    switch (guide.phase.kind) {
        case Kind::working: {
            QString detail = QString::fromStdString(guide.phase.text);
            if (in.buildingDeck) {
                detail += QStringLiteral(". A deck takes a few minutes.");
            }
            // `made` already set while work goes on means that there is earlier material and this
            // is a change to it.
            return {Mark::dot,
                    guide.made ? QStringLiteral("dorediz is changing it") : QStringLiteral("dorediz is making it"),
                    detail};
        }
        case Kind::asked:
            return {Mark::bubble, QStringLiteral("Check the conversation"), QStringLiteral("Reply below to keep going.")};
        case Kind::failed:
            return {Mark::bubble, utf8("That didn\u2019t go through"), QStringLiteral("Send it again below.")};
        case Kind::ready: break;
    }
    // Past this check `guide.made` holds a value, which `guide.made->call` further down relies on.
    if (!ready) {
        return {Mark::bubble, QStringLiteral("This item was deleted"), {}};
    }
    // A number is named from two slides up: a deck of 3 reads "Your 3 slides are ready", while a
    // deck of 1, or material that is no deck, reads "Your material is ready".
    const bool slides = in.madeDeck && in.madeDeck->slides.size() >= 2;
    return {Mark::tick,
            slides ? QStringLiteral("Your %1 slides are ready").arg(in.madeDeck->slides.size())
                   : QStringLiteral("Your material is ready"),
            guide.made->call ? QStringLiteral("Saved for this call on Home.") : QStringLiteral("Saved on Home.")};
}

// The second row names the first thing that stands between the user and the preview, so the order
// of the tests is their priority: with a call on the camera and the cues hidden as well, only the
// call is named. A pause for a reason other than the two tested goes on to the cues test.
NextCallGuideCard::Row look(const NextCallGuideCard::Inputs& in) {
    using Mark = NextCallGuideCard::Mark;
    using Reason = model::PreviewPauseReason;
    if (in.callUsesCamera) {
        return {Mark::bubble, QStringLiteral("A call is using your camera"),
                QStringLiteral("Leave the call to preview here.")};
    }
    if (in.pause == Reason::userOff) {
        return {Mark::bubble, QStringLiteral("Camera preview is off"),
                QStringLiteral("Turn on Preview to see yourself with your material.")};
    }
    if (in.pause == Reason::noCamera) {
        return {Mark::bubble, QStringLiteral("No camera connected"),
                QStringLiteral("Connect a camera to see yourself with your material.")};
    }
    if (in.overlayEnabled) {
        // stateFor() compares against this title to decide on the slide controls, so a new wording
        // has to go into both places.
        return {Mark::tick, QStringLiteral("Private preview"), QStringLiteral("Ask for changes in the conversation below.")};
    }
    return {Mark::bubble, QStringLiteral("Cues are hidden"), QStringLiteral("Turn on Show cues to preview your material.")};
}

// Needs `in.guide` and its `made`, which stateFor() checks before the call. A call on the camera
// comes first, even for material without a date, although the date form is still shown then.
QString footerLine(const NextCallGuideCard::Inputs& in) {
    if (in.callUsesCamera) {
        return utf8("Open it from Home when you\u2019re ready.");
    }
    if (!in.guide->made->call) {
        return QStringLiteral("No date yet? dorediz offers it when your call starts.");
    }
    if (in.remindersOn) {
        return QStringLiteral("dorediz reminds you a minute before, and offers it when the call starts.");
    }
    return QStringLiteral("dorediz offers it when your call starts.");
}

}  // namespace

// `position` counts from 0, so position 1 among 3 slides reads "2 of 3".
QString NextCallGuideCard::Slides::counter() const {
    return QStringLiteral("%1 of %2").arg(position + 1).arg(count);
}

static QString stepWords() {
    return QString::fromUtf8("dorediz \u00b7 step %1 of %2").arg(tourStep).arg(tourSteps);
}

// The step line as the Kicker shows it; rebuild() hands its Kicker the same stepWords().
QString NextCallGuideCard::stepText() {
    return views::Kicker::shown(stepWords());
}

QString NextCallGuideCard::stepName(bool done) {
    return QStringLiteral("Step %1 of %2").arg(tourStep).arg(tourSteps) + (done ? QStringLiteral(", done") : QString());
}

// A start equal to `now` counts as begun, and from then on the line names no time. Before that,
// `when` follows "ready for" in mid-sentence, which is why it goes through lowercasedFirst(). The
// caller must pass the text that belongs to this same call.
QString NextCallGuideCard::readyLine(const std::optional<UpcomingCall>& call, Date now, const std::string& when) {
    if (!call) {
        return utf8("You\u2019re ready for your next call");
    }
    if (call->start <= now) {
        return utf8("You\u2019re ready for your call");
    }
    return utf8("You\u2019re ready for ") + QString::fromStdString(lowercasedFirst(when));
}

// Positions count visible slides only. With slides 0 to 4, of which 1 and 3 are hidden, the
// visible ones are 0, 2 and 4; a current slide of 2 then gives position 1 and count 3, shown as "2
// of 3" with both arrows on.
NextCallGuideCard::Slides NextCallGuideCard::slideControls(const agent::Deck& deck,
                                                           std::optional<std::int64_t> current) {
    std::vector<std::int64_t> visible;
    for (std::size_t i = 0; i < deck.slides.size(); ++i) {
        if (!deck.slides[i].hidden) {
            visible.push_back(static_cast<std::int64_t>(i));
        }
    }
    Slides slides;
    slides.count = static_cast<int>(visible.size());
    if (current) {
        const auto at = std::find(visible.begin(), visible.end(), *current);
        // A current slide that is hidden or outside the deck counts as the first, the same as
        // having no current slide.
        slides.position = at == visible.end() ? 0 : static_cast<int>(at - visible.begin());
    }
    slides.previous = slides.position > 0;
    // `count` is signed, so with no visible slide this is 0 < −1, which is false, and the arrow
    // stays off.
    slides.next = slides.position < slides.count - 1;
    return slides;
}

// With no current slide, either arrow goes to the first slide. Otherwise the answer is whatever
// the deck's slideAfter() or slideBefore() gives, and step() does nothing when that is none.
std::optional<std::int64_t> NextCallGuideCard::arrowTarget(const std::optional<agent::Deck>& open,
                                                           std::optional<std::int64_t> current, bool forward) {
    if (!open) {
        return std::nullopt;
    }
    if (!current) {
        return open->firstSlide();
    }
    return forward ? open->slideAfter(*current) : open->slideBefore(*current);
}

// Works from `in` alone and reads no model, so refresh() can compare the result with the State on
// screen. Without a guide, or with a closed one, the default State comes back, whose `visible` is
// false.
NextCallGuideCard::State NextCallGuideCard::stateFor(const Inputs& in) {
    State s;
    if (!in.guide || in.guide->closed) {
        return s;
    }
    const Guide& guide = *in.guide;
    // All three are needed: the phase can be ready while the item has since been deleted. The card
    // then keeps the call's title, and the making row tells of the deletion.
    const bool isReady = guide.phase.kind == Kind::ready && guide.made && in.item;
    s.visible = true;
    s.inTour = guide.inTour;
    s.stepDone = isReady;
    s.readyTitle = isReady;
    // Once ready, the call's title moves down to the subtitle, under the ready line; until then it
    // is the title, with its when text below. Without a call the subtitle is empty and rebuild()
    // makes no label for it.
    if (isReady) {
        s.title = readyLine(guide.call, in.now, in.when);
        s.subtitle = guide.call ? QString::fromStdString(guide.call->title) : QString();
    } else {
        s.title = guide.call ? QString::fromStdString(guide.call->title) : QStringLiteral("Your next call");
        s.subtitle = guide.call ? QString::fromStdString(in.when) : QString();
    }
    s.closeHelp = guide.phase.kind == Kind::working ? utf8("dorediz keeps going. It\u2019ll be on Home when it\u2019s ready")
                                                    : QStringLiteral("Close. It stays on Home");
    s.dot = guide.phase.kind == Kind::working ? Mode::thinking : Mode::listening;
    s.making = making(in, isReady);
    if (guide.phase.kind == Kind::ready) {
        if (isReady) {
            s.look = look(in);
            // The controls come only with the row that says the preview works, and only for a deck
            // with more than one slide to move between.
            if (s.look->title == QStringLiteral("Private preview") && in.madeDeck && in.madeDeck->slides.size() > 1) {
                s.slides = slideControls(*in.madeDeck, in.current);
            }
        }
        // Tested on `made` alone, so the footer, and with it a way to finish the guide, remains
        // when the item itself was deleted.
        if (guide.made) {
            s.footer = true;
            s.dateForm = !guide.made->call;
            s.footerLine = footerLine(in);
        }
    }
    return s;
}

NextCallGuideCard::NextCallGuideCard(NextCallModel& next, session::AgentSession& agent, model::AppModel& model,
                                     CallReminder& reminder, QWidget* parent)
    : QWidget(parent), nextCall_(next), agent_(agent), model_(model), reminder_(reminder) {
    setObjectName("nextCallGuideCard");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 0, 12, 12);
    outer->setSpacing(0);
    // One handler serves all the subscriptions, since refresh() reads the models afresh. It does
    // nothing until built_ is set, so a subscription that reports at once can't rebuild a
    // half-made card.
    const auto changed = [this](const auto&) {
        if (built_) {
            refresh();
        }
    };
    subscriptions_.push_back(next.guide.subscribe(changed));
    subscriptions_.push_back(next.prepared.subscribe(changed));
    subscriptions_.push_back(agent.published.decks.subscribe(changed));
    subscriptions_.push_back(agent.published.cues.subscribe(changed));
    subscriptions_.push_back(agent.published.slide.subscribe(changed));
    subscriptions_.push_back(agent.published.lastShownSlide.subscribe(changed));
    subscriptions_.push_back(agent.published.status.subscribe(changed));
    subscriptions_.push_back(agent.published.pending.subscribe(changed));
    subscriptions_.push_back(agent.openDeckID.subscribe(changed));
    subscriptions_.push_back(model.activity.subscribe(changed));
    subscriptions_.push_back(model.previewPauseReason.subscribe(changed));
    subscriptions_.push_back(model.config.subscribe(changed));
    subscriptions_.push_back(reminder.isOn.subscribe(changed));
    // The secondary colours follow the contrast setting.
    connect(&views::Accessibility::shared(), &views::Accessibility::changed, this, [this] { rebuild(); });
    built_ = true;
    state_ = stateFor(inputs());
    rebuild();
}

NextCallGuideCard::~NextCallGuideCard() {
    // The handlers hold `this`, so they are ended before the members they use are destroyed.
    subscriptions_.clear();
}

// `item`, `madeDeck` and `when` are looked up only if the guide has material or a call, and stay
// empty otherwise. `now` is read once, so that the when text and the ready line are judged by the
// same moment.
NextCallGuideCard::Inputs NextCallGuideCard::inputs() const {
    Inputs in;
    in.guide = nextCall_.guide();
    in.now = model_.clock().now();
    if (in.guide && in.guide->made) {
        in.item = nextCall_.item(*in.guide->made);
        in.madeDeck = nextCall_.madeDeck();
    }
    if (in.guide && in.guide->call) {
        in.when = CallWords::when(*in.guide->call, in.now);
    }
    in.remindersOn = reminder_.isOn();
    in.callUsesCamera = model_.activity().active;
    in.pause = model_.previewPauseReason();
    in.overlayEnabled = model_.config().overlayEnabled;
    in.buildingDeck = agent_.isBuildingDeck();
    in.current = agent_.slideOnCamera() ? std::optional<std::int64_t>(*agent_.slideOnCamera())
                                        : agent_.published.lastShownSlide();
    return in;
}

void NextCallGuideCard::refresh() {
    State next = stateFor(inputs());
    // Leaving an equal State alone spares the widgets, and any focus in them, from being made
    // again.
    if (next == state_) {
        return;
    }
    state_ = std::move(next);
    rebuild();
}

// Reads the deck and the slide at the moment of the click, not from state_. The current slide is
// chosen as in inputs(): the one on camera, else the last one shown.
void NextCallGuideCard::step(bool forward) {
    const std::optional<agent::Deck> open = agent_.openDeck();
    const std::optional<std::int64_t> current = agent_.slideOnCamera()
                                                    ? std::optional<std::int64_t>(*agent_.slideOnCamera())
                                                    : agent_.published.lastShownSlide();
    if (const std::optional<std::int64_t> target = arrowTarget(open, current, forward)) {
        agent_.goToSlide(*target, session::AgentSession::Via::click);
    }
}

// The row is returned without a parent; the layout it is added to gives it one. `trailing` may be
// null; otherwise it becomes a child of the row and is deleted with it. The mode of a dot comes
// from state_, not from `row`.
QWidget* NextCallGuideCard::rowView(const Row& row, QWidget* trailing) {
    auto* view = new QWidget;
    auto* line = new QHBoxLayout(view);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    line->addWidget(new MarkView(row.mark, state_.dot), 0, Qt::AlignTop);
    auto* words = new QVBoxLayout;
    words->setSpacing(4);
    words->addWidget(callLabel(row.title, 13, QFont::DemiBold, Theme::ink(), true));
    if (!row.detail.isEmpty()) {
        QLabel* detail = callLabel(row.detail, 12, QFont::Normal, muted(), true);
        // Room for two lines of the label's own font and 2 more: at a line spacing of 15 the label
        // is at most 32 high, and a longer detail is cut off there.
        detail->setMaximumHeight(detail->fontMetrics().lineSpacing() * 2 + 2);
        words->addWidget(detail);
    }
    line->addLayout(words, 1);
    if (trailing) {
        line->addWidget(trailing, 0, Qt::AlignTop);
    }
    return view;
}

QWidget* NextCallGuideCard::slidesView(const Slides& slides) {
    auto* view = new QWidget;
    // Fixed both ways, so the words beside it get the rest of the row's width.
    view->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* line = new QHBoxLayout(view);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    // `enabled` is caught by value for the colour too. It can't go stale, because a change in it
    // changes the State, and that makes new buttons.
    const auto arrow = [this](const char* symbol, const char* label, bool enabled, bool forward) {
        auto* button = new CallSymbolButton(
            symbol, 12, 28, [enabled] { return enabled ? Theme::ink() : faint(); }, [] { return Theme::bar(); });
        button->setEnabled(enabled);
        button->setToolTip(QString::fromUtf8(label));
        button->setAccessibleName(QString::fromUtf8(label));
        connect(button, &QAbstractButton::clicked, this, [this, forward] { step(forward); });
        return button;
    };
    previous_ = arrow("chevron.left", "Previous slide", slides.previous, false);
    line->addWidget(previous_, 0, Qt::AlignVCenter);
    auto* counter = new QLabel(slides.counter());
    counter->setFont(views::Fonts::monospaced(12, QFont::Medium));
    setTextColour(counter, soft());
    line->addWidget(counter, 0, Qt::AlignVCenter);
    next_ = arrow("chevron.right", "Next slide", slides.next, true);
    line->addWidget(next_, 0, Qt::AlignVCenter);
    return view;
}

// The order at the start matters: the date form is saved or deleted first, then content_ goes with
// everything in it, and then the pointers into it are cleared.
void NextCallGuideCard::rebuild() {
    // The date form keeps what the user entered while its material stays the same.
    const std::optional<std::string> formItem =
        state_.dateForm && nextCall_.guide() && nextCall_.guide()->made
            ? std::optional<std::string>(nextCall_.guide()->made->itemID)
            : std::nullopt;
    if (whenForm_ && formItem == formFor_) {
        // Taken out of content_ here, because deleting content_ below also deletes its children,
        // and the form would go with them.
        whenForm_->setParent(nullptr);
    } else {
        // Either the form belongs to another item or there is none. Deleting null does nothing, so
        // both cases can share this branch.
        delete whenForm_;
        whenForm_ = nullptr;
    }
    delete content_;
    content_ = nullptr;
    // These pointed into the deleted content. An accessor gives null until its button is made
    // again, as doneButton() does while the date form is up.
    close_ = done_ = previous_ = next_ = nullptr;
    setVisible(state_.visible);
    if (!state_.visible) {
        delete whenForm_;
        whenForm_ = nullptr;
        formFor_.reset();
        return;
    }
    content_ = new QWidget;
    content_->setObjectName("nextCallGuideCardContent");
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);

    // Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    if (state_.inTour) {
        auto* step = new QWidget;
        auto* stepLine = new QHBoxLayout(step);
        stepLine->setContentsMargins(0, 0, 0, 0);
        stepLine->setSpacing(4);
        stepLine->addWidget(new views::Kicker(stepWords()), 0, Qt::AlignVCenter);
        if (state_.stepDone) {
            auto* tick = new QLabel;
            tick->setPixmap(views::Symbols::pixmap("checkmark", 12, Theme::brand(), devicePixelRatioF()));
            stepLine->addWidget(tick, 0, Qt::AlignVCenter);
        }
        stepLine->addStretch(1);
        step->setAccessibleName(stepName(state_.stepDone));
        // The kicker and the tick carry the step's full name as well, so the tick is named "Step 5
        // of 5, done" and isn't a nameless picture.
        for (QWidget* child : step->findChildren<QWidget*>()) {
            child->setAccessibleName(stepName(state_.stepDone));
        }
        titles->addWidget(step);
    }
    QLabel* title = callLabel(state_.title, 20, QFont::DemiBold, Theme::ink(), true);
    // A call's title can be of any length, so it is capped at two lines; the ready line may take
    // as many as it needs.
    if (!state_.readyTitle) {
        title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + 2);
    }
    titles->addWidget(title);
    if (!state_.subtitle.isEmpty()) {
        QLabel* subtitle = state_.readyTitle ? callLabel(state_.subtitle, 13, QFont::Normal, soft())
                                             : callLabel(state_.subtitle, 12, QFont::Normal, muted());
        titles->addWidget(subtitle);
    }
    header->addLayout(titles, 1);
    close_ = new CallSymbolButton("xmark", 12, 24, [] { return muted(); });
    close_->setToolTip(state_.closeHelp);
    close_->setAccessibleName(QStringLiteral("Close"));
    connect(close_, &QAbstractButton::clicked, this, [this] { nextCall_.closeGuide(); });
    header->addWidget(close_, 0, Qt::AlignTop);
    column->addLayout(header);

    // The making and look rows.
    auto* rows = new QVBoxLayout;
    rows->setSpacing(12);
    rows->addWidget(rowView(state_.making, nullptr));
    if (state_.look) {
        rows->addWidget(rowView(*state_.look, state_.slides ? slidesView(*state_.slides) : nullptr));
    }
    column->addLayout(rows);

    // Footer.
    if (state_.footer) {
        auto* footer = new QVBoxLayout;
        footer->setSpacing(8);
        if (state_.dateForm) {
            // Null unless the form was carried over above, in which case it goes into the new
            // footer with its entries.
            if (!whenForm_) {
                // Caught by value, so the date goes to the material the form was opened for,
                // whatever the guide holds by the time it is sent.
                const PreparedCall made = *nextCall_.guide()->made;
                whenForm_ = new WhenForm(
                    reminder_.isOn(), model_.clock(),
                    [this, made](Date start, const std::optional<std::string>& link) {
                        nextCall_.setCall(start, link, made);
                    },
                    [this] { nextCall_.done(); });
                // Remembered for the next rebuild(), which keeps the form while its item still
                // matches.
                formFor_ = formItem;
            }
            footer->addWidget(whenForm_);
            // Qt hides a widget when its parent changes, so a form that was carried over has to be
            // shown again.
            whenForm_->show();
        } else {
            // Material that already has a call needs no date, and the Done button takes the form's
            // place.
            delete whenForm_;
            whenForm_ = nullptr;
            formFor_.reset();
            auto* done = new views::BrandButton(QStringLiteral("Done"));
            connect(done, &QAbstractButton::clicked, this, [this] { nextCall_.done(); });
            done_ = done;
            footer->addWidget(done, 0, Qt::AlignLeft);
        }
        footer->addWidget(callLabel(state_.footerLine, 12, QFont::Normal, muted(), true));
        column->addLayout(footer);
    } else {
        delete whenForm_;
        whenForm_ = nullptr;
        formFor_.reset();
    }
    layout()->addWidget(content_);
    // Made after the card may already be on screen.
    content_->show();
    updateGeometry();
}

QStringList NextCallGuideCard::texts() const {
    QStringList out;
    if (!content_) {
        return out;
    }
    for (const QLabel* label : content_->findChildren<QLabel*>()) {
        // isVisibleTo() asks whether the label would show if content_ did, so the answer also
        // holds before the card is on screen. Labels that hold a picture have no text and are
        // passed over.
        if (!label->text().isEmpty() && label->isVisibleTo(content_)) {
            out << label->text();
        }
    }
    return out;
}

// The card paints the box behind content_ and only as large as that, which leaves the card's own
// outer margins bare.
void NextCallGuideCard::paintEvent(QPaintEvent*) {
    if (!content_) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side puts the middle of the 1 wide outline on pixel centres, which
    // keeps the line sharp and within the box.
    const QRectF box = QRectF(content_->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = views::continuousRoundedRect(box, 12);
    painter.fillPath(shape, Theme::raised());
    QColor outline = Theme::brand();
    outline.setAlphaF(0.5f);
    painter.setPen(QPen(outline, 1));
    painter.drawPath(shape);
}

}  // namespace dorediz::calls
