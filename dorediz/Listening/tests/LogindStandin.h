#pragma once

// logind for tests: a connection of the private session bus that owns "org.freedesktop.login1"
// and sends the Manager's signals from there, and a stranger's connection that sends the same
// signals under no name. Listeners given the session bus in place of the system bus hear both.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace dorediz::listening::testing {

class LogindStandin {
  public:
    LogindStandin()
        : logind_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "logind")),
          stranger_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "stranger")) {
        owned_ = logind_.registerService("org.freedesktop.login1");
    }
    ~LogindStandin() {
        logind_.unregisterService("org.freedesktop.login1");
        QDBusConnection::disconnectFromBus("logind");
        QDBusConnection::disconnectFromBus("stranger");
    }
    LogindStandin(const LogindStandin&) = delete;
    LogindStandin& operator=(const LogindStandin&) = delete;

    bool owned() const { return owned_; }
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
    QDBusConnection logind_;
    QDBusConnection stranger_;
    bool owned_ = false;
};

}  // namespace dorediz::listening::testing
