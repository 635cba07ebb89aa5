#pragma once

#include <QDBusConnection>
#include <QObject>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dorediz/Model/Observable.h"
#include "dorediz/Model/Services.h"
#include "platform/runtime/Lifetime.h"
#include "platform/runtime/Task.h"
#include "platform/system/Defaults.h"

namespace dorediz::support {

// The desktop notification of Vuda's answers, over org.freedesktop.Notifications on the
// session bus. The desktop asks nobody for permission, so the person's own answer to the
// panel's offer is kept under "feedback.notificationsAllowed"; a desktop without a notification
// server reads as refused. Main thread only.
class VudaNotifications final : public QObject, public model::ReplyNotifications {
    Q_OBJECT

  public:
    enum class Permission { unknown, notAsked, allowed, refused };

    struct Environment {
        platform::Defaults* defaults = nullptr;  // required
        std::optional<QDBusConnection> bus;      // default the session bus
        std::string desktopEntry = "com.revudizer.dorediz";
    };

    static constexpr const char* allowedKey = "feedback.notificationsAllowed";
    static constexpr const char* notifiedKey = "feedback.notifiedReplyAt";
    static constexpr const char* title = "Vuda answered";
    static constexpr std::size_t bodyCharacters = 140;
    // How long a bus call may take before the server counts as absent.
    static constexpr int callTimeoutMs = 5000;

    // The text when shorter than bodyCharacters characters, else its first ones and "…".
    static std::string body(std::string_view text);

    explicit VudaNotifications(Environment environment);
    ~VudaNotifications() override;

    model::Observable<Permission> permission{Permission::unknown};

    platform::Task<void> refresh() override;
    platform::Task<void> ask();
    void notify(const std::string& text, const std::string& at) override;
    void removeDelivered(const std::string& identifier) override;

    // The ids of this app's notifications the server still shows.
    const std::vector<uint>& shown() const { return shown_; }

  private Q_SLOTS:
    void actionInvoked(uint id, const QString& action);
    void notificationClosed(uint id, uint reason);

  private:
    platform::Task<bool> serverAnswers();
    platform::Task<void> post(std::string text);
    void keep(platform::Task<void> task);
    void reportEvent(const ::dorediz::Telemetry::Event& event) const;

    platform::Defaults& defaults_;
    QDBusConnection bus_;
    std::string desktopEntry_;
    uint lastId_ = 0;
    std::vector<uint> shown_;
    std::vector<platform::Task<void>> tasks_;
    platform::Lifetime lifetime_;
};

}  // namespace dorediz::support
