/*
 * Draws the feedback panel from a snapshot of the model: a change in a watched field schedules one
 * update, which computes view_ and then rebuilds the widgets under content_. The composer and the
 * transcript are made once and moved into each new content_, so they have to be taken out before
 * the old one is deleted. Draft text flows both ways between composerState_ and the model, and
 * submit passes it to the model's send. An admin sees the inbox beside one thread, other users
 * just their own conversation.
 */
#include "dorediz/Support/Views/FeedbackPanel.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "dorediz/Support/Views/VudaFace.h"
#include "dorediz/Telemetry/TelemetryEvent.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/TextBlock.h"
#include "dorediz/Views/Theme.h"
#include "dorediz/Views/TranscriptList.h"

namespace dorediz::support::views {

using dorediz::views::Accessibility;
using dorediz::views::ComposerTextView;
using dorediz::views::Fonts;
using dorediz::views::Symbols;
using dorediz::views::TextBlock;
using dorediz::views::Theme;
using dorediz::views::TranscriptList;
using Sender = FeedbackModel::Sender;

namespace {

// A box that fills (and optionally outlines) a rounded rectangle behind its children.
class Box : public QWidget {
  public:
    Box(QColor fill, qreal radius, QWidget* parent = nullptr) : QWidget(parent), fill_(fill), radius_(radius) {}
    QColor fill_;
    QColor stroke_ = Qt::transparent;
    qreal radius_;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A stroke with zero alpha, the default, turns the pen off, so a box is outlined just when
        // someone sets stroke_ to a visible colour.
        p.setPen(stroke_.alpha() ? QPen(stroke_, 1) : Qt::NoPen);
        p.setBrush(fill_);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
    }
};

// An inbox row's background: raised while selected, else the hover colour under the pointer.
class InboxRowBox final : public Box {
  public:
    // Rows are rebuilt while the pointer may rest on them, so the caller passes in whether this
    // row was hovered before. Without it the hover colour would drop out at a rebuild.
    InboxRowBox(bool selected, bool hovering, std::function<void(bool)> hovered)
        : Box(Qt::transparent, 8), selected_(selected), hovered_(std::move(hovered)) {
        setAttribute(Qt::WA_Hover);
        paintFor(hovering);
    }

  protected:
    void enterEvent(QEnterEvent*) override { hover(true); }
    void leaveEvent(QEvent*) override { hover(false); }

  private:
    void hover(bool on) {
        paintFor(on);
        if (hovered_) {
            hovered_(on);
        }
    }
    void paintFor(bool hovering) {
        // Selection wins over hover: a selected row under the pointer stays raised, and leaving it
        // changes nothing on screen.
        fill_ = selected_ ? Theme::raised() : hovering ? Theme::hover() : QColor(Qt::transparent);
        update();
    }
    bool selected_;
    std::function<void(bool)> hovered_;
};

QWidget* line(const QColor& colour, Qt::Orientation orientation, QWidget* parent) {
    auto* w = new Box(colour, 0, parent);
    if (orientation == Qt::Horizontal) {
        w->setFixedHeight(1);
    } else {
        w->setFixedWidth(1);
    }
    return w;
}

QLabel* text(const std::string& value, int size, QFont::Weight weight, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(QString::fromStdString(value), parent);
    label->setFont(Fonts::system(size, weight));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, colour);
    label->setPalette(pal);
    // Names, previews and message context come from people and the service. Left to guess the
    // format, QLabel would render text that looks like markup as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A header's stacked lines, as tall as they need and centred in the 52.
QVBoxLayout* lines(QHBoxLayout* row) {
    // The holder starts without a parent and gets one from addWidget below. Its stretch of 1 takes
    // the free width, which pushes whatever the caller adds next to the right edge of the header.
    auto* holder = new QWidget();
    holder->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* stack = new QVBoxLayout(holder);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    row->addWidget(holder, 1, Qt::AlignVCenter);
    return stack;
}

// The bordered look of the panel's plain buttons.
void bordered(QPushButton* button, int size) {
    button->setFont(Fonts::system(size));
    // The border and hover colours are written as HexArgb because plain name() gives #rrggbb and
    // would drop their alpha.
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; "
                                         "border-radius: 6px; padding: 3px 10px; }"
                                         "QPushButton:hover { background: %4; }")
                              .arg(Theme::ink().name(), Theme::raised().name(),
                                   Theme::shade(Theme::Shade::dividerWhite).name(QColor::HexArgb),
                                   Theme::hover().name(QColor::HexArgb)));
}

