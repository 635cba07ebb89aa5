/*
 * Draws the flow that gets the user from choosing a call to having a source of material for it, as
 * one scrolling column beside a stage with a preview. The next-call model holds the state: clicks
 * go into it, its observables call refresh, and refresh works out the screen and a Shown snapshot
 * through the plain functions of PrepareCallText. When the snapshot differs from the last one,
 * build throws the column away and makes it anew; the back link, the Drive button and the stage
 * are then updated in place. Since a click can replace the very page it came from, old widgets are
 * detached at once and deleted later.
 */
#include "dorediz/Calls/Views/PrepareCallView.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "dorediz/Calls/CallInterviewModel.h"
#include "dorediz/Calls/CallWords.h"
#include "dorediz/Calls/LowercasedFirst.h"
#include "dorediz/Calls/NextCallModel.h"
#include "dorediz/Calls/Views/AddCallForm.h"
#include "dorediz/Calls/Views/CalendarOffer.h"
#include "dorediz/Calls/Views/CallInterviewView.h"
#include "dorediz/Calls/Views/CallViewText.h"
#include "dorediz/Calls/Views/WideRow.h"
#include "dorediz/Drive/Views/GoogleDriveStatusView.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Drive/GoogleDriveImport.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Upkeep/PreviewEngine.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/BrandButton.h"
#include "dorediz/Views/Common/Kicker.h"
#include "dorediz/Views/FilePicker.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::calls {

using agent::NextCallSource;
using agent::UpcomingCall;
using views::Theme;
using Shade = Theme::Shade;
using Kind = PrepareCallScreen::Kind;

namespace {

// Read at paint time by FlowLink and Divider, so the repaint they ask for on an accessibility
// change picks up the new shade.
bool contrast() {
    return views::Accessibility::shared().increaseContrast();
}

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// Lets a widget be replaced from inside its own click handler. Detaching takes it out of its
// layout at once, while deleteLater keeps the object alive until control is back in the event
// loop. Null is accepted, which the first build needs: the scroll area holds no page yet.
void retire(QWidget* widget) {
    if (widget) {
        widget->hide();
        widget->setParent(nullptr);
        widget->deleteLater();
    }
}

// A plain button: the symbol (semibold 12) and the title (13), 4 apart, in the mid grey.
class FlowLink final : public QAbstractButton {
  public:
    FlowLink(const QString& title, std::string symbol) : symbol_(std::move(symbol)) {
        setText(title);
        setCursor(Qt::PointingHandCursor);
        setFont(views::Fonts::system(13));
        views::repaintOnAccessibilityChange(this);
    }
    // With a symbol, a title 50 wide gives 16 + 50 + 2 = 68; without one, 52. The 16 has to match
    // the x that paintEvent starts the text at, or the title is cut off at the right.
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        const int symbol = symbol_.empty() ? 0 : 12 + 4;
        return {symbol + metrics.horizontalAdvance(text()) + 2, std::max(metrics.height(), 16)};
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QColor grey = Theme::shade(Shade::mutedGrey, contrast());
        int x = 0;
        if (!symbol_.empty()) {
            const QPixmap mark = views::Symbols::pixmap(symbol_, 12, grey, devicePixelRatioF());
            // The pixmap is made for the screen's pixel ratio, so centring needs its size in
            // logical units: on a 2x screen, a mark 24 pixels high counts as 12.
            const QSizeF size = mark.deviceIndependentSize();
            painter.drawPixmap(QPointF(0, (height() - size.height()) / 2), mark);
            x = 12 + 4;
        }
        painter.setFont(font());
        painter.setPen(grey);
        painter.drawText(rect().adjusted(x, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

  private:
    std::string symbol_;
};

class Divider final : public QWidget {
  public:
    Divider() {
        setFixedWidth(1);
        views::repaintOnAccessibilityChange(this);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), Theme::shade(Shade::dividerWhite, contrast()));
    }
};

// The texts are plain pointers to string literals, so a row can be constexpr and copied freely;
// anything put here must live as long as the program.
struct SourceRow {
    NextCallSource source;
    const char* symbol;
    const char* title;
    const char* detail;
};

constexpr SourceRow interviewRow{NextCallSource::interview, "bubble.left", "No, help me work it out",
                                 "A few quick questions. Your cards fill in as you go."};

// interview and write both leave the switch and get interviewRow, whose own source is interview. A
// row made for write would therefore pick interview when clicked.
SourceRow rowOf(NextCallSource source) {
    switch (source) {
        case NextCallSource::powerpoint:
            return {source, "doc.richtext", "A PowerPoint or PDF", "Your slides, on camera beside you."};
        case NextCallSource::googleSlides:
            return {source, "rectangle.on.rectangle", "Google Slides", "Pick a deck from your Drive."};
        case NextCallSource::assistant:
            return {source, "sparkles", "A chat in Claude or ChatGPT", "Bring what you worked out there."};
        case NextCallSource::interview:
        case NextCallSource::write:
            break;
    }
    return interviewRow;
}

}  // namespace

