/*
 * A small form that asks for a call's name and start time and reports them through two callbacks.
 * The Add button and Return in the name field both lead to add(), while the Cancel button and
 * Escape lead to cancel(); either callback may be empty. The form doesn't close itself, so that is
 * up to its owner. The start is kept from lying in the past, both when the form is built and again
 * when it is submitted.
 */
#include "dorediz/Calls/Views/AddCallForm.h"

#include <QBoxLayout>
#include <QDateTimeEdit>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

#include <chrono>

#include "dorediz/Calls/Views/QtWallTime.h"
#include "dorediz/Views/BrandButton.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::calls {

using views::Theme;

AddCallForm::AddCallForm(bool compact, const QString& title, Date start, const platform::Clock& clock,
                         std::function<void(const QString&, Date)> onAdd, std::function<void()> onCancel,
                         QWidget* parent)
    : QWidget(parent), clock_(clock), onAdd_(std::move(onAdd)), onCancel_(std::move(onCancel)) {
    // Compact stacks the name above the controls; otherwise they share one row and the name takes
    // the spare width.
    auto* outer = new QBoxLayout(compact ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, this);
    outer->setContentsMargins(margin, margin, margin, margin);
    outer->setSpacing(compact ? 16 : 12);

    name_ = new QLineEdit(title);
    name_->setPlaceholderText(QStringLiteral("Call with Northwind"));
    name_->setAccessibleName(QString::fromUtf8("The call\u2019s name"));
    name_->setFont(views::Fonts::system(15));
    name_->setFrame(false);
    QPalette palette = name_->palette();
    palette.setColor(QPalette::Text, Theme::ink());
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::PlaceholderText, Theme::shade(Theme::Shade::mutedGrey));
    name_->setPalette(palette);
    connect(name_, &QLineEdit::returnPressed, this, &AddCallForm::add);
    outer->addWidget(name_, compact ? 0 : 1);

    auto* controls = new QHBoxLayout;
    controls->setSpacing(8);
    when_ = new QDateTimeEdit;
    when_->setAccessibleName(QStringLiteral("When"));
    when_->setCalendarPopup(true);
    // Date, hour and minute in the user's own short forms; seconds are no part of a call's start.
    const QLocale locale;
    QString time = locale.timeFormat(QLocale::ShortFormat);
    // Drops seconds from locales whose short time has them: "HH:mm:ss" becomes "HH:mm".
    time.remove(QStringLiteral(":ss"));
    when_->setDisplayFormat(locale.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ') + time);
    const QDateTime now = toQt(clock_.now());
    when_->setMinimumDateTime(now);
    // A proposed start that has already passed is raised to the present, in line with the minimum
    // set above.
    when_->setDateTime(std::max(toQt(start), now));
    when_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    controls->addWidget(when_);
    if (compact) {
        controls->addStretch(1);
    }
    cancel_ = new QPushButton(QStringLiteral("Cancel"));
    connect(cancel_, &QPushButton::clicked, this, &AddCallForm::cancel);
    controls->addWidget(cancel_);
    add_ = new views::BrandButton(QStringLiteral("Add"));
    connect(add_, &QAbstractButton::clicked, this, &AddCallForm::add);
    controls->addWidget(add_);
    outer->addLayout(controls);
}

QString AddCallForm::title() const {
    return name_->text();
}

AddCallForm::Date AddCallForm::start() const {
    return fromQt(when_->dateTime());
}

bool AddCallForm::focused() const {
    return name_->hasFocus();
}

void AddCallForm::add() {
    // "Now or later" holds when the form is used, not only when it was made.
    const QDateTime now = toQt(clock_.now());
    // A form opened at 10:00 for 10:00 and submitted at 10:05 reports 10:05. The change is made in
    // the field itself, so start() and the display agree.
    if (when_->dateTime() < now) {
        when_->setMinimumDateTime(now);
        when_->setDateTime(now);
    }
    if (onAdd_) {
        // The name goes out as typed, even when empty.
        onAdd_(title(), start());
    }
}

void AddCallForm::cancel() {
    if (onCancel_) {
        onCancel_();
    }
}

void AddCallForm::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half pixel inset puts the one pixel outline on pixel centres, so it stays sharp and
    // isn't cut off at the widget's edge.
    const QPainterPath shape = views::continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius);
    painter.fillPath(shape, Theme::bar());
    QColor outline = Theme::brand();
    outline.setAlphaF(0.5f);
    painter.setPen(QPen(outline, 1));
    painter.drawPath(shape);
}

void AddCallForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Done on each show, so typing can begin at once, also when a hidden form is shown again.
    name_->setFocus(Qt::OtherFocusReason);
}

void AddCallForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        cancel();
        // Accepted so that Escape doesn't travel on to the parent widget and act there too.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace dorediz::calls
