/*
 * Turns the calendar connection's two observed values, offered and phase, into a small plain
 * state, and rebuilds the section from it only when that state differs. Clicks go straight to the
 * connection, and their effect comes back through the same subscriptions. The widget hides itself
 * when there is nothing to offer, and asks for a refresh when it is shown again.
 */
#include "dorediz/Settings/CalendarSettings.h"

#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "dorediz/Settings/SettingsButton.h"
#include "dorediz/Settings/SettingsRow.h"
#include "dorediz/Settings/SettingsSection.h"

namespace dorediz::settings {

using Phase = model::CalendarConnection::Phase;

CalendarSettingsState CalendarSettingsState::make(bool offered, const Phase& phase) {
    CalendarSettingsState state;
    state.connected = phase.kind == Phase::Kind::connected;
    // A connected calendar stays on screen even when it is no longer offered, so it can still be
    // disconnected.
    state.shown = offered || state.connected;
    state.status = state.connected ? "Connected" : "Not connected";
    state.button = state.connected ? "Disconnect" : "Connect";
    state.buttonEnabled = state.connected || phase.kind != Phase::Kind::loading;
    return state;
}

CalendarSettings::CalendarSettings(model::CalendarConnection& calendar, QWidget* parent)
    : QWidget(parent), calendar_(calendar) {
    setObjectName("calendarSettings");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    subscriptions_.push_back(calendar_.offered.subscribe([this](const bool&) { follow(); }));
    subscriptions_.push_back(calendar_.phase.subscribe([this](const Phase&) { follow(); }));
    // Until this is set follow() returns at once, so a notification during the subscriptions above
    // builds nothing.
    ready_ = true;
    state_ = CalendarSettingsState::make(calendar_.offered(), calendar_.phase());
    rebuild();
}

void CalendarSettings::follow() {
    if (!ready_) {
        return;
    }
    CalendarSettingsState next = CalendarSettingsState::make(calendar_.offered(), calendar_.phase());
    if (next == state_) {
        return;
    }
    // Stored before rebuild(), whose setVisible(true) can run showEvent() at once, and that reads
    // state_.shown.
    state_ = std::move(next);
    rebuild();
}

void CalendarSettings::rebuild() {
    if (section_) {
        section_->hide();
        // A click on the old button may have led here, so it is deleted later, not under its own
        // signal.
        section_->deleteLater();
        section_ = nullptr;
        button_ = nullptr;
    }
    if (!state_.shown) {
        // Hidden, so coming back on screen later counts as being shown again.
        setVisible(false);
        hiddenByState_ = true;
        return;
    }
    section_ = new SettingsSection("Google Calendar");
    button_ = settingsButton(state_.button);
    button_->setEnabled(state_.buttonEnabled);
    const bool connected = state_.connected;
    connect(button_, &QPushButton::clicked, this, [this, connected] {
        if (connected) {
            calendar_.disconnect();
        } else {
            calendar_.connect(model::CalendarConnection::Place::settings);
        }
    });
    section_->add(new SettingsRow(state_.status, QString(detailText), button_));
    layout()->addWidget(section_);
    // Only a hide made by this method is undone.
    if (hiddenByState_) {
        // Back on screen with its parent, or at once when the parent is already there.
        hiddenByState_ = false;
        setVisible(true);
    }
}

void CalendarSettings::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, such as a restored window, and ask for
    // no refresh.
    if (!event->spontaneous() && state_.shown) {
        calendar_.refresh(false);
    }
}

}  // namespace dorediz::settings