// ---- The page

PrepareCallScreen PrepareCallScreen::of(bool callPicked, const std::optional<NextCallSource>& source) {
    // The order of the tests matters. Without a picked call the result is the call page, even if a
    // source is set; after that, no source or PowerPoint gives the start page, and another source
    // gives its detail page.
    if (!callPicked) {
        return call();
    }
    if (!source || *source == NextCallSource::powerpoint) {
        return start();
    }
    return detail(*source);
}

// Agrees with operator==, which looks at the source on detail pages only: two equal screens must
// hash alike, so a source left on a call or start screen is not mixed in. The start screen hashes
// to 1, a detail screen to 2 * 31 plus the hash of its source's raw value.
std::size_t PrepareCallScreen::hash() const {
    std::size_t seed = static_cast<std::size_t>(kind);
    if (kind == Kind::detail) {
        seed = seed * 31 + std::hash<std::string_view>()(agent::NextCallSources::rawValue(source));
    }
    return seed;
}

// ---- What shows

namespace PrepareCallText {

// The flow begins on the call page when it asks which call, and on the start page when it does
// not. A detail page is not first in either case.
bool isFirst(const PrepareCallScreen& screen, bool asksWhichCall) {
    return (screen.kind == Kind::start && !asksWhichCall) || (screen.kind == Kind::call && asksWhichCall);
}

// Once an interview has an answer, there is no step back: outside the tour the link goes Home and
// its tooltip says that the work is kept, and in the tour there is no link. This test comes before
// the one for the first page, which gives the same links without the tooltip. On the remaining
// pages the link is Back.
Link backLink(const PrepareCallScreen& screen, const Inputs& inputs) {
    if (inputs.answered > 0) {
        return inputs.inTour ? Link{} : Link{Link::Kind::home, "Home", QString::fromUtf8(keptHelp)};
    }
    if (isFirst(screen, inputs.asksWhichCall)) {
        return inputs.inTour ? Link{} : Link{Link::Kind::home, "Home", {}};
    }
    return {Link::Kind::back, "Back", {}};
}

// For a call titled "Demo" and a `when` of "Today", the line reads "Demo, today". Without a call
// there is no line, and addHeading shows the kicker in its place.
std::optional<QString> callLine(const std::optional<UpcomingCall>& call, const std::string& when) {
    if (!call) {
        return std::nullopt;
    }
    return q(call->title) + ", " + q(lowercasedFirst(when));
}

// Puts at most one lead sentence before the base text. A call that needed nothing wins over the
// tour's practice answer when both apply, and the call it names is the last one in listenOnly;
// with that list empty, the sentence speaks of "that one".
QString intro(const QString& text, const Inputs& inputs) {
    const QString base =
        text + ": a team update, a demo, a pitch. Skip interviews, catch-ups and calls where they do the talking.";
    if (inputs.neededNothing) {
        const QString listen = inputs.listenOnly.empty()
                                   ? QStringLiteral("Then just listen on that one.")
                                   : QString::fromUtf8("Then just listen on \u201c") + q(inputs.listenOnly.back().title) +
                                         QString::fromUtf8("\u201d.");
        return listen + " " + base;
    }
    if (inputs.inTour && inputs.practiceAnswer) {
        return QString::fromUtf8("You told Vuda \u201c") + q(*inputs.practiceAnswer) +
               QString::fromUtf8("\u201d Now let\u2019s get a real one ready. ") + base;
    }
    return base;
}

// Matches by id, so a call whose title or time differs between the two lists is still left out.
// Rows that carry no call are passed over, and the remaining calls keep the order of the rows.
std::vector<UpcomingCall> calls(const std::vector<agent::CallList::Row>& rows,
                                const std::vector<UpcomingCall>& listenOnly) {
    std::vector<UpcomingCall> out;
    for (const agent::CallList::Row& row : rows) {
        if (!row.call) {
            continue;
        }
        const bool listening = std::any_of(listenOnly.begin(), listenOnly.end(),
                                           [&](const UpcomingCall& call) { return call.id == row.call->id; });
        if (!listening) {
            out.push_back(*row.call);
        }
    }
    return out;
}

Heading callHeading(const Inputs& inputs) {
    return {"Which call are you presenting on?", intro("Pick one where you explain something", inputs)};
}

// When the flow asks which call, the call page has already given the advice from intro, so the
// start page explains what happens without material. When it does not ask, this is the first page
// and has to carry that advice itself. The call may be missing even after the pick, as for "My
// next team update", hence the second wording.
Heading startHeading(const Inputs& inputs) {
    if (inputs.asksWhichCall) {
        return {inputs.call ? "Do you already have something for this call?" : "Do you already have something to show?",
                "If not, dorediz asks you a few questions and makes it with you."};
    }
    return {inputs.neededNothing ? "Do you have something for another call?"
                                 : "Do you already have something for your next call?",
            intro("Think of one where you explain something", inputs)};
}

// Examples give way as soon as the interview has one answer, and the call page shows none.
bool showsExamples(const PrepareCallScreen& screen, int answered) {
    return screen.kind != Kind::call && answered == 0;
}

// Guards both the row on the start page and the visibility of "Open Google Drive again", so an
// import in a phase other than these three is not started over from here.
bool startsDrive(const model::GoogleDriveImport& drive) {
    using Phase = model::GoogleDriveImport::Phase::Kind;
    const Phase kind = drive.phase().kind;
    return kind == Phase::idle || kind == Phase::picking || kind == Phase::failed;
}

}  // namespace PrepareCallText

