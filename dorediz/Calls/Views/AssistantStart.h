#pragma once

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DoredizAgent/Calls/UpcomingCall.h"
#include "dorediz/Connect/ConnectionsModel.h"
#include "dorediz/Model/Observable.h"
#include "platform/runtime/Lifetime.h"
#include "platform/runtime/Task.h"

class QAbstractButton;
class QLabel;
class QPushButton;

namespace dorediz::account {
class UrlOpener;
}
namespace dorediz::model {
class AppModel;
class Onboarding;
}  // namespace dorediz::model
namespace dorediz::views {
class BrandButton;
}

namespace dorediz::calls {

class NextCallModel;

// What the three steps show, worked out from the listing, the chosen call and the copy flag;
// a plain value.
struct AssistantStartState {
    std::optional<std::string> connected;  // the first connection's client once listed
    QString connectTitle;
    bool connectButtons = true;
    QString ask;
    QString copyTitle;
    bool waiting = false;
    bool operator==(const AssistantStartState&) const = default;

    static std::optional<std::string> connectedClient(const model::ConnectionsModel::State& state);
    static AssistantStartState of(const model::ConnectionsModel::State& state,
                                  const std::optional<agent::UpcomingCall>& call, bool copied);
};

// One numbered step: the 24-point badge (brand with a check once done, else raised with the
// number) beside the title over its content.
class AssistantStep final : public QWidget {
  public:
    static constexpr int badge = 24;
    AssistantStep(int number, QWidget* content = nullptr, QWidget* parent = nullptr);
    void setDone(bool done);
    void setTitle(const QString& title);
    bool done() const { return done_; }
    QLabel* titleLabel() const { return title_; }
    QWidget* badgeWidget() const { return badge_; }
    // What the badge reads: "✓" once done, else the number.
    QString badgeText() const;

  private:
    int number_;
    bool done_ = false;
    QWidget* badge_ = nullptr;
    QLabel* title_ = nullptr;
};

// How an outside assistant hands its work over: connect once, paste the ask, wait. Lists the
// account's connections each time it is shown and each time the app becomes active, until one
// is found (which ticks the getting-started step "assistant"). Main thread only.
class AssistantStart final : public QWidget {
    Q_OBJECT
  public:
    struct Environment {
        model::ConnectionsModel::Environment connections;
        account::UrlOpener* opener = nullptr;  // default: xdg-open
        model::Onboarding* onboarding = nullptr;  // default: the app model's
    };

    AssistantStart(model::AppModel& model, NextCallModel& next, QWidget* parent = nullptr);
    AssistantStart(model::AppModel& model, NextCallModel& next, Environment environment, QWidget* parent = nullptr);
    ~AssistantStart() override;

    // Lists the connections unless one is known; ticks "assistant" when one is found.
    platform::Task<void> load();
    void openChatGPT();
    void copy();

    const AssistantStartState& state() const { return state_; }
    bool copied() const { return copied_; }
    model::ConnectionsModel* connections() const { return connections_.get(); }
    AssistantStep* step(int number) const { return steps_.at(static_cast<std::size_t>(number - 1)); }
    QPushButton* claudeButton() const { return claude_; }
    QPushButton* chatGPTButton() const { return chatGPT_; }
    QLabel* askLabel() const { return ask_; }
    views::BrandButton* copyButton() const { return copy_; }
    QWidget* waitingRow() const { return waiting_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void refresh();
    void open(const QUrl& url);
    void keep(platform::Task<void> task);

    model::AppModel& model_;
    NextCallModel& next_;
    Environment environment_;
    std::unique_ptr<account::UrlOpener> ownOpener_;
    account::UrlOpener* opener_ = nullptr;
    std::unique_ptr<model::ConnectionsModel> connections_;
    bool copied_ = false;
    AssistantStartState state_;
    std::vector<AssistantStep*> steps_;
    QWidget* buttons_ = nullptr;
    QPushButton* claude_ = nullptr;
    QPushButton* chatGPT_ = nullptr;
    QLabel* ask_ = nullptr;
    views::BrandButton* copy_ = nullptr;
    QWidget* waiting_ = nullptr;
    // Raised when the view goes off screen: a load of an earlier showing stops there.
    int showing_ = 0;
    std::vector<model::Subscription> subscriptions_;
    std::vector<platform::Task<void>> tasks_;
    platform::Lifetime lifetime_;
};

}  // namespace dorediz::calls
