/*
 * Shows one desktop notification for a new reply, provided a notification server answers on D-Bus
 * and the person's yes is stored. The constructor subscribes to the server's signals and starts
 * refresh(), which sets the permission; ask() stores the yes and refreshes again. notify() filters
 * by permission and reply time, then post() sends the text and keeps the returned id in shown_.
 * That list decides which clicks count and what removeDelivered() closes. Coroutines that use
 * members after a wait check a guard from lifetime_ first.
 */
#include "dorediz/Support/VudaNotifications.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QPointer>
#include <QVariantMap>
#include <qcoro/qcorodbuspendingcall.h>

#include <algorithm>
#include <stdexcept>

#include "DoredizAgent/Text/Unicode.h"
#include "dorediz/Telemetry/TelemetryEvent.h"
#include "platform/runtime/MainThread.h"

namespace dorediz::support {

namespace events = ::dorediz::Telemetry;

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

QDBusMessage method(const char* name) {
    return QDBusMessage::createMethodCall(service, path, interface, QString::fromLatin1(name));
}

}  // namespace

std::string VudaNotifications::body(std::string_view text) {
    // With a limit of 140, a text of 139 characters comes back whole and one of 200 as its first
    // 140 plus the ellipsis.
    if (text::characterCount(text) < bodyCharacters) {
        return std::string(text);
    }
    return std::string(text::prefixCharacters(text, bodyCharacters)) + "\u2026";
}

VudaNotifications::VudaNotifications(Environment environment)
    : defaults_(environment.defaults ? *environment.defaults
                                     : throw std::invalid_argument("VudaNotifications needs defaults")),
      bus_(environment.bus ? *environment.bus : QDBusConnection::sessionBus()),
      desktopEntry_(std::move(environment.desktopEntry)) {
    if (bus_.isConnected()) {
        // The slots are found by these strings at run time, so a changed slot signature must be
        // changed here too.
        bus_.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                     SLOT(actionInvoked(uint, QString)));
        bus_.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                     SLOT(notificationClosed(uint, uint)));
    }
    keep(refresh());
}

VudaNotifications::~VudaNotifications() {
    // Ends the guards, so a coroutine that resumes later returns before it touches a member.
    lifetime_.end();
}

// Holds a running task until it is done. Finished ones are dropped at the next call, so the list
// does not grow with every post.
void VudaNotifications::keep(platform::Task<void> task) {
    std::erase_if(tasks_, [](const platform::Task<void>& t) { return t.isReady(); });
    if (!task.isReady()) {
        tasks_.push_back(std::move(task));
    }
}

void VudaNotifications::reportEvent(const events::Event& event) const {
    if (report) {
        report(event);
    }
}

platform::Task<bool> VudaNotifications::serverAnswers() {
    if (!bus_.isConnected()) {
        co_return false;
    }
    QDBusPendingCall pending = bus_.asyncCall(method("GetServerInformation"), callTimeoutMs);
    co_await pending;
    // Any reply without an error counts; its content is not read.
    co_return !pending.isError();
}

platform::Task<void> VudaNotifications::refresh() {
    const auto guard = lifetime_.guard();
    auto answers = serverAnswers();
    const bool server = co_await std::move(answers);
    if (!guard) {
        co_return;
    }
    // The stored answer is left alone, so a later refresh with a server present can read allowed
    // again.
    if (!server) {
        permission.set(Permission::refused);
        co_return;
    }
    const std::optional<bool> allowed = defaults_.getBool(allowedKey);
    permission.set(!allowed ? Permission::notAsked : *allowed ? Permission::allowed : Permission::refused);
}

platform::Task<void> VudaNotifications::ask() {
    const auto guard = lifetime_.guard();
    auto answers = serverAnswers();
    const bool granted = co_await std::move(answers);
    if (!guard) {
        co_return;
    }
    // Only a yes is stored. Without a server the key keeps its state, and the event reports false.
    if (granted) {
        defaults_.set(allowedKey, true);
    }
    reportEvent(events::FeedbackNotificationsAnswered{granted});
    auto again = refresh();
    co_await std::move(again);
}

void VudaNotifications::notify(const std::string& text, const std::string& at) {
    if (permission() != Permission::allowed) {
        return;
    }
    // Compared for equality with the last time only, so repeated polls of one reply notify once.
    if (defaults_.getString(notifiedKey) == at) {
        return;
    }
    // Stored before posting: a post that fails is not offered again.
    defaults_.set(notifiedKey, at);
    // Cut before post() escapes it, so the cut cannot fall inside an escaped character.
    keep(post(body(text)));
}

platform::Task<void> VudaNotifications::post(std::string text) {
    const auto guard = lifetime_.guard();
    if (!bus_.isConnected()) {
        co_return;
    }
    // A server that reads markup in bodies would take a "<" or "&" of the reply for a tag.
    QDBusPendingCall capabilities = bus_.asyncCall(method("GetCapabilities"), callTimeoutMs);
    co_await capabilities;
    if (!guard) {
        co_return;
    }
    if (!capabilities.isError() && !capabilities.reply().arguments().isEmpty() &&
        capabilities.reply().arguments().front().toStringList().contains(QStringLiteral("body-markup"))) {
        text = QString::fromStdString(text).toHtmlEscaped().toStdString();
    }
    QVariantMap hints;
    hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    hints.insert(QStringLiteral("desktop-entry"), QString::fromStdString(desktopEntry_));
    // Notify takes its arguments by position and type. A lastId_ of 0 replaces nothing, and -1
    // leaves the display time to the server.
    QDBusMessage call = method("Notify");
    // Replacing the last one keeps a single reply notification on show.
    call << QStringLiteral("Dorediz") << lastId_ << QString() << QString::fromUtf8(title)
         << QString::fromStdString(text) << QStringList{QStringLiteral("default"), QStringLiteral("Open")}
         << hints << -1;
    QDBusPendingCall pending = bus_.asyncCall(call, callTimeoutMs);
    co_await pending;
    if (!guard || pending.isError()) {
        co_return;
    }
    const QList<QVariant> answer = pending.reply().arguments();
    if (answer.isEmpty()) {
        co_return;
    }
    const uint id = answer.front().toUInt();
    lastId_ = id;
    // A replaced notification can keep its id, which must not be listed twice.
    if (std::find(shown_.begin(), shown_.end(), id) == shown_.end()) {
        shown_.push_back(id);
    }
    reportEvent(events::FeedbackReplyNotified{});
}

void VudaNotifications::removeDelivered(const std::string&) {
    // This app posts only the reply notification, so every shown one goes.
    for (const uint id : shown_) {
        QDBusMessage call = method("CloseNotification");
        call << id;
        bus_.asyncCall(call, callTimeoutMs);
    }
}

void VudaNotifications::actionInvoked(uint id, const QString& action) {
    // The server's signals can concern other programs' notifications, so the id must be one of
    // ours.
    if (action != QLatin1String("default") || std::find(shown_.begin(), shown_.end(), id) == shown_.end()) {
        return;
    }
    // The object may be destroyed before the posted call runs; the pointer is then null.
    QPointer<VudaNotifications> self(this);
    platform::MainThread::post([self] {
        if (!self) {
            return;
        }
        self->reportEvent(events::FeedbackReplyOpened{});
        if (self->onOpen) {
            self->onOpen();
        }
    });
}

void VudaNotifications::notificationClosed(uint id, uint) {
    // An id that is not listed changes nothing.
    std::erase(shown_, id);
}

}  // namespace dorediz::support