// What the page was built from: a change of any of it builds the page again.
struct PrepareCallView::Shown {
    // Holds just what the built widgets depend on. A difference costs a whole new page, with a new
    // add form or interview view, so values that can be updated in place stay out: the count of
    // answers, for one, moves the back link and the stage but does not by itself rebuild the
    // interview.
    PrepareCallScreen screen;
    PrepareCallText::Heading heading;
    std::optional<QString> callLine;
    std::optional<std::string> problem;
    std::vector<std::string> calls;  // id, title and detail of each shown row
    std::size_t hidden = 0;
    bool naming = false;
    bool operator==(const Shown&) const = default;
};

// ---- The view

PrepareCallView::PrepareCallView(model::AppModel& model, NextCallModel& next, bool inTour, QWidget* parent)
    : PrepareCallView(model, next, inTour, Environment(), parent) {}

// Builds the frame that outlives the pages: the optional bar, the stage, the divider, the scroll
// area and the pinned strip under it. The pages themselves come from refresh, called last.
PrepareCallView::PrepareCallView(model::AppModel& model, NextCallModel& next, bool inTour, Environment environment,
                                 QWidget* parent)
    : QWidget(parent), model_(model), next_(next), inTour_(inTour), environment_(std::move(environment)) {
    setObjectName("prepareCallView");
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::window());
    setPalette(palette);
    // drive_ stays null when the agent is not an AgentSession, so each use of it is behind a
    // check. It is borrowed from the session and not owned here.
    if (auto* session = dynamic_cast<session::AgentSession*>(&model_.agent())) {
        drive_ = session->driveImport();
    }

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    if (!inTour_) {
        bar_ = new QWidget;
        bar_->setObjectName("prepareCallBar");
        bar_->setFixedHeight(barHeight);
        auto* barRow = new QHBoxLayout(bar_);
        barRow->setContentsMargins(16, 0, 16, 0);
        barRow->addWidget(callLabel("Home", 13, QFont::DemiBold, Theme::ink()), 0, Qt::AlignVCenter);
        barRow->addStretch(1);
        if (environment_.titleBar) {
            environment_.titleBar(*bar_);
        }
        root->addWidget(bar_);
    }
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    stageHolder_ = new QWidget;
    auto* stageLayout = new QVBoxLayout(stageHolder_);
    stageLayout->setContentsMargins(0, 0, 0, 0);
    row->addWidget(stageHolder_, 1);
    row->addWidget(new Divider);
    auto* side = new QWidget;
    // The margins are added outside the text column: 480 + 2 * 24 = 528 wide. The stage takes the
    // rest of the width through its stretch of 1.
    side->setFixedWidth(columnWidth + 2 * margin);
    auto* sideColumn = new QVBoxLayout(side);
    sideColumn->setContentsMargins(0, 0, 0, 0);
    sideColumn->setSpacing(0);
    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    sideColumn->addWidget(scroll_, 1);
    pinned_ = new QVBoxLayout;
    pinned_->setContentsMargins(margin, 0, margin, 0);
    sideColumn->addLayout(pinned_);
    row->addWidget(side);
    root->addLayout(row, 1);

    // The changed value is ignored, since refresh reads the whole model again. One action may set
    // several observables and so run refresh several times; the comparison with shown_ keeps the
    // repeats from rebuilding an unchanged page.
    const auto changed = [this](const auto&) { refresh(); };
    subscriptions_.push_back(next_.callPicked.subscribe(changed));
    subscriptions_.push_back(next_.call.subscribe(changed));
    subscriptions_.push_back(next_.asksWhichCall.subscribe(changed));
    subscriptions_.push_back(next_.neededNothing.subscribe(changed));
    subscriptions_.push_back(next_.listenOnly.subscribe(changed));
    subscriptions_.push_back(next_.source.subscribe(changed));
    subscriptions_.push_back(next_.problem.subscribe(changed));
    subscriptions_.push_back(next_.practiceAnswer.subscribe(changed));
    subscriptions_.push_back(next_.added.subscribe(changed));
    subscriptions_.push_back(next_.prepared.subscribe(changed));
    subscriptions_.push_back(next_.connection().calls.subscribe(changed));
    subscriptions_.push_back(next_.interview().interview.subscribe(changed));
    if (drive_) {
        subscriptions_.push_back(drive_->phase.subscribe(changed));
    }
    // Until this is set refresh returns at once, so a callback during the subscribing above could
    // not build a page from a half-made view.
    ready_ = true;
    refresh();
}

