/*
 * Asks for a day, a start time and, with reminders on, a meeting link, then hands the answer to
 * the owner's callbacks. Until a day is chosen the picker, the link field and the save button stay
 * hidden. Choosing a day stores a suggested start and runs apply(), which brings the widgets in
 * line with day_, start_ and the link text; link edits and accessibility changes run it again.
 * start_ is the value that gets saved: picker edits reach it through dateTimeChanged, while code
 * that moves the picker with its signals blocked has to copy the result itself. Painting the form
 * moves the earliest allowed time forward.
 */
#include "dorediz/Calls/Views/WhenForm.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

#include "DoredizAgent/Calls/UpcomingCall.h"
#include "dorediz/Calls/Views/CallViewText.h"
#include "dorediz/Calls/Views/QtWallTime.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/BrandButton.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::calls {

using views::Theme;

namespace {

std::string trimmed(const QString& text) {
    return text.trimmed().toStdString();
}

// A day of the form: a capsule, brand with well text when chosen, else the bar with ink
// text under a white outline; the chosen one is selected to accessibility.
class DayCapsule final : public QAbstractButton {
    Q_OBJECT
  public:
    // The label doubles as the accessible name, so a screen reader speaks the same words the
    // capsule shows.
    explicit DayCapsule(const QString& text) {
        setText(text);
        setFont(views::Fonts::system(13, QFont::Medium));
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(text);
        views::repaintOnAccessibilityChange(this);
    }
    bool chosen() const { return chosen_; }
    void setChosen(bool chosen) {
        chosen_ = chosen;
        update();
    }
    // Leaves 12 pixels on either side of the text and 8 above and below it. The minimum is the
    // same size, so a layout does not squeeze the label.
    QSize sizeHint() const override {
        return {fontMetrics().horizontalAdvance(text()) + 24, fontMetrics().height() + 16};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half a pixel in on every side puts the middle of the one-pixel outline on pixel centres,
        // so the stroke stays inside the widget instead of being half cut off. A capsule 32 high
        // gets a box 31 high and a radius of 15.5, which makes its ends round.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const QPainterPath capsule = views::continuousRoundedRect(box, box.height() / 2);
        painter.fillPath(capsule, chosen_ ? Theme::brand() : Theme::bar());
        if (!chosen_) {
            const bool strong = views::Accessibility::shared().increaseContrast();
            painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, strong ? 0.40f : 0.14f), 1));
            painter.drawPath(capsule);
        }
        painter.setPen(chosen_ ? Theme::well() : Theme::ink());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

  private:
    bool chosen_ = false;
};

// Adds to Qt's plain widget interface what a button drawn by hand lacks: the selected state and a
// press action. The state is read from the capsule at each query, so there is no second copy to
// keep in step.
class DayCapsuleAccessible final : public QAccessibleWidget {
  public:
    explicit DayCapsuleAccessible(DayCapsule* capsule) : QAccessibleWidget(capsule, QAccessible::Button) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = static_cast<DayCapsule*>(widget())->chosen();
        return s;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction()) {
            // click() emits clicked as the mouse does, so a press from assistive technology also
            // ends in WhenForm::choose.
            static_cast<DayCapsule*>(widget())->click();
        }
    }
};

// Qt asks its installed factories about objects of many classes. Answering null for anything but a
// capsule lets Qt go on to its other factories; the class name check is also what makes the cast
// valid.
QAccessibleInterface* dayCapsules(const QString& key, QObject* object) {
    if (key == QLatin1String(DayCapsule::staticMetaObject.className()) && object) {
        return new DayCapsuleAccessible(static_cast<DayCapsule*>(object));
    }
    return nullptr;
}

}  // namespace

std::optional<WhenForm::Day> WhenForm::day(int raw) {
    // The range is checked before the cast, which would otherwise yield a Day that matches no
    // enumerator: 2 gives later, while -1 and 3 give none.
    if (raw < 0 || raw > 2) {
        return std::nullopt;
    }
    return static_cast<Day>(raw);
}

QString WhenForm::text(Day day) {
    switch (day) {
        case Day::today: return QStringLiteral("Today");
        case Day::tomorrow: return QStringLiteral("Tomorrow");
        case Day::later: return QStringLiteral("Another day");
    }
    return {};
}

