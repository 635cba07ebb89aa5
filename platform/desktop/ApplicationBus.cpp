/*
 * Puts one object on the session bus and turns the D-Bus calls it receives into calls of plain C++
 * handlers. claim() registers the object and then the name, and hands back an instance only if
 * both succeed; the destructor gives both up again. Each slot first asks fromOwnUser() who is
 * calling, then applies its size limits, and only then runs a handler. Handlers run synchronously
 * inside the slot, and an empty one is skipped.
 */
#include "platform/desktop/ApplicationBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusReply>

#include <unistd.h>

#include "platform/system/Log.h"

namespace dorediz::platform {

namespace {

// Built on the first call, so it doesn't depend on the initialisation order of other static
// objects.
Log& logger() {
    static Log log("com.revudizer.dorediz", "instance");
    return log;
}

}  // namespace

// Dots become path separators and hyphens underscores, since D-Bus allows hyphens in bus names but
// not in object paths: "org.example.my-app" gives "/org/example/my_app".
QString ApplicationBus::objectPath(const QString& name) {
    QString path = '/' + name;
    path.replace('.', '/');
    path.replace('-', '_');
    return path;
}

ApplicationBus::ApplicationBus(QString name, Handlers handlers)
    : name_(std::move(name)), handlers_(std::move(handlers)) {}

// The session connection is shared by the whole process and outlives this object, so the name has
// to be given back explicitly.
ApplicationBus::~ApplicationBus() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        bus.unregisterObject(objectPath(name_));
        bus.unregisterService(name_);
    }
}

std::unique_ptr<ApplicationBus> ApplicationBus::claim(const QString& name, Handlers handlers,
                                                      QString* error) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (error) {
            *error = "no session bus: " + bus.lastError().message();
        }
        return nullptr;
    }
    std::unique_ptr<ApplicationBus> claimed(new ApplicationBus(name, std::move(handlers)));
    // The object comes before the name: as soon as the name is owned, a launcher may call, and it
    // must find the object there.
    if (!bus.registerObject(objectPath(name), claimed.get(), QDBusConnection::ExportAllSlots)) {
        if (error) {
            *error = "the application object cannot be registered";
        }
        return nullptr;
    }
    if (!bus.registerService(name)) {
        bus.unregisterObject(objectPath(name));
        if (error) {
            *error = "the bus name " + name + " is taken: " + bus.lastError().message();
        }
        // The destructor runs on return and works from name_; cleared, it can't unregister a name
        // this object didn't get.
        claimed->name_.clear();
        return nullptr;
    }
    return claimed;
}

bool ApplicationBus::fromOwnUser() {
    if (!calledFromDBus()) {
        return true;  // a direct call from this process
    }
    // Asks the bus daemon for the sender's user id, so the answer doesn't depend on anything the
    // caller claims in its message.
    const QDBusReply<uint> uid = connection().interface()->serviceUid(message().service());
    if (uid.isValid() && uid.value() == ::getuid()) {
        return true;
    }
    // Launchers such as gio send the call without waiting for the answer and may be gone
    // before we ask who they were. The session bus admits only its own user's connections,
    // so a sender that has already left was one of ours.
    if (!uid.isValid() && uid.error().name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
        return true;
    }
    logger().error("Refused an application call from another user");
    sendErrorReply(QDBusError::AccessDenied, "not the session's user");
    return false;
}

void ApplicationBus::Activate(const QVariantMap&) {
    if (fromOwnUser() && handlers_.activate) {
        handlers_.activate();
    }
}

void ApplicationBus::Open(const QStringList& uris, const QVariantMap&) {
    if (!fromOwnUser()) {
        return;
    }
    int taken = 0;
    for (const QString& uri : uris) {
        if (taken == maxURLs) {
            logger().error("Dropped {} addresses beyond the first {}", uris.size() - taken, maxURLs);
            break;
        }
        const QByteArray bytes = uri.toUtf8();
        // Measured after conversion to UTF-8, because the limit is in bytes. An oversized address
        // is skipped without using up one of the maxURLs places.
        if (bytes.size() > maxURLBytes) {
            logger().error("Dropped a {}-byte address", bytes.size());
            continue;
        }
        ++taken;
        if (handlers_.open) {
            handlers_.open(bytes.toStdString());
        }
    }
}

void ApplicationBus::ActivateAction(const QString& actionName, const QVariantList&, const QVariantMap&) {
    if (!fromOwnUser()) {
        return;
    }
    const QByteArray bytes = actionName.toUtf8();
    // A 64-byte name still reaches the action handler; one of 65 bytes just activates the
    // application.
    if (handlers_.action && bytes.size() <= maxActionBytes) {
        handlers_.action(bytes.toStdString());
    } else if (handlers_.activate) {
        handlers_.activate();
    }
}

}  // namespace dorediz::platform