// The callbacks capture this and read the other fields, so they are dropped while the view is
// still whole. The child widgets go later, in the QWidget base destructor.
PrepareCallView::~PrepareCallView() {
    pageSubscriptions_.clear();
    subscriptions_.clear();
}

platform::Clock::WallTime PrepareCallView::now() const {
    return (environment_.clock ? *environment_.clock : model_.clock()).now();
}

// A snapshot by value, so the text functions work on one consistent state and need no model. With
// no interview running, answered is 0.
PrepareCallText::Inputs PrepareCallView::inputs() const {
    PrepareCallText::Inputs in;
    in.callPicked = next_.callPicked();
    in.asksWhichCall = next_.asksWhichCall();
    in.neededNothing = next_.neededNothing();
    in.call = next_.call();
    in.listenOnly = next_.listenOnly();
    in.practiceAnswer = next_.practiceAnswer();
    in.inTour = inTour_;
    const auto& interview = next_.interview().interview();
    in.answered = interview ? interview->answered : 0;
    return in;
}

// The full filtered list; refresh cuts it down. PrepareCallText::shownCalls, of the same name, is
// the limit of three rows used for that.
std::vector<UpcomingCall> PrepareCallView::shownCalls() const {
    return PrepareCallText::calls(next_.rows(now()), next_.listenOnly());
}

