/*
 * Answers desktop notification calls on the session bus and keeps a record of them, so a test can
 * check what was posted and play the person's part. Bus calls arrive through the exported slots,
 * while click and dismiss are called on the object itself. Every ending goes through closed(), the
 * one place that takes an id off shown_ and announces it, so an id that is not shown is never
 * announced as closed.
 */
#include "tools/notification-standin/NotificationStandin.h"

#include <QDBusConnectionInterface>

#include <algorithm>

namespace dorediz::tools {

namespace {
constexpr const char* connectionName = "notification-standin";
constexpr const char* serviceName = "org.freedesktop.Notifications";
constexpr const char* objectPath = "/org/freedesktop/Notifications";
}  // namespace

NotificationStandin::NotificationStandin()
    : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QString::fromLatin1(connectionName))) {
    if (!bus_.isConnected()) {
        return;
    }
    // The object goes up before the name, so a client that sees the name finds the object behind
    // it. owned_ stays false if either step fails.
    owned_ = bus_.registerObject(QString::fromLatin1(objectPath), this,
                                 QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
             bus_.registerService(QString::fromLatin1(serviceName));
}

NotificationStandin::~NotificationStandin() {
    bus_.unregisterService(QString::fromLatin1(serviceName));
    bus_.unregisterObject(QString::fromLatin1(objectPath));
    QDBusConnection::disconnectFromBus(QString::fromLatin1(connectionName));
}

uint NotificationStandin::Notify(const QString& appName, uint replacesId, const QString&, const QString& summary,
                                 const QString& body, const QStringList& actions, const QVariantMap& hints,
                                 int expireTimeout) {
    // A replacement keeps the id while that notification is still shown, as servers do.
    const bool replaces = replacesId != 0 && std::find(shown_.begin(), shown_.end(), replacesId) != shown_.end();
    // With nothing shown, a replacesId of 7 gets the fresh id 1, not 7. Counting starts at 1
    // because 0 means "replaces nothing".
    const uint id = replaces ? replacesId : nextId_++;
    posted_.push_back({id, appName, replacesId, summary, body, actions, hints, expireTimeout});
    if (!replaces) {
        shown_.push_back(id);
    }
    return id;
}

void NotificationStandin::CloseNotification(uint id) {
    // Recorded even when the id is not shown; then no signal follows.
    closeRequests_.push_back(id);
    closed(id, 3);
}

QStringList NotificationStandin::GetCapabilities() {
    return capabilities_;
}

QString NotificationStandin::GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
    vendor = QStringLiteral("dorediz tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("notification-standin");
}

void NotificationStandin::click(uint id, const QString& action) {
    // Sent before the close, so the client still knows the id when the action arrives. Unlike the
    // close, it is not checked against shown_.
    Q_EMIT ActionInvoked(id, action);
    closed(id, 2);
}

void NotificationStandin::dismiss(uint id) {
    closed(id, 2);
}

void NotificationStandin::closed(uint id, uint reason) {
    const auto at = std::find(shown_.begin(), shown_.end(), id);
    if (at == shown_.end()) {
        return;
    }
    // Erased before the signal, so a slot that calls back in finds the id already gone.
    shown_.erase(at);
    Q_EMIT NotificationClosed(id, reason);
}

}  // namespace dorediz::tools
