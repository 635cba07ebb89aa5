#pragma once

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dorediz/Account/DoredizBackend.h"
#include "dorediz/Account/UrlOpener.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Connect/ConnectionsModel.h"
#include "dorediz/Model/Observable.h"
#include "platform/runtime/CancelToken.h"
#include "platform/runtime/Lifetime.h"
#include "platform/runtime/Task.h"

class QNetworkAccessManager;
class QPushButton;
class QScrollArea;

namespace dorediz::settings {
class SettingsSection;
}

namespace dorediz::connect {

// The main window's "connect" page: how to add the maker's MCP server to each outside
// assistant, its address to copy, and, while signed in, the assistants connected to the
// account with a disconnect button each. The page owns its connections model, made afresh
// with each page. Main thread only.
//
// It loads the list when it is shown (and again when another user signs in while it shows),
// each time the application becomes active, from "Try Again", and the model itself after a
// disconnect; only ever while signed in. A load outlives the page.
class ConnectView final : public QWidget {
    Q_OBJECT
  public:
    static constexpr int titleBarHeight = 44;
    static constexpr int padding = 24;
    // How long "Copied" shows after each click.
    static constexpr std::chrono::milliseconds copiedFor{1600};

    struct Environment {
        const account::DoredizBackend* backend = nullptr;  // default DoredizBackend::shared()
        account::UrlOpener* opener = nullptr;              // default: xdg-open
        QNetworkAccessManager* network = nullptr;          // the model's; default HTTP::session()
        // The shell's title-bar treatment for the page's bar (a drag area behind it).
        std::function<void(QWidget& bar)> titleBar;
        // The model the page owns; default a fresh one (each page starts `loading`).
        std::unique_ptr<model::ConnectionsModel> connections;
        // ICU locale and time zone of the dates ("en_US", "America/New_York"); default the user's.
        std::string locale;
        std::string timeZone;
    };

    explicit ConnectView(model::AppModel& model, QWidget* parent = nullptr);
    ConnectView(model::AppModel& model, Environment environment, QWidget* parent = nullptr);
    ~ConnectView() override;

    model::ConnectionsModel& connections() { return *connections_; }
    bool copied() const { return copied_; }

    // "Connected " and the date in the medium date style without time ("Mar 5, 2026").
    static std::string sinceText(platform::Clock::WallTime since, const std::string& locale = {},
                                 const std::string& timeZone = {});
    // A client's name as one line of text: control and line-separator characters as spaces.
    static QString oneLine(const std::string& text);

    // --- What the tests reach.
    QWidget* titleBar() const { return bar_; }
    QPushButton* copyButton() const { return copyButton_; }
    settings::SettingsSection* assistantsSection() const { return assistants_; }
    settings::SettingsSection* connectedSection() const { return connected_; }
    QPushButton* disconnectButton(const std::string& id) const;
    QPushButton* tryAgainButton() const { return tryAgain_; }
    // The buttons of the five assistant rows, in order.
    const std::vector<QPushButton*>& assistantButtons() const { return assistantButtons_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    // The bearer token of the model's requests: the account's ID token, refreshed when it
    // expires within 60 s; throws when nobody is signed in.
    model::ConnectionsModel::TokenProvider token() const;
    void load();
    void open(const std::string& word);
    void openURL(const QUrl& url);
    void copy();
    platform::Task<void> turnBackAfterCopy();
    void accountChanged(const model::AccountState& account);
    void stateChanged(const model::ConnectionsModel::State& state);
    void showState();
    void showRevoking();
    void keep(platform::Task<void> task);

    model::AppModel& model_;
    Environment environment_;
    const account::DoredizBackend* backend_;
    std::unique_ptr<account::UrlOpener> ownOpener_;
    account::UrlOpener* opener_;
    std::unique_ptr<model::ConnectionsModel> connections_;
    bool copied_ = false;

    QWidget* bar_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QPushButton* copyButton_ = nullptr;
    settings::SettingsSection* assistants_ = nullptr;
    settings::SettingsSection* connected_ = nullptr;
    QWidget* connectedBody_ = nullptr;
    QPushButton* tryAgain_ = nullptr;
    std::map<std::string, QPushButton*> disconnectButtons_;
    std::vector<QPushButton*> assistantButtons_;

    std::optional<model::ConnectionsModel::State> lastState_;
    std::optional<std::optional<std::string>> loadedFor_;  // the uid key of the last show's load
    std::vector<platform::Task<void>> tasks_;
    std::vector<model::Subscription> subscriptions_;
    platform::CancelSource copyTimers_;
    // Last: ends before the state the page's tasks touch goes away.
    platform::Lifetime lifetime_;
};

}  // namespace dorediz::connect