// The one way to bring the view up to date, safe to call when nothing has changed. It is also
// called directly after naming_ or allCalls_ changes, because those two are fields of the view and
// no observable reports them.
void PrepareCallView::refresh() {
    if (!ready_) {
        return;
    }
    const PrepareCallText::Inputs in = inputs();
    const PrepareCallScreen screen = PrepareCallScreen::of(in.callPicked, next_.source());
    // Compared before screen_ is overwritten and before shown_ is filled. The second test makes
    // the first run count as a change, even when the screen equals the default call page.
    const bool pageChanged = !(screen == screen_) || !shown_;
    screen_ = screen;

    Shown shown;
    shown.screen = screen;
    shown.naming = naming_;
    if (screen.kind == Kind::call) {
        shown.heading = PrepareCallText::callHeading(in);
        const std::vector<UpcomingCall> all = shownCalls();
        // With five calls and allCalls_ off, three are shown and hidden is 2, which becomes "Show
        // 2 more". With two calls, both are shown and hidden is 0, so there is no such link.
        const std::size_t count = allCalls_ ? all.size() : std::min<std::size_t>(all.size(), PrepareCallText::shownCalls);
        for (std::size_t i = 0; i < count; ++i) {
            // The key holds the wording of the time too, so a refresh after that wording has moved
            // on, say from "Tomorrow" to "Today", rebuilds the rows though the call is the same.
            shown.calls.push_back(all[i].id + "\n" + all[i].title + "\n" + CallWords::whenAndWho(all[i], now()));
        }
        shown.hidden = all.size() - count;
    } else {
        // Worked out for detail pages as well as the start page, since both show it. Detail
        // headings are not recorded, because they are fixed for each source and the source is
        // already part of the screen.
        shown.callLine = next_.call() ? PrepareCallText::callLine(next_.call(), CallWords::when(*next_.call(), now()))
                                      : std::nullopt;
        if (screen.kind == Kind::start) {
            shown.heading = PrepareCallText::startHeading(in);
            shown.problem = next_.problem();
        }
    }
    if (!shown_ || !(*shown_ == shown)) {
        // Must be stored before build runs: the page builders take the heading, the call line, the
        // problem and the hidden count from shown_.
        shown_ = std::make_unique<Shown>(std::move(shown));
        build();
    }

    // The back link and the stage follow without building the page again.
    const PrepareCallText::Link link = PrepareCallText::backLink(screen, in);
    // The click handler of back_ reads this field and not the label, so the same widget serves
    // Home and Back, even when the kind changes without a rebuild.
    backKind_ = link.kind;
    if (back_) {
        back_->setVisible(link.kind != PrepareCallText::Link::Kind::none);
        back_->setText(link.title);
        back_->setToolTip(link.help);
        back_->updateGeometry();
    }
    if (driveAgain_ && drive_) {
        driveAgain_->setVisible(PrepareCallText::startsDrive(*drive_));
    }
    placePreview(PrepareCallText::showsExamples(screen, in.answered));
    // Only a move to another page asks for the top; opening the add form or the full list does
    // not.
    if (pageChanged) {
        scroll_->verticalScrollBar()->setValue(0);
    }
}

// Replaces the preview only when the choice between examples and no examples changes, so a rebuild
// of the column leaves the stage alone. previewExamples_ starts empty, which is neither true nor
// false, so the first call goes through whichever value it gets.
void PrepareCallView::placePreview(bool examples) {
    if (previewExamples_ == examples) {
        return;
    }
    previewExamples_ = examples;
    retire(preview_);
    auto* session = dynamic_cast<session::AgentSession*>(&model_.agent());
    // Without an AgentSession the stage stays empty. The choice is already remembered, so later
    // calls with the same value return early.
    if (!session) {
        preview_ = nullptr;
        return;
    }
    preview_ = new CallExamplePreview(model_, dynamic_cast<upkeep::PreviewEngine*>(&model_.preview()), *session,
                                      examples, environment_.preview);
    stageHolder_->layout()->addWidget(preview_);
}

