#include "dorediz/Calls/Views/CalendarOffer.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "dorediz/Settings/SettingsSpinner.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::calls {

using Kind = CalendarConnect::Phase::Kind;
using Place = CalendarConnect::Place;
using views::Theme;
using Shade = views::Theme::Shade;

namespace {

void colour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

// The card's frame: a 1-point outline of white at 14 % (40 % with contrast), no fill.
class OfferCard final : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Theme::shade(Shade::dividerWhite), 1));
        painter.drawPath(views::continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5),
                                                      CalendarOffer::radius));
    }
};

}  // namespace

CalendarOfferState CalendarOfferState::of(const CalendarConnect::Phase& phase, bool haveCalls, bool offered,
                                          bool lost, Place place, bool closable) {
    CalendarOfferState state;
    if (phase.kind == Kind::loading && !haveCalls) {
        state.shows = Shows::reading;
        return state;
    }
    if (!offered || phase.kind == Kind::connected) {
        return state;
    }
    state.shows = Shows::card;
    if (phase.kind == Kind::connecting) {
        state.title = QString::fromUtf8("Continue in your browser");
    } else if (lost) {
        state.title = QString::fromUtf8("Your calendar isn\u2019t connected any more");
    } else {
        state.title = QString::fromUtf8("See your calls here");
    }
    state.detail = phase.kind == Kind::failed
                       ? QString::fromStdString(phase.message)
                       : QString::fromUtf8("dorediz only reads your calls. It can\u2019t change anything.");
    state.connectLabel = phase.kind == Kind::connecting ? QString::fromUtf8("Open again")
                         : phase.kind == Kind::failed   ? QString::fromUtf8("Try again")
                                                        : QString::fromUtf8("Connect Google Calendar");
    state.connectUnderDetail = place == Place::step;
    state.closable = closable;
    return state;
}

CalendarOffer::CalendarOffer(CalendarConnect& calendar, Place place, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), calendar_(calendar), place_(place), onClose_(std::move(onClose)) {
    const bool contrast = views::Accessibility::shared().increaseContrast();
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    // Reading: spinner, line, space; no frame.
    reading_ = new QWidget;
    auto* readingRow = new QHBoxLayout(reading_);
    readingRow->setContentsMargins(margin, margin, margin, margin);
    readingRow->setSpacing(12);
    auto* spinnerBox = new QWidget;
    spinnerBox->setFixedWidth(24);
    auto* spinnerLayout = new QHBoxLayout(spinnerBox);
    spinnerLayout->setContentsMargins(0, 0, 0, 0);
    spinnerLayout->addWidget(new settings::SettingsSpinner(Theme::shade(Shade::softGrey, contrast)), 0,
                             Qt::AlignCenter);
    readingRow->addWidget(spinnerBox);
    auto* readingLine = new QLabel(QString::fromUtf8(readingText));
    readingLine->setFont(views::Fonts::system(13));
    colour(readingLine, Theme::shade(Shade::softGrey, contrast));
    readingRow->addWidget(readingLine);
    readingRow->addStretch(1);
    stack->addWidget(reading_);

    // The card.
    card_ = new OfferCard;
    auto* row = new QHBoxLayout(card_);
    row->setContentsMargins(margin, margin, margin, margin);
    row->setSpacing(16);
    auto* symbol = new QLabel;
    symbol->setFixedWidth(24);
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setPixmap(views::Symbols::pixmap("calendar.badge.plus", 20, Theme::brand(), devicePixelRatioF()));
    row->addWidget(symbol, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    title_ = new QLabel;
    title_->setFont(views::Fonts::system(15, QFont::DemiBold));
    title_->setTextFormat(Qt::PlainText);
    colour(title_, Theme::ink());
    column->addWidget(title_);
    detail_ = new QLabel;
    detail_->setFont(views::Fonts::system(13));
    detail_->setTextFormat(Qt::PlainText);
    detail_->setWordWrap(true);
    colour(detail_, Theme::shade(Shade::mutedGrey, contrast));
    column->addWidget(detail_);
    connect_ = new QPushButton;
    connect_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(connect_, &QPushButton::clicked, this, [this] { calendar_.connect(place_); });
    if (place_ == Place::step) {
        column->addSpacing(8 - column->spacing());
        column->addWidget(connect_, 0, Qt::AlignLeft);
    }
    row->addLayout(column, 1);
    if (place_ != Place::step) {
        row->addWidget(connect_, 0, Qt::AlignVCenter);
    }
    if (onClose_) {
        close_ = new QToolButton;
        close_->setAutoRaise(true);
        close_->setFixedSize(24, 24);
        close_->setIconSize(QSize(12, 12));
        close_->setIcon(views::Symbols::icon("xmark", 12, Theme::shade(Shade::mutedGrey, contrast)));
        close_->setToolTip(QString::fromUtf8(closeHelp));
        close_->setAccessibleName(QStringLiteral("Close"));
        close_->setCursor(Qt::PointingHandCursor);
        connect(close_, &QToolButton::clicked, this, [this] {
            if (onClose_) {
                onClose_();
            }
        });
        row->addWidget(close_, 0, Qt::AlignTop);
    }
    stack->addWidget(card_);

    // Each change of the connection comes from the main thread; the whole state is worked out
    // again, since it reads all four together.
    const auto changed = [this](const auto&) { refresh(); };
    subscriptions_.push_back(calendar_.phase.subscribe(changed));
    subscriptions_.push_back(calendar_.calls.subscribe(changed));
    subscriptions_.push_back(calendar_.offered.subscribe(changed));
    subscriptions_.push_back(calendar_.lost.subscribe(changed));
}

void CalendarOffer::refresh() {
    state_ = CalendarOfferState::of(calendar_.phase(), !calendar_.calls().empty(), calendar_.offered(),
                                    calendar_.lost(), place_, static_cast<bool>(onClose_));
    const bool reading = state_.shows == CalendarOfferState::Shows::reading;
    const bool card = state_.shows == CalendarOfferState::Shows::card;
    if (reading && card_->isVisible()) {
        // The card's button that was pressed goes: left with the focus, Qt would hand it on to
        // the next control, and the page's scroll area would scroll there. The offer keeps the
        // focus, and its height while it reads, so nothing on the page moves.
        if (QWidget* focus = QApplication::focusWidget(); focus && card_->isAncestorOf(focus)) {
            setFocus(Qt::OtherFocusReason);
        }
        reading_->setMinimumHeight(card_->height());
    } else if (!reading) {
        reading_->setMinimumHeight(0);
    }
    reading_->setVisible(reading);
    card_->setVisible(card);
    title_->setText(state_.title);
    detail_->setText(state_.detail);
    connect_->setText(state_.connectLabel);
    updateGeometry();
}

}  // namespace dorediz::calls
