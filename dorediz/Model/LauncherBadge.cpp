#include "dorediz/Model/LauncherBadge.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

#include <functional>

namespace dorediz::model {

void LauncherBadge::setCount(std::optional<std::int64_t> count) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    // Any object path serves; one per app keeps listeners' bookkeeping apart.
    const QString path = QStringLiteral("/com/canonical/unity/launcherentry/%1")
                             .arg(static_cast<qulonglong>(std::hash<std::string>{}(desktopFile_)));
    QDBusMessage signal =
        QDBusMessage::createSignal(path, QString::fromLatin1(interface), QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("count"), static_cast<qlonglong>(count.value_or(0)));
    properties.insert(QStringLiteral("count-visible"), count.has_value() && *count > 0);
    signal << QString::fromStdString(appURI()) << properties;
    bus.send(signal);
}

}  // namespace dorediz::model
