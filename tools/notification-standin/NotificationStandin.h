#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <vector>

namespace dorediz::tools {

// A notification server for tests: owns "org.freedesktop.Notifications" on a connection of its
// own, records every Notify and CloseNotification, keeps which notifications are shown, and
// sends ActionInvoked or NotificationClosed when told to. Main thread; answers from the event
// loop, so its clients must call it asynchronously.
class NotificationStandin : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

  public:
    struct Posted {
        uint id = 0;
        QString appName;
        uint replacesId = 0;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
    };

    NotificationStandin();
    ~NotificationStandin() override;
    NotificationStandin(const NotificationStandin&) = delete;
    NotificationStandin& operator=(const NotificationStandin&) = delete;

    bool owned() const { return owned_; }
    const std::vector<Posted>& posted() const { return posted_; }
    const std::vector<uint>& closeRequests() const { return closeRequests_; }
    const std::vector<uint>& shown() const { return shown_; }

    // As a person's click on the notification's action would.
    void click(uint id, const QString& action = QStringLiteral("default"));
    // As the person dismissing it (reason 2).
    void dismiss(uint id);
    // What GetCapabilities answers; by default "actions", "body", "body-markup" and "sound".
    void setCapabilities(QStringList capabilities) { capabilities_ = std::move(capabilities); }

  public Q_SLOTS:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);
    void CloseNotification(uint id);
    QStringList GetCapabilities();
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);

  Q_SIGNALS:
    void ActionInvoked(uint id, const QString& actionKey);
    void NotificationClosed(uint id, uint reason);

  private:
    void closed(uint id, uint reason);

    QDBusConnection bus_;
    bool owned_ = false;
    uint nextId_ = 1;
    std::vector<Posted> posted_;
    std::vector<uint> closeRequests_;
    std::vector<uint> shown_;
    QStringList capabilities_{QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup"),
                              QStringLiteral("sound")};
};

}  // namespace dorediz::tools