// Blank text passes because the link is optional: "   " trims to nothing and can be saved, while
// "see you there" is refused unless linkIn finds a link in it.
bool WhenForm::canSave(const QString& link) {
    const std::string text = trimmed(link);
    return text.empty() || agent::UpcomingCall::linkIn(text).has_value();
}

std::optional<std::string> WhenForm::savedLink(const QString& link) {
    return agent::UpcomingCall::linkIn(trimmed(link));
}

// The clock is kept by reference and must outlive the form. Either callback may be empty, in which
// case its button does nothing. Widgets are created without a parent and get one when their layout
// joins the form, which then deletes them.
WhenForm::WhenForm(bool reminds, const platform::Clock& clock, OnSave onSave, std::function<void()> onLater,
                   std::unique_ptr<icu::Calendar> calendar, QWidget* parent)
    : QWidget(parent), reminds_(reminds), clock_(clock), onSave_(std::move(onSave)), onLater_(std::move(onLater)),
      calendar_(calendar ? std::move(calendar) : agent::UpcomingCall::currentCalendar()) {
    // A function-local static runs its initializer once per process, so opening more forms does
    // not install the factory again.
    static const bool installed = (QAccessible::installFactory(dayCapsules), true);
    (void)installed;
    setObjectName("whenForm");
    // Gives start_ a value before any day is chosen. day_ stays empty, so save() still refuses.
    start_ = agent::UpcomingCall::suggestedStart(0, clock_.now(), *calendar_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* heading = new QVBoxLayout;
    heading->setSpacing(4);
    heading->addWidget(callLabel(QStringLiteral("When is it?"), 15, QFont::DemiBold, Theme::ink()));
    subtitle_ = callLabel(reminds_ ? QStringLiteral("dorediz reminds you a minute before.")
                                   : QStringLiteral("Home lists it with this ready."),
                          13, QFont::Normal, Theme::shade(Theme::Shade::softGrey));
    heading->addWidget(subtitle_);
    column->addLayout(heading);

    auto* dayRow = new QHBoxLayout;
    dayRow->setSpacing(8);
    for (Day d : days) {
        auto* capsule = new DayCapsule(text(d));
        connect(capsule, &QAbstractButton::clicked, this, [this, d] { choose(d); });
        // The enumerator's value is the index, so days, dayButtons_ and the values 0 to 2 have to
        // stay in step.
        dayButtons_[static_cast<int>(d)] = capsule;
        dayRow->addWidget(capsule);
    }
    dayRow->addStretch(1);
    column->addLayout(dayRow);

    picker_ = new QDateTimeEdit;
    picker_->setAccessibleName(QStringLiteral("Time"));
    picker_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(picker_, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime& at) { start_ = fromQt(at); });
    column->addWidget(picker_, 0, Qt::AlignLeft);

    linkColumn_ = new QWidget;
    auto* links = new QVBoxLayout(linkColumn_);
    links->setContentsMargins(0, 0, 0, 0);
    links->setSpacing(4);
    linkField_ = new QLineEdit;
    linkField_->setPlaceholderText(QStringLiteral("Meeting link, to join from the reminder"));
    linkField_->setAccessibleName(QStringLiteral("Meeting link, optional"));
    linkField_->setFont(views::Fonts::system(13));
    connect(linkField_, &QLineEdit::returnPressed, this, &WhenForm::save);
    connect(linkField_, &QLineEdit::textChanged, this, [this] { apply(); });
    links->addWidget(linkField_);
    hint_ = callLabel(QStringLiteral("Paste a Zoom, Meet, Teams or Webex link, or leave it empty."), 12,
                      QFont::Normal, Theme::shade(Theme::Shade::softGrey), true);
    links->addWidget(hint_);
    column->addWidget(linkColumn_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    save_ = new views::BrandButton(reminds_ ? QStringLiteral("Remind me") : QStringLiteral("Save"));
    connect(save_, &QAbstractButton::clicked, this, &WhenForm::save);
    buttons->addWidget(save_, 0, Qt::AlignVCenter);
    later_ = new QPushButton(QStringLiteral("Not sure yet"));
    later_->setToolTip(QStringLiteral("It stays on Home"));
    connect(later_, &QPushButton::clicked, this, [this] {
        if (onLater_) {
            onLater_();
        }
    });
    buttons->addWidget(later_, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    column->addLayout(buttons);

    connect(&views::Accessibility::shared(), &views::Accessibility::changed, this, [this] { apply(); });
    // Comes last because apply() uses the picker, the labels, the link field and the save button
    // made above.
    apply();
}

WhenForm::~WhenForm() = default;

QString WhenForm::link() const {
    return linkField_->text();
}

// Also runs when the chosen day is pressed again, which replaces a time edited by hand with the
// suggestion.
void WhenForm::choose(Day d) {
    day_ = d;
    start_ = agent::UpcomingCall::suggestedStart(static_cast<int>(d), clock_.now(), *calendar_);
    apply();
}

// Reads the value back from the picker, which may have held it to its range, so start_ matches
// what is displayed. The explicit copy also covers a picker that already had this value and so
// emits no change.
void WhenForm::setStart(Date start) {
    picker_->setDateTime(toQt(start));
    start_ = fromQt(picker_->dateTime());
}

void WhenForm::save() {
    // Checked here as well as through the button's state, because Return in the link field and
    // direct callers do not go through the button.
    if (!day_ || !canSave()) {
        return;
    }
    if (onSave_) {
        onSave_(start_, savedLink(link()));
    }
}

void WhenForm::apply() {
    const bool chosen = day_.has_value();
    for (Day d : days) {
        // The cast holds because the constructor puts nothing but DayCapsules into dayButtons_.
        static_cast<DayCapsule*>(dayButtons_[static_cast<int>(d)])->setChosen(day_ == d);
    }
    setTextColour(subtitle_, Theme::shade(Theme::Shade::softGrey));
    setTextColour(hint_, Theme::shade(Theme::Shade::softGrey));
    picker_->setVisible(chosen);
    if (chosen) {
        const QLocale locale;
        QString time = locale.timeFormat(QLocale::ShortFormat);
        // Drops seconds from locales whose short format has them: "HH:mm:ss" becomes "HH:mm".
        time.remove(QStringLiteral(":ss"));
        picker_->setDisplayFormat(day_ == Day::later ? locale.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ') + time
                                                     : time);
        // Changing the range can move the picker's old value. Going from tomorrow to today would
        // push it to the end of today, and dateTimeChanged would write that over the start_ about
        // to be shown.
        const QSignalBlocker quiet(picker_);
        limitPicker();
        picker_->setDateTime(toQt(start_));
    }
    linkColumn_->setVisible(chosen && reminds_);
    // This is the exact opposite of canSave(), so the hint explains a disabled save button and
    // stays away while the field is blank.
    hint_->setVisible(!linkField_->text().trimmed().isEmpty() && !savedLink(linkField_->text()));
    save_->setVisible(chosen);
    save_->setEnabled(canSave());
}

void WhenForm::limitPicker() {
    // Nothing earlier than now. A picker showing only the time keeps to the chosen day.
    const QDateTime now = toQt(clock_.now());
    if (day_ == Day::later) {
        picker_->setDateTimeRange(now, now.addYears(10));
        return;
    }
    const QDate date = toQt(start_).date();
    const QDateTime last(date, QTime(23, 59, 59, 999));
    // Holds now between midnight and the end of the chosen day. At 15:30, today starts at 15:30
    // and tomorrow at 00:00. If midnight passes while today is chosen, now lies beyond last and
    // the range shrinks to last alone instead of turning upside down.
    picker_->setDateTimeRange(std::min(std::max(now, QDateTime(date, QTime(0, 0))), last), last);
}

void WhenForm::paintEvent(QPaintEvent* event) {
    // The earliest time follows the moment the form was last drawn.
    if (day_ && picker_->minimumDateTime() < toQt(clock_.now())) {
        const QSignalBlocker quiet(picker_);
        const QDateTime before = picker_->dateTime();
        limitPicker();
        // The signal is blocked, so a value pushed along by the new minimum is copied by hand.
        // With 15:35 picked and a repaint at 15:40, both the picker and start_ move to 15:40.
        if (picker_->dateTime() != before) {
            start_ = fromQt(picker_->dateTime());
        }
    }
    QWidget::paintEvent(event);
}

}  // namespace dorediz::calls

#include "WhenForm.moc"