// A stack without margins or spacing.
template <typename Layout>
Layout* flush(QWidget* on) {
    auto* layout = new Layout(on);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

// A header's row: 16 in from both sides.
QHBoxLayout* headerRow(QWidget* bar, int spacing) {
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(spacing);
    return row;
}

QWidget* header(QColor fill, QWidget* parent) {
    auto* w = new Box(fill, 0, parent);
    w->setFixedHeight(52);
    return w;
}

}  // namespace

// Makes the lasting widgets, then subscribes, then draws once. The order matters because the
// handlers use composer_, send_ and composerRow_. clock_ reads parts_ and not the moved-from
// parameter, so parts_ must be declared before clock_ in the class.
FeedbackPanel::FeedbackPanel(FeedbackModel& model, Parts parts, QWidget* parent)
    : QWidget(parent), model_(model), parts_(std::move(parts)),
      clock_(parts_.clock ? *parts_.clock : platform::Clock::system()) {
    setObjectName("feedbackPanel");
    setAutoFillBackground(true);
    // The composer outlives every rebuild, so its text, focus and height stay.
    makeTranscript();
    composerBox_ = new QWidget(this);
    auto* column = new QVBoxLayout(composerBox_);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    error_ = new QLabel(composerBox_);
    error_->setObjectName("feedbackError");
    error_->setFont(Fonts::system(12));
    error_->setWordWrap(true);
    // Caps the error at two lines, so a long one can't squeeze the transcript above it.
    error_->setMaximumHeight(QFontMetrics(error_->font()).lineSpacing() * 2);
    column->addWidget(error_);
    auto* row = new Box(Theme::well(), 12, composerBox_);
    row->setObjectName("composerRow");
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(16, 0, 8, 0);
    rowLayout->setSpacing(8);
    rowLayout->setAlignment(Qt::AlignBottom);
    composer_ = new ComposerTextView(composerState_, QString(), 8, row);
    // The height for one line, used until composerState_ reports a real one. Rounding up keeps a
    // fractional line from being cut: a line height of 16.3 gives 17 + 14 = 31.
    composer_->setFixedHeight(static_cast<int>(std::ceil(ComposerTextView::lineHeight())) + 14);
    // Return and the send button both end in submit, which makes its own checks, so Return does
    // nothing while a message is being sent even though no button state stops it.
    composer_->onSend = [this] { submit(); };
    composer_->onEscape = [this] { model_.close(); };
    rowLayout->addWidget(composer_, 1, Qt::AlignBottom);
    send_ = new QToolButton(row);
    send_->setObjectName("sendButton");
    send_->setFixedSize(28, 29);
    send_->setToolTip(QStringLiteral("Send (Return)"));
    send_->setAutoRaise(true);
    connect(send_, &QToolButton::clicked, this, [this] { submit(); });
    rowLayout->addWidget(send_, 0, Qt::AlignBottom);
    column->addWidget(row);

    // The text view reports the height it wants as its text wraps. Zero or less is ignored, so the
    // composer keeps its last usable height.
    subscriptions_.push_back(composerState_.height.subscribe([this](const qreal& h) {
        if (h > 0) {
            composer_->setFixedHeight(static_cast<int>(std::ceil(h)));
        }
    }));
    // Set before the focus subscription below, whose handler dereferences it through
    // outlineComposer.
    composerRow_ = row;
    subscriptions_.push_back(composerState_.focused.subscribe([this](const bool&) { outlineComposer(); }));
    // The draft is the model's, so it survives closing the panel.
    subscriptions_.push_back(composerState_.draft.subscribe([this](const QString& typed) {
        const std::string value = typed.toStdString();
        if (value != model_.draft()) {
            model_.draft.set(value);
        }
    }));
    // The other half of the draft's two-way link. Both halves compare before they set, so a
    // keystroke goes to the model, comes back equal and stops there instead of circling between
    // the two.
    subscriptions_.push_back(model_.draft.subscribe([this](const std::string& value) {
        const QString typed = QString::fromStdString(value);
        if (typed != composerState_.draft()) {
            composerState_.draft.set(typed);
        }
        // The draft isn't among the fields that schedule an update, so typing restyles the send
        // button at once and doesn't rebuild the panel on each keystroke.
        refreshComposer();
    }));
    subscriptions_.push_back(model_.focusRequest.subscribe(
        [this](const int& request) { composerState_.focusRequest.set(request); }));
    // Changes that come together (a reload sets several fields) are drawn once.
    const auto changed = [this](const auto&) { scheduleUpdate(); };
    subscriptions_.push_back(model_.isAdmin.subscribe(changed, {.dropDuplicates = true}));
    subscriptions_.push_back(model_.messages.subscribe(changed));
    subscriptions_.push_back(model_.inbox.subscribe(changed));
    subscriptions_.push_back(model_.openThread.subscribe(changed));
    subscriptions_.push_back(model_.flag.subscribe(changed));
    subscriptions_.push_back(model_.loaded.subscribe(changed));
    subscriptions_.push_back(model_.sending.subscribe(changed));
    subscriptions_.push_back(model_.error.subscribe(changed));
    subscriptions_.push_back(model_.unread.subscribe(changed));
    // The notifications part may be null. When present, its permission feeds the view, so a
    // granted or refused permission redraws the panel.
    if (parts_.notifications) {
        subscriptions_.push_back(parts_.notifications->permission.subscribe(changed));
    }
    // If a subscription above has already queued an update, clearing the flag makes that timer
    // find nothing to do, and the panel is built once here instead of twice.
    updatePending_ = false;
    update();
}

