#pragma once

#include <QString>
#include <QWidget>

#include "dorediz/Model/Services.h"
#include "dorediz/Views/Common/AgentDot.h"

class QLabel;

namespace dorediz::model {
class AppModel;
}

namespace dorediz::views {

class SwitchToggle;

// The widget footer's switch that starts and stops listening to the call, labelled with the
// agent dot and "Listen". It shows the listening run's status and keeps no value of its own:
// a flip that asks for the other value toggles listening, one that asks for the shown value
// (a late second event) does nothing.
class ListenSwitch final : public QWidget {
  public:
    using Status = model::ListeningSession::Status;
    struct State {
        bool on = false;
        AgentDot::Mode dot = AgentDot::Mode::idle;
        QString accessibilityValue;
        bool operator==(const State&) const = default;
    };
    static State stateFor(const Status& status);

    ListenSwitch(model::AppModel& model, model::ListeningSession& listening, QWidget* parent = nullptr);

    State state() const { return stateFor(listening_.status()); }
    // A flip by the user asking for `requested`.
    void flip(bool requested);
    // The help tip now.
    QString help() const;

    AgentDot* dot() const { return dot_; }
    SwitchToggle* toggle() const { return toggle_; }
    QLabel* label() const { return label_; }

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void refresh();

    model::AppModel& model_;
    model::ListeningSession& listening_;
    AgentDot* dot_;
    QLabel* label_;
    SwitchToggle* toggle_;
    model::Subscription statusFeed_;
    model::Subscription reconnectingFeed_;
};

}  // namespace dorediz::views