// Called from refresh alone, with screen_ and shown_ already set. Page subscriptions end first,
// because their callback works on offer_, which is about to be replaced.
void PrepareCallView::build() {
    pageSubscriptions_.clear();
    // The interview's answer box goes with its view.
    if (interview_) {
        // The answer box sits in pinned_, outside the scroll area, so taking the page out would
        // not remove it. This has to happen while interview_ still points to the view.
        interview_->pinAnswer(nullptr);
    }
    // A new widget would delete the old one at once, under the click that changed the page.
    retire(scroll_->takeWidget());
    // The old widgets will be deleted from the event loop, so no pointer to them may stay. A null
    // pointer also tells that the current page lacks that part: the interview page, for example,
    // leaves title_ null.
    callRows_.clear();
    sourceRows_.clear();
    links_.clear();
    back_ = nullptr;
    callLine_ = nullptr;
    title_ = nullptr;
    subtitle_ = nullptr;
    problem_ = nullptr;
    addForm_ = nullptr;
    offer_ = nullptr;
    driveAgain_ = nullptr;
    assistant_ = nullptr;
    interview_ = nullptr;

    column_ = new QWidget;
    column_->setObjectName("prepareCallColumn");
    auto* page = new QVBoxLayout(column_);
    page->setContentsMargins(margin, margin, margin, margin);
    page->setSpacing(16);
    // Made without a title; refresh sets the text, the tooltip and the visibility as soon as build
    // returns.
    back_ = new FlowLink(QString(), "chevron.left");
    connect(back_, &QAbstractButton::clicked, this, [this] {
        // For a link of kind none the button is hidden, so a click that lands in the other branch
        // comes from Home.
        if (backKind_ == PrepareCallText::Link::Kind::back) {
            next_.back();
        } else {
            next_.close();
        }
    });
    page->addWidget(back_, 0, Qt::AlignLeft);
    switch (screen_.kind) {
        case Kind::call: buildCallPage(page); break;
        case Kind::start: buildStartPage(page); break;
        case Kind::detail: buildDetailPage(page); break;
    }
    page->addStretch(1);
    scroll_->setWidget(column_);
}

// The call line takes the place of the kicker, so the heading has one or the other. The call page
// passes withCall as false, since no call is picked there. The 8 below the block adds to the
// page's spacing of 16, leaving 24 before the next part.
void PrepareCallView::addHeading(QVBoxLayout* page, const PrepareCallText::Heading& heading, bool withCall) {
    auto* block = new QWidget;
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(6);
    if (withCall && shown_->callLine) {
        auto* line = new QWidget;
        auto* lineRow = new QHBoxLayout(line);
        lineRow->setContentsMargins(0, 0, 0, 0);
        lineRow->setSpacing(6);
        auto* mark = new QLabel;
        mark->setPixmap(views::Symbols::pixmap("calendar", 13, Theme::brand(), devicePixelRatioF()));
        lineRow->addWidget(mark);
        callLine_ = oneLineLabel(*shown_->callLine, 13, QFont::Medium, Theme::brand());
        lineRow->addWidget(callLine_, 1);
        column->addWidget(line);
    } else {
        column->addWidget(new views::Kicker("Your next call"));
    }
    title_ = callLabel(heading.title, 28, QFont::DemiBold, Theme::ink(), true);
    column->addWidget(title_);
    subtitle_ = callLabel(heading.subtitle, 15, QFont::Normal, Theme::shade(Shade::softGrey, contrast()), true);
    column->addWidget(subtitle_);
    page->addWidget(block);
}

// An empty symbol gives a link of text alone. Links made here can be found by title through
// link(); the back link is not among them.
QAbstractButton* PrepareCallView::addLink(QVBoxLayout* page, const QString& title, const std::string& symbol,
                                          std::function<void()> action) {
    auto* link = new FlowLink(title, symbol);
    connect(link, &QAbstractButton::clicked, this, std::move(action));
    page->addWidget(link, 0, Qt::AlignLeft);
    links_.push_back(link);
    return link;
}