// The lifetime ends first, so a send that finishes later fails its guard test and leaves the panel
// alone. The subscriptions go next, while the widgets and members their handlers use still exist.
FeedbackPanel::~FeedbackPanel() {
    lifetime_.end();
    subscriptions_.clear();
}

// Queues one rebuild for the next turn of the event loop, and further calls before then return
// early. The delay also lets a widget's click handler finish before build deletes that widget.
void FeedbackPanel::scheduleUpdate() {
    if (updatePending_) {
        return;
    }
    updatePending_ = true;
    // Passing this as context drops the timer if the panel goes first. The flag is tested again
    // because a direct update in between has already drawn the change.
    QTimer::singleShot(0, this, [this] {
        if (updatePending_) {
            update();
        }
    });
}

// Hides QWidget's update: on a FeedbackPanel this call recomputes the view and rebuilds the
// widgets, it doesn't just repaint. The flag is cleared first, so a change that arrives during the
// build queues another round. The time and the contrast setting are read here, so texts made from
// them are as old as the last update.
void FeedbackPanel::update() {
    updatePending_ = false;
    const VudaNotifications::Permission permission =
        parts_.notifications ? parts_.notifications->permission() : VudaNotifications::Permission::unknown;
    view_ = feedbackPanelView(model_, permission, Accessibility::shared().increaseContrast(), clock_.now(),
                              openDetails_);
    build();
}

void FeedbackPanel::outlineComposer() {
    // The cast relies on composerRow_ being the Box made in the constructor. Another widget type
    // there would have no stroke_.
    auto* row = static_cast<Box*>(composerRow_);
    QColor brand = Theme::brand();
    brand.setAlphaF(0.5f);
    // Takes the contrast setting directly and not from view_, because a focus change can bring it
    // here between updates.
    row->stroke_ = composerState_.focused() ? brand : FeedbackColours::of(Accessibility::shared().increaseContrast()).composerOutline;
    row->update();
}

// Runs on draft changes as well as from build, so it works out canSend from the model and writes
// it back to view_, which would otherwise still hold the value of the last update.
void FeedbackPanel::refreshComposer() {
    const bool canSend = !model_.sending() && !isBlank(model_.draft());
    view_.canSend = canSend;
    send_->setEnabled(canSend);
    send_->setIcon(Symbols::icon("arrow.up", 12, canSend ? QColor(Qt::black) : view_.colours.dimGrey));
    // A radius of 14 on a button 28 wide gives it the look of a disc.
    send_->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 14px; background: %1; }")
                             .arg((canSend ? Theme::brand() : Theme::raised()).name()));
}

