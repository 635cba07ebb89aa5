/*
 * Shows a listening session as a dot, a word and a switch. stateFor() turns the session's status
 * into a State, and refresh() pushes that to the child widgets whenever either feed or the
 * accessibility settings change. A user's flip goes the other way, from the toggle through flip()
 * to the model, and the new status then comes back through the feed.
 */
#include "dorediz/Views/Common/ListenSwitch.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

#include "dorediz/Model/AppModel.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Common/SwitchToggle.h"
#include "dorediz/Views/ControlSize.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::views {

namespace {

using Health = core::LiveCaptureHealth::Status;
using Kind = ListenSwitch::Status::Kind;


}  // namespace

ListenSwitch::State ListenSwitch::stateFor(const Status& status) {
    switch (status.kind) {
        case Kind::listening:
            // Health counts only while listening. A value outside these three would leave by the
            // break and end at "Not listening".
            switch (status.health) {
                case Health::healthy:
                    return {true, AgentDot::Mode::listening, "Listening"};
                case Health::reconnecting:
                    return {true, AgentDot::Mode::thinking, QString::fromUtf8("Reconnecting…")};
                case Health::degraded:
                    // Degraded listening still counts as on, though its dot looks idle.
                    return {true, AgentDot::Mode::idle, "Mic only"};
            }
            break;
        case Kind::starting:
            // Starting already counts as on, so a flip to off during the start toggles listening
            // while a flip to on is ignored.
            return {true, AgentDot::Mode::thinking, QString::fromUtf8("Starting…")};
        case Kind::failed:
            return {false, AgentDot::Mode::idle, "Listening failed"};
        case Kind::idle:
            break;
    }
    return {false, AgentDot::Mode::idle, "Not listening"};
}

ListenSwitch::ListenSwitch(model::AppModel& model, model::ListeningSession& listening, QWidget* parent)
    : QWidget(parent), model_(model), listening_(listening) {
    setControlSize(this, ControlSize::small);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    dot_ = new AgentDot(AgentDot::Mode::idle, this);
    label_ = new QLabel("Listen", this);
    label_->setFont(Fonts::system(12));
    toggle_ = new SwitchToggle(this);
    toggle_->setAccessibleName("Listen");
    toggle_->onFlip = [this](bool requested) { flip(requested); };
    // The dot widget is 20 px wide around an 8 px dot, 6 spare on each side, so the spacing after
    // it comes to 8 - 6 = 2.
    row->addWidget(dot_, 0, Qt::AlignVCenter);
    // The dot widget leaves room for its ring: its visible edge sits 8 from the word.
    row->addSpacing(8 - (dot_->sizeHint().width() - AgentDot::diameter) / 2);
    row->addWidget(label_, 0, Qt::AlignVCenter);
    row->addSpacing(8);
    row->addWidget(toggle_, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Subscribing comes after the children are built because refresh() writes to the dot, the
    // toggle and the label.
    statusFeed_ = listening_.status.subscribe([this](const Status&) { refresh(); });
    reconnectingFeed_ = listening_.transcriptionReconnecting.subscribe([this](const bool&) { refresh(); });
    connect(&Accessibility::shared(), &Accessibility::changed, this, [this] { refresh(); });
}

void ListenSwitch::flip(bool requested) {
    // The comparison uses the session's status at this moment, not the value the toggle is
    // displaying.
    if (requested != state().on) {
        model_.toggleListening(model::ListenFrom::listenSwitch);
    }
}

QString ListenSwitch::help() const {
    return QString::fromStdString(listening_.widgetHelp());
}

void ListenSwitch::refresh() {
    const State s = state();
    dot_->setMode(s.dot);
    toggle_->setValue(s.on);
    toggle_->setAccessibleValue(s.accessibilityValue);
    QPalette palette = label_->palette();
    // The colour is fetched again on each refresh because accessibility changes arrive here too.
    palette.setColor(QPalette::WindowText, Theme::shade(Theme::Shade::softGrey));
    label_->setPalette(palette);
    setToolTip(help());
    toggle_->setToolTip(toolTip());
    update();
}

bool ListenSwitch::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        // The base class shows the stored tip when it handles this event, so the text has to be
        // updated first.
        setToolTip(help());
    }
    return QWidget::event(event);
}

void ListenSwitch::paintEvent(QPaintEvent* event) {
    // The tip follows the session at each redraw, also between its announcements.
    const QString tip = help();
    // Writing only a changed tip spares both widgets a tooltip-change event at every repaint.
    if (tip != toolTip()) {
        setToolTip(tip);
        toggle_->setToolTip(tip);
    }
    QWidget::paintEvent(event);
}

}  // namespace dorediz::views