void PrepareCallView::buildCallPage(QVBoxLayout* page) {
    addHeading(page, shown_->heading, false);
    const std::vector<UpcomingCall> all = shownCalls();
    // With five calls and hidden at 2, rows are made for indexes 0 to 2.
    for (std::size_t i = 0; i < all.size() - shown_->hidden; ++i) {
        // Copied, because the click comes long after the local list is gone.
        const UpcomingCall call = all[i];
        auto* row = new WideRow("calendar", q(call.title), q(CallWords::whenAndWho(call, now())),
                                [this, call] { next_.pick(call, false); });
        page->addWidget(row);
        callRows_.push_back(row);
    }
    if (shown_->hidden > 0) {
        addLink(page, "Show " + QString::number(shown_->hidden) + " more", {}, [this] {
            // Nothing here sets this back to false, so the full list stays open for the life of
            // the view, also after leaving the page and coming back.
            allCalls_ = true;
            refresh();
        });
    }
    offer_ = new CalendarOffer(next_.connection(), CalendarConnect::Place::step);
    page->addWidget(offer_);
    // An offer with nothing to say takes no room; followed after the offer's own update.
    const auto fold = [this](const auto&) {
        // The check covers the time when another page is up and offer_ is null.
        if (offer_) {
            offer_->setVisible(offer_->state().shows != CalendarOfferState::Shows::nothing);
        }
    };
    CalendarConnect& calendar = next_.connection();
    pageSubscriptions_.push_back(calendar.phase.subscribe(fold));
    pageSubscriptions_.push_back(calendar.offered.subscribe(fold));
    pageSubscriptions_.push_back(calendar.lost.subscribe(fold));
    // naming_ outlasts a change of page: picking another call while the form is open and then
    // going back shows the form again. It ends when the form is cancelled or a call is added.
    if (naming_) {
        const platform::Clock::WallTime start = UpcomingCall::suggestedStart(0, now(), *UpcomingCall::currentCalendar());
        addForm_ = new AddCallForm(
            true, QString(), start, environment_.clock ? *environment_.clock : model_.clock(),
            [this](const QString& name, platform::Clock::WallTime at) { added(name, at); },
            [this] {
                naming_ = false;
                refresh();
            });
        page->addWidget(addForm_);
    } else {
        auto* another = new WideRow("plus", all.empty() ? "Type in a call" : "Another call",
                                    QString::fromUtf8("Its name and when it is."), [this] {
                                        naming_ = true;
                                        refresh();
                                    });
        page->addWidget(another);
        sourceRows_.push_back(another);
    }
    // The three kinds of pick differ in their arguments: a row passes its call and false, the team
    // update no call and true, and "Something else" no call and false.
    auto* team = new WideRow("person.2", "My next team update",
                             QString::fromUtf8("No date needed. It\u2019s ready when you are."),
                             [this] { next_.pick(std::nullopt, true); });
    page->addWidget(team);
    sourceRows_.push_back(team);
    addLink(page, "Something else, for any call", {}, [this] { next_.pick(std::nullopt, false); });
}

// naming_ is cleared first because add and pick can each run refresh through the subscriptions,
// and the page built then must not contain the form. The call is added before it is picked, so the
// model has it in hand. The last refresh covers the case where neither step reported a change, and
// costs no rebuild otherwise.
void PrepareCallView::added(const QString& name, platform::Clock::WallTime start) {
    naming_ = false;
    const UpcomingCall call = UpcomingCall::added(name.toStdString(), start, std::nullopt);
    next_.add(call);
    next_.pick(call, false);
    refresh();
}

void PrepareCallView::buildStartPage(QVBoxLayout* page) {
    addHeading(page, shown_->heading, true);
    if (shown_->problem) {
        problem_ = callLabel(q(*shown_->problem), 13, QFont::Normal, Theme::ink(), true);
        page->addWidget(problem_);
    }
    auto* sources = new QWidget;
    auto* column = new QVBoxLayout(sources);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // The captures by reference end with this method, but the click handler inside keeps its own
    // copy of the source, so it stays valid after the method returns.
    const auto addRow = [&](const SourceRow& source) {
        auto* row = new WideRow(source.symbol, source.title, QString::fromUtf8(source.detail),
                                [this, chosen = source.source] { choose(chosen); });
        column->addWidget(row);
        sourceRows_.push_back(row);
    };
    addRow(interviewRow);
    auto* have = callLabel("Yes, I have", 13, QFont::Medium, Theme::shade(Shade::mutedGrey, contrast()));
    have->setContentsMargins(0, 12, 0, 0);
    column->addWidget(have);
    for (NextCallSource source : agent::NextCallSources::material) {
        addRow(rowOf(source));
    }
    page->addWidget(sources);
}

// The model gets the source first, which may already swap the page under the click. For Google
// Slides the import then starts, unless it is under way. For PowerPoint the screen remains the
// start page and the file dialog opens over it.
void PrepareCallView::choose(NextCallSource source) {
    next_.pick(source);
    if (source == NextCallSource::googleSlides && drive_ && PrepareCallText::startsDrive(*drive_)) {
        drive_->start(model::GoogleDriveImport::Purpose::deck, std::nullopt);
    } else if (source == NextCallSource::powerpoint) {
        pickFile();
    }
}