void FeedbackPanel::build() {
    // Hiding the composer while it moves would drop the keyboard from under the person typing.
    const bool typing = composer_->hasFocus();
    // The composer and the transcript go back to the panel itself, because deleting content_
    // deletes its children. Left in place, both would be destroyed and their pointers would
    // dangle.
    composerBox_->setParent(this);
    composerBox_->hide();
    transcript_->setParent(this);
    transcript_->hide();
    // Stays false when no branch below places the transcript, as for an admin with no thread open.
    transcriptPlaced_ = false;
    // The deletion is immediate, so build must not run from a signal of a widget inside content_;
    // such handlers go through scheduleUpdate.
    delete content_;
    // A widget holds one layout at a time and Qt refuses a second, so the old one has to go before
    // the new QVBoxLayout. On the first call layout() is null and the delete does nothing.
    delete layout();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    content_ = new QWidget(this);
    outer->addWidget(content_);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, view_.admin ? Theme::window() : Theme::bar());
    setPalette(pal);

    composer_->setPlaceholder(QString::fromStdString(view_.placeholder));
    send_->setAccessibleName(QString::fromStdString(view_.sendName));
    error_->setVisible(view_.error.has_value());
    error_->setText(QString::fromStdString(view_.error.value_or(std::string())));
    QPalette errorPalette = error_->palette();
    errorPalette.setColor(QPalette::WindowText, view_.colours.softGrey);
    error_->setPalette(errorPalette);
    // The draft may be unchanged, but the greys can differ in the new view, so the button and the
    // outline are restyled on each build.
    refreshComposer();
    outlineComposer();
    // The rows are handed over while the transcript is still hidden and outside the new content,
    // so it is shown with the current conversation.
    syncTranscript();

    if (!view_.admin) {
        auto* column = flush<QVBoxLayout>(content_);
        column->addWidget(buildVudaHeader());
        column->addWidget(line(view_.colours.hairline, Qt::Horizontal, content_));
        placeTranscript(column);
        placeComposer(column, false);
    } else {
        auto* row = flush<QHBoxLayout>(content_);
        row->addWidget(buildInboxColumn());
        row->addWidget(line(view_.colours.strongHairline, Qt::Vertical, content_));
        row->addWidget(buildThreadPane(), 1);
    }
    content_->show();
    // An admin with no open thread has no composer on screen, so focus is given back only when the
    // composer was placed again. isVisibleTo asks about visibility within the panel, so the test
    // also works while the panel's window is hidden.
    if (typing && composer_->isVisibleTo(this)) {
        composer_->setFocus(Qt::OtherFocusReason);
    }
}

// Moves the composer into the new content, at full width for a user and centred with a width limit
// for an admin's thread. The centred form dereferences composerMaxWidth, so the view must carry
// one whenever it has a thread to show.
void FeedbackPanel::placeComposer(QVBoxLayout* into, bool centred) {
    composerBox_->setParent(content_);
    if (centred) {
        composerBox_->setMaximumWidth(*view_.composerMaxWidth);
        into->addWidget(composerBox_, 0, Qt::AlignHCenter);
    } else {
        // Lifts the limit that an earlier centred placement left on the same widget, as when the
        // account stops being an admin.
        composerBox_->setMaximumWidth(QWIDGETSIZE_MAX);
        into->addWidget(composerBox_);
    }
    // setParent hides a widget, so it needs an explicit show after each move.
    composerBox_->show();
}

QWidget* FeedbackPanel::buildVudaHeader() {
    QWidget* bar = header(Theme::raised(), content_);
    bar->setObjectName("vudaHeader");
    QHBoxLayout* row = headerRow(bar, 12);
    row->addWidget(new VudaFace(28, bar));
    QVBoxLayout* names = lines(row);
    names->addWidget(text("Vuda", 13, QFont::DemiBold, Theme::ink(), bar));
    names->addWidget(text("Builds dorediz", 12, QFont::Normal, view_.colours.hintGrey, bar));
    row->addSpacing(8);
    auto* book = new QPushButton(Symbols::icon("calendar", 13, Theme::ink()), QStringLiteral("Book a call"), bar);
    book->setObjectName("bookCall");
    bordered(book, 13);
    book->setToolTip(QStringLiteral("30 minutes with Vuda, from his calendar."));
    connect(book, &QPushButton::clicked, this, [this] {
        // Both hooks are optional: without report nothing is recorded, and without openURL the
        // link goes to the desktop's default browser.
        if (model_.report) {
            model_.report(::dorediz::Telemetry::FeedbackBookingOpened{});
        }
        if (parts_.openURL) {
            parts_.openURL(FeedbackModel::bookingURL());
        } else {
            QDesktopServices::openUrl(FeedbackModel::bookingURL());
        }
    });
    row->addWidget(book);
    return bar;
}

