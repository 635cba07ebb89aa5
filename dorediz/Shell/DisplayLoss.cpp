/*
 * Catches the loss of the X display through the toolkit's message handler. watch stores the
 * callback and installs heard, which tests each main-thread warning with displayBroken and calls
 * back at the first that finds the connection broken. unreachable stands apart: it tries a
 * connection of its own before the toolkit has one.
 */
#include "dorediz/Shell/DisplayLoss.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdlib>
#include <utility>

#include "dorediz/Surfaces/X11Connection.h"

namespace dorediz::shell {

namespace {

QtMessageHandler previousHandler = nullptr;
std::function<void(const std::string&)>& endedHook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}
bool told = false;

void heard(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    QCoreApplication* app = QCoreApplication::instance();
    const bool mainThread = app && QThread::currentThread() == app->thread();
    if (type == QtWarningMsg && mainThread && !told && endedHook() && DisplayLoss::displayBroken()) {
        // Set before the call, as a warning written during it would come back into this handler.
        told = true;
        // The toolkit's own words name the X error; the app adds what it means.
        endedHook()("the display went away (" + message.toStdString() + ")");
    }
    if (previousHandler) {
        previousHandler(type, context, message);
    }
}

}  // namespace

void DisplayLoss::watch(std::function<void(const std::string& reason)> ended) {
    endedHook() = std::move(ended);
    QtMessageHandler before = qInstallMessageHandler(heard);
    // On a second watch the handler returned is heard itself; keeping it as the previous one would
    // make heard call itself without end.
    if (before != heard) {
        previousHandler = before;
    }
}

bool DisplayLoss::displayBroken() {
    xcb_connection_t* connection = surfaces::x11Connection();
    return connection && xcb_connection_has_error(connection) != 0;
}

std::optional<std::string> DisplayLoss::unreachable() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        return "no display (DISPLAY is not set)";
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool failed = xcb_connection_has_error(connection) != 0;
    // xcb_connect gives back an object even on failure, so it is released either way.
    xcb_disconnect(connection);
    if (failed) {
        return std::string("the display ") + display + " cannot be reached";
    }
    return std::nullopt;
}

}  // namespace dorediz::shell
