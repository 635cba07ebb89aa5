/*
 * Plays both sides of a desktop tray on one bus connection: it records the items that register
 * over D-Bus and inspects or clicks the newest one on request from standard input. Registrations
 * fill a shared list, and a watcher on each item's bus name takes its entries out when the name
 * goes away. Input is gathered into lines, and each complete line leads to a query of the last
 * item, whose D-Bus answers are turned into JSON. Results and events go out as flushed single
 * lines on standard output. start() must succeed before items can find the watcher, and the event
 * loop must run for either input to arrive.
 */
#include "TrayHost.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <unistd.h>

#include <cstdio>
#include <utility>

namespace {

// maxLine bounds the unfinished input kept between reads, maxDepth the menu levels shown, and
// maxIconSide the width and height of an icon that is accepted.
constexpr qsizetype maxLine = 4096;
constexpr int maxDepth = 8;
constexpr int maxIconSide = 1024;

// Flushes each line so that a process reading through a pipe gets it immediately.
void say(const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Takes off one D-Bus variant wrapper first, since the JSON conversion works on the value inside
// and does not know the wrapper type.
QJsonValue plain(const QVariant& value) {
    QVariant v = value;
    if (v.userType() == qMetaTypeId<QDBusVariant>()) {
        v = v.value<QDBusVariant>().variant();
    }
    return QJsonValue::fromVariant(v);
}

// One menu node (ia{sv}av) and its children.
QJsonObject node(const QDBusArgument& argument, int depth) {
    QJsonObject out;
    int id = 0;
    QVariantMap properties;
    // The argument is a cursor over the message, so the fields must be read in the order of the
    // signature, and each begin needs its matching end.
    argument.beginStructure();
    argument >> id;
    argument >> properties;
    QJsonArray children;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        // A child is taken off the stream before this test, so one that is too deep is left out of
        // the result while the loop still advances. The root has depth 0, and children down to
        // depth 8 are kept.
        if (depth < maxDepth && child.variant().userType() == qMetaTypeId<QDBusArgument>()) {
            children.append(node(child.variant().value<QDBusArgument>(), depth + 1));
        }
    }
    argument.endArray();
    argument.endStructure();
    out["id"] = id;
    QJsonObject props;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        props[it.key()] = plain(it.value());
    }
    out["properties"] = props;
    out["children"] = children;
    return out;
}

// The largest picture of an a(iiay), its ARGB bytes in base64.
QJsonObject largestIcon(const QVariant& value) {
    QJsonObject out;
    if (value.userType() != qMetaTypeId<QDBusArgument>()) {
        return out;
    }
    const QDBusArgument argument = value.value<QDBusArgument>();
    // Starting below zero lets the first fitting picture win. The strict comparison later keeps
    // the earlier of two pictures with equal area.
    int best = -1;
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray bytes;
        argument.beginStructure();
        argument >> width >> height >> bytes;
        argument.endStructure();
        // Four bytes a pixel must match exactly: a 22 by 22 picture needs 1936 bytes. The side
        // limits are tested first, and they also keep the int product below at 1048576 or less.
        const bool fits = width > 0 && height > 0 && width <= maxIconSide && height <= maxIconSide &&
                          bytes.size() == qsizetype(width) * height * 4;
        if (fits && width * height > best) {
            best = width * height;
            out["width"] = width;
            out["height"] = height;
            out["argb"] = QString::fromLatin1(bytes.toBase64());
        }
    }
    argument.endArray();
    return out;
}

}  // namespace

TrayHost::TrayHost(QDBusConnection bus) : bus_(std::move(bus)), input_(STDIN_FILENO, QSocketNotifier::Read) {
    QObject::connect(&input_, &QSocketNotifier::activated, this, [this] { command(); });
}

bool TrayHost::start() {
    // The process id makes the host's name differ between processes. The object is exported before
    // the names are taken, and the chain stops at the first step that fails.
    const QString host = QStringLiteral("org.kde.StatusNotifierHost-%1").arg(::getpid());
    return bus_.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                   QDBusConnection::ExportAllProperties) &&
           bus_.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")) && bus_.registerService(host);
}

QStringList TrayHost::registeredItems() const {
    QStringList out;
    for (const Item& item : items_) {
        // Service and path are joined without a separator because the path brings its own slash,
        // as in ":1.7/StatusNotifierItem".
        out << item.service + item.path;
    }
    return out;
}

void TrayHost::RegisterStatusNotifierItem(const QString& service) {
    // An item names its bus name, or only its object path on the caller's connection.
    Item item;
    // "/a/b" sent from connection ":1.7" is stored as service ":1.7" and path "/a/b", while
    // "org.example.App" is stored with the default path. message() is valid only during a call
    // that came over D-Bus, so this slot depends on being invoked that way.
    if (service.startsWith('/')) {
        item = {message().service(), service};
    } else {
        item = {service, QStringLiteral("/StatusNotifierItem")};
    }
    auto* watcher = new QDBusServiceWatcher(item.service, bus_, QDBusServiceWatcher::WatchForUnregistration, this);
    QObject::connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this, watcher](const QString& gone) {
        // Goes by service alone, so all paths registered under the vanished name leave together.
        // The watcher is freed with deleteLater() because its own signal is still being delivered.
        std::erase_if(items_, [&](const Item& i) { return i.service == gone; });
        say("unregistered " + gone.toUtf8());
        Q_EMIT StatusNotifierItemUnregistered(gone);
        watcher->deleteLater();
    });
    items_.push_back(item);
    say("registered " + item.service.toUtf8() + " " + item.path.toUtf8());
    Q_EMIT StatusNotifierItemRegistered(item.service + item.path);
}