QWidget* FeedbackPanel::buildInboxColumn() {
    auto* column = new Box(Theme::bar(), 0, content_);
    column->setObjectName("inboxColumn");
    column->setFixedWidth(340);
    auto* stack = flush<QVBoxLayout>(column);
    QWidget* bar = header(Qt::transparent, column);
    bar->setObjectName("inboxHeader");
    QHBoxLayout* row = headerRow(bar, 8);
    row->addWidget(text("Inbox", 13, QFont::DemiBold, Theme::ink(), bar));
    row->addStretch(1);
    if (view_.unreadText) {
        QLabel* count = text(*view_.unreadText, 12, QFont::Normal, view_.colours.hintGrey, bar);
        count->setObjectName("unreadCount");
        row->addWidget(count);
    }
    stack->addWidget(bar);
    stack->addWidget(line(view_.colours.hairline, Qt::Horizontal, column));
    auto* scroll = new QScrollArea(column);
    scroll->setObjectName("inboxList");
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the list follow the viewport's width, so previews wrap inside the column instead of
    // scrolling sideways.
    scroll->setWidgetResizable(true);
    auto* list = new QWidget();
    list->setAutoFillBackground(false);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(8, 8, 8, 8);
    rows->setSpacing(4);
    if (view_.noMessages) {
        QLabel* none = text("No messages yet.", 12, QFont::Normal, view_.colours.hintGrey, list);
        none->setContentsMargins(16, 16, 16, 16);
        rows->addWidget(none);
    }
    for (const InboxRowView& thread : view_.inbox) {
        rows->addWidget(buildInboxRow(thread));
    }
    // Takes up the spare height, so a short list sits at the top instead of spreading its rows.
    rows->addStretch(1);
    scroll->setWidget(list);
    scroll->viewport()->setAutoFillBackground(false);
    stack->addWidget(scroll, 1);
    return column;
}

QWidget* FeedbackPanel::buildInboxRow(const InboxRowView& thread) {
    // A copy, since the handlers below run long after the view row behind the reference may have
    // been replaced.
    const std::string id = thread.id;
    // hoveredThread_ remembers one row across rebuilds. A leaving row clears it only if it still
    // holds that row's id: if the pointer enters B before A hears of its leaving, A's late event
    // must not wipe out B.
    auto* button = new InboxRowBox(thread.selected, hoveredThread_ == id, [this, id](bool on) {
        if (on) {
            hoveredThread_ = id;
        } else if (hoveredThread_ == id) {
            hoveredThread_.clear();
        }
    });
    button->setObjectName("inboxRow");
    button->setAccessibleName(QString::fromStdString(thread.title));
    button->setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(8);
    row->setAlignment(Qt::AlignTop);
    // A read thread gets a transparent dot and not none, so titles line up whether or not a thread
    // is unread. The radius of 3.5 is half of 7, which makes the square a circle.
    auto* dot = new Box(thread.unread ? Theme::brand() : QColor(Qt::transparent), 3.5, button);
    dot->setObjectName("unreadDot");
    dot->setFixedSize(7, 7);
    auto* dotColumn = new QVBoxLayout();
    dotColumn->setContentsMargins(0, 8, 0, 0);
    dotColumn->addWidget(dot);
    dotColumn->addStretch(1);
    row->addLayout(dotColumn);
    auto* lines = new QVBoxLayout();
    lines->setSpacing(4);
    auto* top = new QHBoxLayout();
    top->setSpacing(8);
    QLabel* title = text(thread.title, 13, thread.semibold ? QFont::DemiBold : QFont::Medium, Theme::ink(), button);
    // Lets a long title be cut short. With its natural minimum width it would push the tag and the
    // time out of the fixed column.
    title->setMinimumWidth(1);
    top->addWidget(title, 1);
    if (thread.internalAccount) {
        top->addWidget(internalTag(button));
    }
    top->addSpacing(4);
    if (!thread.time.empty()) {
        top->addWidget(text(thread.time, 12, QFont::Normal, view_.colours.dimGrey, button));
    }
    lines->addLayout(top);
    QLabel* preview = text(thread.preview, 12, QFont::Normal, view_.colours.hintGrey, button);
    preview->setWordWrap(true);
    preview->setMaximumHeight(QFontMetrics(preview->font()).lineSpacing() * 2);
    lines->addWidget(preview);
    row->addLayout(lines, 1);
    auto* click = new QPushButton(button);
    click->setFlat(true);
    click->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"));
    click->setAccessibleName(QString::fromStdString(thread.title));
    click->setCheckable(true);
    click->setChecked(thread.selected);
    click->lower();
    connect(click, &QPushButton::clicked, this, [this, id] {
        // Looks the thread up by id in the current inbox, so the model gets its newest state and
        // not the one drawn. If the thread has left the inbox since, the click does nothing.
        for (const FeedbackModel::Thread& t : model_.inbox()) {
            if (t.id == id) {
                model_.openInboxThread(t);
                return;
            }
        }
    });
    // The row has no final size yet, so the button is stretched over it on a later turn. With
    // click as context the timer is dropped if a rebuild deletes the row first, and button, its
    // parent, is alive whenever click is.
    QTimer::singleShot(0, click, [click, button] { click->setGeometry(button->rect()); });
    return button;
}

