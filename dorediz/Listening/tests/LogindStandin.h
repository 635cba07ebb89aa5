#pragma once

// logind for tests, on a bus of its own: a connection that owns "org.freedesktop.login1" and
// sends the Manager's signals from there, a stranger's connection that sends the same signals
// under no name, and a connection for the listener under test, which hears both. Its own bus
// keeps its signals from the listeners of other test programs running meanwhile.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QString>

#include <atomic>

#include "platform/system/tests/PrivateBus.h"

namespace dorediz::listening::testing {

class LogindStandin {
  public:
    LogindStandin()
        : address_(QString::fromStdString(bus_.address())),
          logind_(connect("logind")),
          stranger_(connect("stranger")),
          listener_(connect("listener")) {
        owned_ = logind_.registerService("org.freedesktop.login1");
    }
    ~LogindStandin() {
        for (const QDBusConnection& connection : {logind_, stranger_, listener_}) {
            QDBusConnection::disconnectFromBus(connection.name());
        }
    }
    LogindStandin(const LogindStandin&) = delete;
    LogindStandin& operator=(const LogindStandin&) = delete;

    // False when no bus could be started or the name not taken.
    bool owned() const { return owned_ && listener_.isConnected(); }
    // The address of its bus, for a program under test ("DBUS_SYSTEM_BUS_ADDRESS").
    const QString& address() const { return address_; }
    // Where the code under test listens, in place of the system bus.
    QDBusConnection bus() const { return listener_; }

    // "PrepareForSleep" or "PrepareForShutdown" with its flag, from logind or from the stranger.
    bool send(const char* signal, bool starting, bool fromStranger = false) {
        QDBusMessage message =
            QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", signal);
        message << starting;
        QDBusConnection& from = fromStranger ? stranger_ : logind_;
        if (!from.send(message)) {
            return false;
        }
        // A call's answer comes after the signal has left: the bus has it once this returns.
        return from.interface()->isServiceRegistered("org.freedesktop.DBus").value();
    }

  private:
    QDBusConnection connect(const char* role) {
        static std::atomic<int> made{0};
        return QDBusConnection::connectToBus(address_, QString("logind-standin-%1-%2").arg(role).arg(++made));
    }

    platform::testing::PrivateBus bus_;
    QString address_;
    QDBusConnection logind_;
    QDBusConnection stranger_;
    QDBusConnection listener_;
    bool owned_ = false;
};

}  // namespace dorediz::listening::testing
