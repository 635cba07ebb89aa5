// desktop-standin [--set NAMESPACE KEY TYPE:VALUE]... [--no-read-one] [--tray]
//
// Serves the settings portal (org.freedesktop.portal.Desktop, interface
// org.freedesktop.portal.Settings: Read, ReadOne, ReadAll) on the session bus with the given
// values, for tests that run on a private bus. TYPE is s (text), b (true/false), i or u
// (integers), d (a double); a value of another type than the real desktop's tests wrong
// answers. --no-read-one answers as an older portal that has only Read. --tray also serves the
// tray (StatusNotifierWatcher and a host, see TrayHost.h), read through standard input. Prints
// "ready" once the names are owned and runs until it is ended.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMap>

#include <cstdio>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

#include "TrayHost.h"
#include "platform/system/CommandLine.h"

namespace {

constexpr std::string_view usageText =
    "usage: desktop-standin [--set NAMESPACE KEY TYPE:VALUE]... [--no-read-one] [--tray]\n"
    "Serves the settings portal on the session bus with the given values, and with --tray the\n"
    "tray's watcher and host (standard input: \"read\", \"click ID\").\n";

using Settings = std::map<std::pair<QString, QString>, QVariant>;

// The colon has to be at index 1, which makes the type exactly one character. "u:5" gives the
// unsigned number 5, and "s:a:b" keeps "a:b" because only the first colon counts. An unknown type
// letter or a number that does not convert gives nullopt.
std::optional<QVariant> parsed(const QString& typed) {
    const auto colon = typed.indexOf(':');
    if (colon != 1) {
        return std::nullopt;
    }
    const QString text = typed.mid(2);
    bool ok = true;
    QVariant value;
    switch (typed[0].toLatin1()) {
        case 's': value = text; break;
        // Only the exact text "true" is true. Other text, such as "b:yes", becomes false and is
        // not refused, since ok is left as it was.
        case 'b': value = text == QLatin1String("true"); break;
        case 'i': value = text.toInt(&ok); break;
        case 'u': value = text.toUInt(&ok); break;
        case 'd': value = text.toDouble(&ok); break;
        default: return std::nullopt;
    }
    return ok ? std::optional<QVariant>(value) : std::nullopt;
}

// Answers by hand from the raw message instead of through exported slots, so that ReadOne can be
// withheld at run time and the nesting of variants in each reply is chosen here. A result of true
// says that a reply has been sent.
class Portal final : public QDBusVirtualObject {
  public:
    Portal(Settings settings, bool readOne) : settings_(std::move(settings)), readOne_(readOne) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String("org.freedesktop.portal.Settings")) {
            return false;
        }
        const QString method = message.member();
        const QList<QVariant> args = message.arguments();
        // With readOne_ false a ReadOne call fits no branch and ends at the UnknownMethod reply
        // below, which is how a portal without that method looks to a caller. A call with a wrong
        // number of arguments ends there too.
        if ((method == QLatin1String("Read") || (readOne_ && method == QLatin1String("ReadOne"))) &&
            args.size() == 2) {
            const auto found = settings_.find({args[0].toString(), args[1].toString()});
            if (found == settings_.end()) {
                connection.send(message.createErrorReply(
                    QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                    QStringLiteral("Requested setting not found")));
                return true;
            }
            // The two methods differ in depth. For a stored u:1, ReadOne answers a variant holding
            // 1, and Read answers a variant holding a variant holding 1. A client has to unwrap
            // the second layer only for Read.
            QVariant answer = QVariant::fromValue(QDBusVariant(found->second));
            if (method == QLatin1String("Read")) {
                answer = QVariant::fromValue(QDBusVariant(answer));
            }
            connection.send(message.createReply(answer));
            return true;
        }
        if (method == QLatin1String("ReadAll")) {
            // The flat map keyed by (namespace, key) is regrouped into one inner map for each
            // namespace, the nested form this reply has on the bus.
            QMap<QString, QVariantMap> all;
            for (const auto& [key, value] : settings_) {
                all[key.first][key.second] = value;
            }
            QDBusMessage reply = message.createReply();
            reply << QVariant::fromValue(all);
            connection.send(reply);
            return true;
        }
        connection.send(message.createErrorReply(
            QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), method));
        return true;
    }

  private:
    Settings settings_;
    bool readOne_;
};

}  // namespace

int main(int argc, char** argv) {
    const dorediz::platform::CommandLine commandLine("desktop-standin", usageText);
    commandLine.answerStandardOptions(argc, argv);
    Settings settings;
    bool readOne = true;
    bool tray = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // The option needs three more arguments, so argv[i + 3] must exist. With "--set NS KEY"
        // alone, i is 1 and argc is 4, the test fails and the call ends as wrong usage. Setting
        // the same namespace and key again replaces the earlier value.
        if (arg == "--set" && i + 3 < argc) {
            const auto value = parsed(QString::fromUtf8(argv[i + 3]));
            if (!value) {
                return commandLine.wrong("a value is TYPE:VALUE");
            }
            settings[{QString::fromUtf8(argv[i + 1]), QString::fromUtf8(argv[i + 2])}] = *value;
            i += 3;
        } else if (arg == "--no-read-one") {
            readOne = false;
        } else if (arg == "--tray") {
            tray = true;
        } else {
            return commandLine.wrong();
        }
    }
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Portal portal(std::move(settings), readOne);
    // The object is registered before the name is requested, so a client that waits for the name
    // to appear finds the object behind it.
    if (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "desktop-standin: could not take the portal's name\n");
        return 1;
    }
    // Made only for --tray, as the host reads standard input. It is declared after the application
    // and the portal, so it is destroyed before them.
    std::unique_ptr<TrayHost> host;
    if (tray) {
        host = std::make_unique<TrayHost>(bus);
        if (!host->start()) {
            std::fprintf(stderr, "desktop-standin: could not take the tray's names\n");
            return 1;
        }
    }
    // Flushed at once because output to a pipe is buffered in blocks, and a test waiting for this
    // line would otherwise not see it. Calls that arrive before exec() starts wait for the event
    // loop.
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