QWidget* FeedbackPanel::buildThreadPane() {
    auto* pane = new QWidget(content_);
    pane->setObjectName("threadPane");
    // With no thread open the pane stays empty, and the transcript and the composer remain hidden
    // under the panel, where build put them.
    if (!view_.thread) {
        return pane;
    }
    auto* stack = flush<QVBoxLayout>(pane);
    QWidget* bar = header(Qt::transparent, pane);
    bar->setObjectName("threadHeader");
    QHBoxLayout* row = headerRow(bar, 8);
    QVBoxLayout* names = lines(row);
    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(8);
    titleRow->addWidget(text(view_.thread->title, 13, QFont::DemiBold, Theme::ink(), bar));
    if (view_.thread->internalAccount) {
        titleRow->addWidget(internalTag(bar));
    }
    titleRow->addStretch(1);
    names->addLayout(titleRow);
    if (view_.thread->email) {
        QLabel* email = text(*view_.thread->email, 12, QFont::Normal, view_.colours.hintGrey, bar);
        email->setTextInteractionFlags(Qt::TextSelectableByMouse);
        names->addWidget(email);
    }
    stack->addWidget(bar);
    stack->addWidget(line(view_.colours.hairline, Qt::Horizontal, pane));
    placeTranscript(stack);
    placeComposer(stack, true);
    return pane;
}

void FeedbackPanel::makeTranscript() {
    transcript_ = new TranscriptList(this);
    transcript_->setObjectName("transcript");
    transcript_->hide();
    // Anchored at the bottom: growing content keeps the newest message in view until the
    // person scrolls up.
    transcript_->following = [this] { return atBottom_; };
    // Recomputed whenever the list reports new geometry, and read back through following. A
    // conversation that fits has offset 0 of maximum 0 and so counts as being at the bottom.
    transcript_->onGeometry = [this] { atBottom_ = transcript_->offset() >= transcript_->maximumOffset(); };
}

QWidget* FeedbackPanel::buildIntro() {
    auto* intro = new QLabel(QStringLiteral("What broke, what confused you, what you wish it did. I read it all and "
                                            "answer here, often the same day."));
    intro->setObjectName("intro");
    intro->setFont(Fonts::system(12));
    intro->setWordWrap(true);
    intro->setContentsMargins(0, 0, 0, 8);
    QPalette pal = intro->palette();
    pal.setColor(QPalette::WindowText, view_.colours.hintGrey);
    intro->setPalette(pal);
    return intro;
}

QWidget* FeedbackPanel::buildOffer() {
    auto* offer = new QWidget();
    offer->setObjectName("notifyMe");
    auto* row = new QHBoxLayout(offer);
    row->setContentsMargins(24, 0, 0, 0);
    row->setSpacing(12);
    auto* offerText = new QLabel(QStringLiteral("Get a notification when I answer."), offer);
    offerText->setFont(Fonts::system(12));
    offerText->setWordWrap(true);
    QPalette pal = offerText->palette();
    pal.setColor(QPalette::WindowText, view_.colours.hintGrey);
    offerText->setPalette(pal);
    row->addWidget(offerText, 1);
    auto* notify = new QPushButton(QStringLiteral("Notify me"), offer);
    notify->setObjectName("notifyMeButton");
    bordered(notify, 12);
    connect(notify, &QPushButton::clicked, this, [this] {
        if (parts_.notifications) {
            // The request may still be waiting when this handler returns, and the local task would
            // be destroyed with it. So a pending task moves to tasks_, and finished ones are swept
            // out first to keep that list from growing.
            auto task = parts_.notifications->ask();
            std::erase_if(tasks_, [](const platform::Task<void>& t) { return t.isReady(); });
            if (!task.isReady()) {
                tasks_.push_back(std::move(task));
            }
        }
    });
    row->addWidget(notify);
    return offer;
}

