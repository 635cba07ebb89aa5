/*
 * Turns a due call into the words of one reminder row and lays the row out as a wide open button,
 * a Join button if the call has a link, and a close button. The state is worked out first, without
 * widgets, and the row's constructor builds from it. Clicks go out through the actions given by
 * the owner, so the row itself decides nothing about the call. Later updates come in through
 * refresh and reach only the detail line and the tooltip.
 */
#include "dorediz/Calls/Views/CallReminderRow.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>

#include <algorithm>

#include "DoredizAgent/Calls/CallList.h"
#include "dorediz/Calls/CallReminder.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/BrandButton.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::calls {

using views::Theme;
using Shade = views::Theme::Shade;

namespace {

QFont titleFont() {
    return views::Fonts::system(15, QFont::DemiBold);
}
QFont detailFont() {
    return views::Fonts::system(13);
}

}  // namespace

CallReminderRowState CallReminderRowState::of(const UpcomingCall& call, const std::optional<std::string>& ready,
                                              UpcomingCall::Date now) {
    CallReminderRowState state;
    state.key = agent::CallReminders::key(call);
    state.title = QString::fromStdString(call.title);
    // The comparison is strict, so a call starting at 10:00 reads "In a minute" at 9:59:59 and
    // "Now" from 10:00:00 on. The first wording is used however far ahead the start is. With a
    // ready name of "Notes" the line becomes "In a minute · Notes is ready".
    state.detail = call.start > now ? QStringLiteral("In a minute") : QStringLiteral("Now");
    if (ready) {
        state.detail += QStringLiteral(" · ") + QString::fromStdString(*ready) + QStringLiteral(" is ready");
    }
    state.openHelp = ready ? QStringLiteral("Look at it in dorediz") : QStringLiteral("Open dorediz");
    // Decides whether the row gets a Join button at all; it depends on the call alone, not on the
    // time or the ready name.
    state.join = CallReminder::joinLink(call).has_value();
    state.closeName = QStringLiteral("Close the reminder for ") + state.title;
    return state;
}

CallReminderOpenButton::CallReminderOpenButton(QString title, QString detail, QWidget* parent)
    : QAbstractButton(parent), title_(std::move(title)), detail_(std::move(detail)) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Reads the members because the parameters have already been moved from.
    setAccessibleName(title_);
    setAccessibleDescription(detail_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    views::repaintOnAccessibilityChange(this);
}

void CallReminderOpenButton::setDetail(QString detail) {
    // The card calls this every minute, mostly with the same words; equal text stops here, before
    // a repaint and a new accessible description.
    if (detail == detail_) {
        return;
    }
    detail_ = std::move(detail);
    setAccessibleDescription(detail_);
    update();
}

// Leaves 40 points for text, as longer text is elided when painted, but never less height than
// both lines or the capsule need.
QSize CallReminderOpenButton::minimumSizeHint() const {
    const int text = QFontMetrics(titleFont()).height() + lineSpacing + QFontMetrics(detailFont()).height();
    return {capsuleWidth + spacing + 40, std::max(capsuleHeight, text)};
}

QSize CallReminderOpenButton::sizeHint() const {
    const QSize least = minimumSizeHint();
    const int text = std::max(QFontMetrics(titleFont()).horizontalAdvance(title_),
                              QFontMetrics(detailFont()).horizontalAdvance(detail_));
    return {capsuleWidth + spacing + text, least.height()};
}

void CallReminderOpenButton::paintEvent(QPaintEvent*) {
    const bool contrast = views::Accessibility::shared().increaseContrast();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal middle = height() / 2.0;
    p.fillPath(views::continuousRoundedRect(QRectF(0, middle - capsuleHeight / 2.0, capsuleWidth, capsuleHeight),
                                            capsuleWidth / 2.0),
               Theme::brand());

    const QFontMetrics titleMetrics(titleFont());
    const QFontMetrics detailMetrics(detailFont());
    const int left = capsuleWidth + spacing;
    // A button narrower than the capsule and its gap would give a negative width, so it stops at
    // 0.
    const int textWidth = std::max(0, width() - left);
    // Centres the two lines as one block. With a height of 40, lines of 18 and 16 and a spacing of
    // 2, the block is 36 high, so the title starts at 2 and the detail at 22.
    const int top = int(middle - (titleMetrics.height() + lineSpacing + detailMetrics.height()) / 2.0);
    p.setFont(titleFont());
    p.setPen(Theme::ink());
    p.drawText(QRect(left, top, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               titleMetrics.elidedText(title_, Qt::ElideRight, textWidth));
    p.setFont(detailFont());
    p.setPen(Theme::shade(Shade::softGrey, contrast));
    p.drawText(QRect(left, top + titleMetrics.height() + lineSpacing, textWidth, detailMetrics.height()),
               Qt::AlignLeft | Qt::AlignVCenter, detailMetrics.elidedText(detail_, Qt::ElideRight, textWidth));
}

CallReminderRow::CallReminderRow(const CallReminderRowState& state, Actions actions, QWidget* parent)
    : QWidget(parent), state_(state), actions_(std::move(actions)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(padding, padding, padding, padding);
    row->setSpacing(spacing);

    open_ = new CallReminderOpenButton(state_.title, state_.detail);
    open_->setToolTip(state_.openHelp);
    connect(open_, &QAbstractButton::clicked, this, [this] {
        // An action may be left empty; its button then does nothing.
        if (actions_.open) {
            actions_.open();
        }
    });
    // The stretch of 1 gives this button all the spare width, which keeps Join and close at the
    // right edge.
    row->addWidget(open_, 1, Qt::AlignVCenter);

    if (state_.join) {
        join_ = new views::BrandButton(QStringLiteral("Join"));
        join_->setToolTip(QStringLiteral("Opens the call"));
        connect(join_, &QAbstractButton::clicked, this, [this] {
            if (actions_.join) {
                actions_.join();
            }
        });
        row->addWidget(join_, 0, Qt::AlignVCenter);
    }

    close_ = new QPushButton;
    close_->setFlat(true);
    close_->setFixedSize(closeSide, closeSide);
    close_->setIconSize(QSize(closeSymbol, closeSymbol));
    close_->setAccessibleName(state_.closeName);
    close_->setCursor(Qt::PointingHandCursor);
    close_->setStyleSheet("QPushButton{background:transparent;border:none}");
    tintClose();
    connect(close_, &QPushButton::clicked, this, [this] {
        if (actions_.close) {
            actions_.close();
        }
    });
    row->addWidget(close_, 0, Qt::AlignVCenter);
    // With `this` as the context, the connection ends with the row, though the shared
    // accessibility object lives on.
    connect(&views::Accessibility::shared(), &views::Accessibility::changed, this, [this] { tintClose(); });
}

// The colour is fixed in the icon when it is made, so a change of contrast needs a new icon and
// not just a repaint.
void CallReminderRow::tintClose() {
    const bool contrast = views::Accessibility::shared().increaseContrast();
    close_->setIcon(views::Symbols::icon("xmark", closeSymbol, Theme::shade(Shade::mutedGrey, contrast)));
}

// Expects a state for the same call. Only the detail and the tooltip depend on the time or the
// ready name; title, close name and Join come from the call, so a different call needs a new row.
void CallReminderRow::refresh(const CallReminderRowState& state) {
    state_.detail = state.detail;
    state_.openHelp = state.openHelp;
    open_->setDetail(state.detail);
    open_->setToolTip(state.openHelp);
}

}  // namespace dorediz::calls
