#pragma once

// The test display as the tests and the start bench reach it from outside the app: whether a
// window manager runs on it, the X tools' answers, asking a window to close as its frame's
// close button does, and another client's window (tools/x11-window).
#include <QGuiApplication>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/system/tests/ReadyProcess.h"

namespace dorediz::shell::testing {

// What a program printed, and its exit status when asked for.
inline QString run(const QString& program, const QStringList& arguments, int* status = nullptr) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(20000);
    if (status) {
        *status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
}

// An X display with an EWMH window manager (openbox marks the root with its check window).
inline bool onX11WithManager() {
    return QGuiApplication::platformName() == "xcb" &&
           run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id");
}

inline void closeWindow(std::uint32_t window) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    };
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom("WM_PROTOCOLS");
    message.data.data32[0] = atom("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(c);
    xcb_disconnect(c);
}

#ifdef DOREDIZ_X11_WINDOW
// A window of another process, open while the object lives (it ends when its input closes).
class OtherWindow : public platform::testing::ReadyProcess {
  public:
    explicit OtherWindow(const QStringList& arguments)
        : ReadyProcess(QStringLiteral(DOREDIZ_X11_WINDOW), arguments, "window ", End::closeInput) {}
    std::uint32_t id() const {
        const qsizetype at = output().indexOf("window ");
        return QString::fromUtf8(output().mid(at + 7)).section('\n', 0, 0).trimmed().toUInt(nullptr, 16);
    }
};
#endif

}  // namespace dorediz::shell::testing
