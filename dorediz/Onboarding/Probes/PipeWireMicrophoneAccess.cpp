#include "dorediz/Onboarding/Probes/PipeWireMicrophoneAccess.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QMap>
#include <QStringList>

#include <cerrno>

#include "dorediz/Model/AppModel.h"
#include "platform/audio/PipeWireConnection.h"

namespace dorediz::onboarding {

std::optional<bool> PipeWireMicrophoneAccess::storeDenies() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return std::nullopt;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.impl.portal.PermissionStore"),
        QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"),
        QStringLiteral("org.freedesktop.impl.portal.PermissionStore"), QStringLiteral("Lookup"));
    call << QString::fromLatin1(table) << QString::fromLatin1(entry);
    const QDBusMessage reply = bus.call(call, QDBus::Block, /*timeout=*/1000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    QMap<QString, QStringList> permissions;
    reply.arguments().constFirst().value<QDBusArgument>() >> permissions;
    // The portals file an unsandboxed app under the empty app id.
    std::optional<bool> denies;
    for (const QString& app :
         {QString(), QString::fromUtf8(model::AppModel::bundleID.data(),
                                       static_cast<qsizetype>(model::AppModel::bundleID.size()))}) {
        const auto found = permissions.constFind(app);
        if (found == permissions.constEnd()) {
            continue;
        }
        denies = denies.value_or(false) || found->contains(QStringLiteral("no"));
    }
    return denies;
}

std::optional<std::string> PipeWireMicrophoneAccess::word() const {
    if (storeDenies().value_or(false)) {
        return "denied";
    }
    platform::audio::PipeWireConnection connection("com.revudizer.dorediz.microphone-check");
    if (connection.start() < 0) {
        return std::nullopt;
    }
    const int connected = connection.connect();
    if (connected == -EACCES || connected == -EPERM) {
        return "denied";
    }
    if (connected < 0) {
        return std::nullopt;
    }
    for (const auto& node : connection.nodes()) {
        if (node.mediaClass.rfind("Audio/Source", 0) == 0) {
            return "granted";
        }
    }
    return std::nullopt;
}

}  // namespace dorediz::onboarding
