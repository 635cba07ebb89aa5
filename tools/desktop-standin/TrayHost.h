#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QSocketNotifier>
#include <QStringList>

// The desktop's tray on the session bus: the StatusNotifierWatcher that items register with,
// and a host that reads them. Lines on standard input ask it: "read" prints the last item's
// icon and menu as one JSON line, "click ID" sends the menu item ID a click.
class TrayHost final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

  public:
    explicit TrayHost(QDBusConnection bus);
    // Takes the watcher's and the host's names; false when another owns them.
    bool start();

    QStringList registeredItems() const;
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

  public Q_SLOTS:
    Q_SCRIPTABLE void RegisterStatusNotifierItem(const QString& service);
    Q_SCRIPTABLE void RegisterStatusNotifierHost(const QString& service);

  Q_SIGNALS:
    Q_SCRIPTABLE void StatusNotifierItemRegistered(const QString& item);
    Q_SCRIPTABLE void StatusNotifierItemUnregistered(const QString& item);
    Q_SCRIPTABLE void StatusNotifierHostRegistered();

  private:
    struct Item {
        QString service;
        QString path;
    };
    void command();
    void read();
    void click(int id);

    QDBusConnection bus_;
    QSocketNotifier input_;
    QByteArray pending_;
    std::vector<Item> items_;
};