void FeedbackPanel::syncTranscript() {
    transcript_->setMetrics({.padding = view_.transcriptPadding, .spacing = 12, .maximumRowWidth = view_.transcriptMaxWidth});
    // A row is made anew only when what it draws changed; the greys follow the contrast.
    const std::string shades = view_.colours.dimGrey.name(QColor::HexArgb).toStdString() +
                               view_.colours.hintGrey.name(QColor::HexArgb).toStdString();
    // Makes an item for a row with constant wording and height. The shades are its whole redraw
    // key, since nothing else in it varies; make runs when the list wants the widget.
    const auto fixed = [&](const char* id, QWidget* (FeedbackPanel::*make)(), int height) {
        return TranscriptList::Item{id, [height](int) { return height; },
                                    [this, make](QWidget* parent) {
                                        QWidget* w = (this->*make)();
                                        w->setParent(parent);
                                        return w;
                                    },
                                    [shades] { return shades; }};
    };
    std::vector<TranscriptList::Item> items;
    items.reserve(view_.rows.size() + 2);
    if (view_.intro) {
        items.push_back(fixed("intro", &FeedbackPanel::buildIntro, 40));
    }
    for (const FeedbackMessageRowView& row : view_.rows) {
        std::string drawing = shades;
        // The key has to cover what buildMessageRow reads from the row, or a changed message would
        // keep its old widget. The separator keeps neighbours apart: without it, text "ab" with
        // name "c" would equal text "a" with name "bc".
        for (const std::string* part : {&row.text, &row.toggleName, &row.context, &row.help}) {
            drawing += '\x1f';
            drawing += *part;
        }
        drawing += fmt::format("\x1f{}:{}:{}:{}:{}", int(row.from), row.leadingPadding, row.trailingPadding,
                               row.detailsToggle, row.showsDetails);
        // A guess until the row is made: about 7 px a character in lines of 17.
        const std::size_t length = row.text.size();
        auto estimate = [length](int width) {
            // At a width of 422 this gives 350 / 7 = 50 to a line, so a length of 120 makes 17 *
            // (1 + 2) + 16 = 67. Widths under 79 would give zero or less, and the floor of 1
            // prevents a division by zero. The length counts UTF-8 bytes, so accented text is
            // guessed too tall.
            const std::size_t perLine = std::size_t(std::max(1, (width - 72) / 7));
            // The limit is applied before the conversion to int, so an enormous message can't
            // overflow it.
            return int(std::min<std::size_t>(17 * (1 + length / perLine), 1 << 20)) + 16;
        };
        // The row is captured by copy because the list may make the widget after a later update
        // has replaced view_.
        items.push_back({row.id, std::move(estimate),
                         [this, row](QWidget* parent) {
                             QWidget* w = buildMessageRow(row);
                             w->setParent(parent);
                             return w;
                         },
                         [drawing = std::move(drawing)] { return drawing; }});
    }
    if (view_.offersNotifications) {
        items.push_back(fixed("notifyMe", &FeedbackPanel::buildOffer, 28));
    }
    // Opens at the newest message and goes to it when a new one arrives; a redraw of the same
    // conversation keeps where the person had scrolled to.
    const std::string last = view_.rows.empty() ? std::string() : view_.rows.back().id;
    // Compares just the last id. Going from "m7" to "m8", or to another thread, jumps to the end,
    // while opening details leaves it the same. The flag is set before setItems, so the list finds
    // it already true when it asks through following.
    if (last != lastMessageId_) {
        atBottom_ = true;
    }
    lastMessageId_ = last;
    transcript_->setItems(std::move(items));
}

void FeedbackPanel::placeTranscript(QVBoxLayout* into) {
    transcript_->setParent(content_);
    // The stretch of 1 gives the transcript the height that the header and the composer leave
    // over.
    into->addWidget(transcript_, 1);
    transcript_->show();
    transcriptPlaced_ = true;
}

