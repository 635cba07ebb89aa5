#pragma once

// A private D-Bus daemon and a camera portal of our own on it, for the camera-access tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/system/tests/PrivateBus.h"

namespace dorediz::core::portaltesting {

using platform::testing::PrivateBus;

inline sd_bus* connect(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address.c_str()) < 0 ||
        sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return nullptr;
    }
    return bus;
}

// Plays org.freedesktop.portal.Camera with a scripted answer.
class FakePortal {
  public:
    bool cameraPresent = true;
    std::optional<std::uint32_t> response = 0;  // none: never answers
    bool impostorGrantsFirst = false;           // another client sends "granted" first

    explicit FakePortal(const std::string& address) : address_(address) {}
    ~FakePortal() { stop(); }

    void start() {
        bus_ = connect(address_);
        impostor_ = connect(address_);
        ASSERT_NE(bus_, nullptr);
        ASSERT_NE(impostor_, nullptr);
        ASSERT_GE(sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/portal/desktop",
                                           "org.freedesktop.portal.Camera", vtable, this),
                  0);
        ASSERT_GE(sd_bus_request_name(bus_, "org.freedesktop.portal.Desktop", 0), 0);
        thread_ = std::thread([this] {
            while (!stop_) {
                if (sd_bus_process(bus_, nullptr) == 0) {
                    sd_bus_wait(bus_, 20'000);
                }
            }
        });
    }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        sd_bus_flush_close_unref(bus_);
        sd_bus_flush_close_unref(impostor_);
        bus_ = impostor_ = nullptr;
    }
    int questions() const { return questions_; }

  private:
    static int isCameraPresent(sd_bus*, const char*, const char*, const char*,
                               sd_bus_message* reply, void* self, sd_bus_error*) {
        return sd_bus_message_append(reply, "b", static_cast<FakePortal*>(self)->cameraPresent);
    }

    static int accessCamera(sd_bus_message* call, void* userdata, sd_bus_error*) {
        auto& self = *static_cast<FakePortal*>(userdata);
        ++self.questions_;
        std::string token = "t";
        sd_bus_message_enter_container(call, 'a', "{sv}");
        while (sd_bus_message_enter_container(call, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(call, "s", &key);
            if (std::string_view(key) == "handle_token") {
                const char* value = nullptr;
                sd_bus_message_read(call, "v", "s", &value);
                token = value;
            } else {
                sd_bus_message_skip(call, "v");
            }
            sd_bus_message_exit_container(call);
        }
        std::string sender = sd_bus_message_get_sender(call) + 1;
        for (char& c : sender) {
            c = c == '.' ? '_' : c;
        }
        const std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
        const int replied = sd_bus_reply_method_return(call, "o", path.c_str());
        if (self.impostorGrantsFirst) {
            sd_bus_emit_signal(self.impostor_, path.c_str(), "org.freedesktop.portal.Request",
                               "Response", "ua{sv}", 0u, 0);
            sd_bus_flush(self.impostor_);
        }
        if (self.response) {
            sd_bus_emit_signal(self.bus_, path.c_str(), "org.freedesktop.portal.Request",
                               "Response", "ua{sv}", *self.response, 0);
        }
        return replied;
    }

    static constexpr sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("IsCameraPresent", "b", isCameraPresent, 0, 0),
        SD_BUS_METHOD("AccessCamera", "a{sv}", "o", accessCamera, 0),
        SD_BUS_VTABLE_END,
    };

    std::string address_;
    sd_bus* bus_ = nullptr;
    sd_bus* impostor_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<int> questions_{0};
    std::thread thread_;
};

}  // namespace dorediz::core::portaltesting