void PrepareCallView::pickFile() {
    views::FilePicker::Request request;
    request.title = "Choose a presentation";
    request.mimeTypes = {"application/vnd.openxmlformats-officedocument.presentationml.presentation",
                         "application/pdf"};
    request.fallbackPatterns = {"*.pptx", "*.pdf"};
    views::DialogFilePicker dialog;
    views::FilePicker& picker = environment_.picker ? *environment_.picker : dialog;
    // A cancelled dialog gives no list or an empty one, and the model is then left as it is. Of
    // several files only the first is sent.
    const std::optional<QStringList> chosen = picker.pick(window(), request);
    if (chosen && !chosen->isEmpty()) {
        next_.send(QUrl::fromLocalFile(chosen->front()));
    }
}

// Reached for sources that PrepareCallScreen::of turns into a detail screen. The page already has
// its back link when this runs.
void PrepareCallView::buildDetailPage(QVBoxLayout* page) {
    switch (screen_.source) {
        case NextCallSource::googleSlides: {
            addHeading(page,
                       {"Pick your slides in your browser",
                        "dorediz opens only the ones you pick. They become cards beside you."},
                       true);
            // Without a Drive import the page is its heading and the back link.
            if (drive_) {
                page->addWidget(new drive::GoogleDriveStatusView(*drive_, model::GoogleDriveImport::Purpose::deck));
                auto* again = new views::BrandButton("Open Google Drive again");
                connect(again, &QAbstractButton::clicked, this, [this] {
                    drive_->start(model::GoogleDriveImport::Purpose::deck, std::nullopt);
                });
                page->addWidget(again, 0, Qt::AlignLeft);
                // Kept so that refresh can hide the button while an import is under way; that is
                // why the click above starts the import without asking startsDrive again.
                driveAgain_ = again;
            }
            break;
        }
        case NextCallSource::assistant:
            addHeading(page,
                       {"Bring it from Claude or ChatGPT",
                        "A chat where you already worked something out is a good start."},
                       true);
            assistant_ = new AssistantStart(model_, next_, environment_.assistant);
            page->addWidget(assistant_);
            break;
        case NextCallSource::interview:
            // No addHeading here: the call line is handed to the interview view instead.
            interview_ = new CallInterviewView(model_, next_.interview(), shown_->callLine);
            page->addWidget(interview_);
            // The question and its options scroll; the answer box stays in sight under them,
            // however long either grows.
            interview_->pinAnswer(pinned_);
            interview_->answerDock()->setContentsMargins(0, 16, 0, margin);
            break;
        case NextCallSource::write:
        // PrepareCallScreen::of keeps PowerPoint on the start page, so this case is not reached
        // through it.
        case NextCallSource::powerpoint:
            break;
    }
}

// Call rows are searched first, so a call titled "Another call" is found before the fixed row of
// that name. The first match wins, and an unknown title gives null.
WideRow* PrepareCallView::row(const QString& title) const {
    for (const auto* list : {&callRows_, &sourceRows_}) {
        for (WideRow* row : *list) {
            if (row->title() == title) {
                return row;
            }
        }
    }
    return nullptr;
}

QAbstractButton* PrepareCallView::link(const QString& title) const {
    for (QAbstractButton* link : links_) {
        if (link->text() == title) {
            return link;
        }
    }
    return nullptr;
}

// The widget has no parent, so the caller takes it over, usually by placing it in a layout. With
// inTour true there is no bar, and titleBar is not called.
QWidget* makePrepareCallView(model::AppModel& model, NextCallModel& next, bool inTour,
                             std::function<void(QWidget&)> titleBar) {
    PrepareCallView::Environment environment;
    environment.titleBar = std::move(titleBar);
    return new PrepareCallView(model, next, inTour, std::move(environment));
}

QWidget* makePrepareCallView(model::AppModel& model, model::NextCall& next, bool inTour,
                             std::function<void(QWidget&)> titleBar) {
    if (auto* real = dynamic_cast<NextCallModel*>(&next)) {
        return makePrepareCallView(model, *real, inTour, std::move(titleBar));
    }
    auto* empty = new QWidget;
    empty->setObjectName("prepareCallView");
    return empty;
}

}  // namespace dorediz::calls
