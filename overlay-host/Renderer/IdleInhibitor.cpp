#include "overlay-host/Renderer/IdleInhibitor.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include "overlay-host/Renderer/RendererLog.h"

namespace dorediz::overlay {

IdleInhibitor::IdleInhibitor(const std::string& why) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) {
        RendererLog().info("no system bus; rendering without an idle inhibitor");
        return;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int called = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                          "org.freedesktop.login1.Manager", "Inhibit", &error,
                                          &reply, "ssss", "idle", "dorediz", why.c_str(), "block");
    if (called >= 0) {
        int fd = -1;
        if (sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0) {
            // The message owns its descriptor; ours lives until the process ends.
            fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        }
    } else {
        RendererLog().info("no idle inhibitor from logind: {}",
                           error.message ? error.message : "?");
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
}

IdleInhibitor::~IdleInhibitor() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

}  // namespace dorediz::overlay