void TrayHost::RegisterStatusNotifierHost(const QString&) {
    Q_EMIT StatusNotifierHostRegistered();
}

void TrayHost::command() {
    char buffer[1024];
    // One read for each activation, so it takes what is there and does not wait for a full buffer.
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) {
        // At end of input the descriptor stays readable, and an enabled notifier would fire again
        // and again.
        input_.setEnabled(false);
        return;
    }
    pending_.append(buffer, got);
    qsizetype end = 0;
    // A read can bring part of a line or several lines. "read\ncli" runs read() and keeps "cli"
    // until the rest, such as "ck 5\n", arrives.
    while ((end = pending_.indexOf('\n')) >= 0) {
        const QByteArray line = pending_.left(end).trimmed();
        pending_.remove(0, end + 1);
        if (line == "read") {
            read();
        } else if (line.startsWith("click ")) {
            click(line.mid(6).toInt());
        } else {
            say("unknown " + line.left(64));
        }
    }
    // After the loop no newline is left, so this measures only an unfinished line.
    if (pending_.size() > maxLine) {
        pending_.clear();  // a line that long is no command
    }
}

void TrayHost::read() {
    QJsonObject out;
    if (items_.empty()) {
        out["error"] = QStringLiteral("no item");
        say(QJsonDocument(out).toJson(QJsonDocument::Compact));
        return;
    }
    // A copy, so the entry used below does not depend on the list staying unchanged.
    const Item item = items_.back();
    out["item"] = item.service;
    QDBusMessage get = QDBusMessage::createMethodCall(item.service, item.path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("GetAll"));
    get << QStringLiteral("org.kde.StatusNotifierItem");
    // Waits up to five seconds for the item, and further input lines are not handled meanwhile. A
    // failure goes into the JSON as "error", so the request still gets its one line.
    const QDBusMessage properties = bus_.call(get, QDBus::Block, 5000);
    QString menuPath;
    if (properties.type() == QDBusMessage::ReplyMessage && !properties.arguments().isEmpty()) {
        // The property map arrives as an undecoded D-Bus argument, which qdbus_cast turns into a
        // map. Properties the item lacks come out as empty values.
        const QVariantMap map = qdbus_cast<QVariantMap>(properties.arguments().first());
        out["status"] = map.value("Status").toString();
        out["id"] = map.value("Id").toString();
        out["icon"] = largestIcon(map.value("IconPixmap"));
        menuPath = map.value("Menu").value<QDBusObjectPath>().path();
    } else {
        out["error"] = properties.errorMessage();
    }
    if (!menuPath.isEmpty()) {
        // As a panel does before it shows the menu.
        bus_.call(QDBusMessage::createMethodCall(item.service, menuPath, QStringLiteral("com.canonical.dbusmenu"),
                                                 QStringLiteral("AboutToShow"))
                      << 0,
                  QDBus::Block, 5000);
        QDBusMessage layout = QDBusMessage::createMethodCall(item.service, menuPath, QStringLiteral("com.canonical.dbusmenu"),
                                                             QStringLiteral("GetLayout"));
        // Asks from the root entry 0, with -1 for all levels below it and an empty list for all
        // properties.
        layout << 0 << -1 << QStringList();
        const QDBusMessage reply = bus_.call(layout, QDBus::Block, 5000);
        // A good reply holds the layout's revision and then the root node, so the tree is argument
        // 1.
        if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 2 &&
            reply.arguments().at(1).userType() == qMetaTypeId<QDBusArgument>()) {
            out["menu"] = node(reply.arguments().at(1).value<QDBusArgument>(), 0);
        } else {
            out["error"] = reply.errorMessage();
        }
    }
    out["menuPath"] = menuPath;
    say(QJsonDocument(out).toJson(QJsonDocument::Compact));
}

void TrayHost::click(int id) {
    if (items_.empty()) {
        say("unknown item");
        return;
    }
    const Item item = items_.back();
    QDBusMessage get = QDBusMessage::createMethodCall(item.service, item.path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    // The menu path is asked for anew at each click, so a click does not need an earlier "read".
    get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Menu");
    const QDBusMessage menu = bus_.call(get, QDBus::Block, 5000);
    if (menu.type() != QDBusMessage::ReplyMessage || menu.arguments().isEmpty()) {
        say("unknown menu");
        return;
    }
    // Properties.Get wraps its result in a variant, which has to come off before the object path
    // can be read.
    const QString path = menu.arguments().first().value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
    QDBusMessage event = QDBusMessage::createMethodCall(item.service, path, QStringLiteral("com.canonical.dbusmenu"),
                                                        QStringLiteral("Event"));
    event << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0))
          << static_cast<uint>(QDateTime::currentSecsSinceEpoch());
    // Panels do not wait for a click's answer.
    bus_.send(event);
    // Tells that the event was sent, not that the application acted on it.
    say("clicked " + QByteArray::number(id));
}