QWidget* FeedbackPanel::buildMessageRow(const FeedbackMessageRowView& row) {
    auto* w = new QWidget();
    w->setObjectName("messageRow");
    w->setToolTip(QString::fromStdString(row.help));
    // The view kit's message text: selectable, and a run too long for a line (an address, or a
    // message of one endless word) is broken instead of cut off.
    const auto messageText = [&](QWidget* parent, int lineSpacing) {
        return new TextBlock(dorediz::views::StyledText{QString::fromStdString(row.text), {}, {}}, Fonts::system(13),
                             Theme::ink(), lineSpacing, true, parent);
    };
    // Vuda's messages have a face and plain text on the left and end here. The code after this
    // branch draws the user's side: a bubble on the right with the optional details below.
    if (row.from == Sender::vuda) {
        auto* line = new QHBoxLayout(w);
        line->setContentsMargins(0, 0, row.trailingPadding, 0);
        line->setSpacing(8);
        line->addWidget(new VudaFace(20, w), 0, Qt::AlignTop);
        line->addWidget(messageText(w, 3), 1);
        return w;
    }
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(row.leadingPadding, 0, 0, 0);
    column->setSpacing(4);
    auto* bubble = new Box(Theme::raised(), 12, w);
    bubble->setObjectName("bubble");
    auto* inside = new QVBoxLayout(bubble);
    inside->setContentsMargins(12, 8, 12, 8);
    auto* said = messageText(bubble, 0);
    said->setHugsText(true);
    inside->addWidget(said);
    auto* right = new QHBoxLayout();
    // The stretch takes the free width, so a short message stays a small bubble at the right edge.
    right->addStretch(1);
    right->addWidget(bubble, 0);
    column->addLayout(right);
    if (row.detailsToggle) {
        auto* toggle = new QToolButton(w);
        toggle->setObjectName("detailsToggle");
        toggle->setAutoRaise(true);
        toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        toggle->setText(QStringLiteral("Details"));
        toggle->setFont(Fonts::system(12));
        toggle->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; background: transparent; }")
                                  .arg(view_.colours.dimGrey.name(QColor::HexArgb)));
        toggle->setIcon(Symbols::icon(row.showsDetails ? "chevron.down" : "chevron.right", 12, view_.colours.dimGrey));
        toggle->setAccessibleName(QString::fromStdString(row.toggleName));
        const std::string id = row.id;
        connect(toggle, &QToolButton::clicked, this, [this, id] { toggleDetails(id); });
        column->addWidget(toggle, 0, Qt::AlignRight);
        if (row.showsDetails) {
            auto* block = new Box(Qt::transparent, 8, w);
            block->stroke_ = view_.colours.hairline;
            block->setObjectName("contextBlock");
            auto* inner = new QVBoxLayout(block);
            inner->setContentsMargins(8, 8, 8, 8);
            QLabel* context = text(row.context, 12, QFont::Normal, view_.colours.dimGrey, block);
            // Replaces the system font that text() has set.
            context->setFont(Fonts::monospaced(12));
            context->setTextInteractionFlags(Qt::TextSelectableByMouse);
            context->setWordWrap(true);
            inner->addWidget(context);
            column->addWidget(block);
        }
    }
    return w;
}

// Flips one message between open and closed. The open ids live in the panel and not in the row, so
// they outlast rebuilds, and feedbackPanelView reads them at the next update.
void FeedbackPanel::toggleDetails(const std::string& id) {
    const auto at = std::find(openDetails_.begin(), openDetails_.end(), id);
    if (at == openDetails_.end()) {
        openDetails_.push_back(id);
    } else {
        openDetails_.erase(at);
    }
    // Later: the toggle that asked is among the widgets the update replaces.
    scheduleUpdate();
}

void FeedbackPanel::submit() {
    // Checked before the draft is touched, so text typed during a send stays in the composer.
    if (model_.sending()) {
        return;
    }
    // A copy, because the next step empties the draft. Clearing it before the send starts leaves
    // the composer free for new typing while the answer is awaited.
    const std::string typed = model_.draft();
    if (isBlank(typed)) {
        return;
    }
    model_.draft.set(std::string());
    auto guard = lifetime_.guard();
    // The lambda captures nothing on purpose: parameters are copied into the coroutine's frame,
    // while captures would die with the lambda when submit returns.
    auto send = [](FeedbackPanel* self, platform::Lifetime::Guard guard, std::string text) -> platform::Task<void> {
        // Sends a copy, so the text is still here to put back if the send fails.
        auto sent = self->model_.send(text);
        // The panel may be gone once this resumes. The guard is therefore tested first in the
        // condition below, before self is used.
        const bool ok = co_await std::move(sent);
        // A failed message comes back unless something new was typed meanwhile.
        if (guard && !ok && self->model_.draft().empty()) {
            self->model_.draft.set(std::move(text));
        }
    };
    auto task = send(this, guard, typed);
    // Drops the finished sends, then keeps this one if it is still waiting, since its task has to
    // outlive this call.
    std::erase_if(tasks_, [](const platform::Task<void>& t) { return t.isReady(); });
    if (!task.isReady()) {
        tasks_.push_back(std::move(task));
    }
}

}  // namespace dorediz::support::views
