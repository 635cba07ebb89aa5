/*
 * Asks the desktop's camera portal over D-Bus and turns its asynchronous answer into one
 * completion call. requestAccess queues askPortal, which opens a bus connection for that question,
 * listens for the response signal, sends the question and then drives the bus itself until
 * onResponse fills the shared Answer, the limit passes or the destructor raises stopping_. No
 * value from askPortal hands the decision to the device check, while false is final. Signal
 * handlers run inside sd_bus_process on the queue, so Answer needs no lock.
 */
#include "DoredizCore/Control/CameraPortal.h"

#include <systemd/sd-bus.h>

#include <memory>

#include "platform/system/Log.h"
#include "platform/system/Uuid.h"

namespace dorediz::core {

namespace {

constexpr const char* portalName = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* cameraInterface = "org.freedesktop.portal.Camera";
constexpr const char* requestInterface = "org.freedesktop.portal.Request";
constexpr std::uint64_t callTimeoutMicroseconds = 5'000'000;
// Bounds how long the wait loop can go without looking at stopping_ and the deadline again.
constexpr std::uint64_t waitSliceMicroseconds = 100'000;

const platform::Log& portalLog() {
    static const platform::Log instance("com.revudizer.dorediz.Extension", "camera");
    return instance;
}

struct BusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct SlotDeleter {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
struct MessageDeleter {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;
using Slot = std::unique_ptr<sd_bus_slot, SlotDeleter>;
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

class BusError {
  public:
    ~BusError() { sd_bus_error_free(&error_); }
    sd_bus_error* get() { return &error_; }
    const char* message() const { return error_.message ? error_.message : "unknown"; }

  private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// Without an address this connects to the user's session bus. With one, the connection is built by
// hand and must be marked as a bus client, since that is what makes it register with the bus and
// receive the unique name askPortal needs.
Bus openBus(const std::optional<std::string>& address) {
    sd_bus* bus = nullptr;
    if (!address) {
        if (sd_bus_open_user(&bus) < 0) {
            return nullptr;
        }
    } else if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address->c_str()) < 0 ||
               sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
        // The pointer is still null if sd_bus_new itself failed, which sd_bus_unref accepts.
        sd_bus_unref(bus);
        return nullptr;
    }
    Bus owned(bus);
    sd_bus_set_method_call_timeout(bus, callTimeoutMicroseconds);
    return owned;
}

// The unique name that owns the portal's well-known name: only it may answer.
std::optional<std::string> portalOwner(sd_bus* bus) {
    BusError error;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetNameOwner", error.get(), &reply, "s",
                           portalName) < 0) {
        return std::nullopt;
    }
    Message owned(reply);
    const char* owner = nullptr;
    if (sd_bus_message_read(reply, "s", &owner) < 0 || owner == nullptr) {
        return std::nullopt;
    }
    // The text belongs to the reply, which is released on return, so it is copied out.
    return std::string(owner);
}

// The request object the portal will use for our token, so we can listen before asking.
std::string requestPath(std::string_view uniqueName, const std::string& token) {
    // Follows the portal's rule for request paths: ":1.42" with token "dorediz_ab" becomes
    // "/org/freedesktop/portal/desktop/request/1_42/dorediz_ab". If this differs from what the
    // portal uses, the first match hears nothing.
    std::string sender(uniqueName.substr(uniqueName.starts_with(':') ? 1 : 0));
    for (char& c : sender) {
        if (c == '.') {
            c = '_';
        }
    }
    return std::string(portalPath) + "/request/" + sender + "/" + token;
}

struct Answer {
    std::string portal;  // unique name of the portal
    std::optional<bool> granted;
};

int onResponse(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto& answer = *static_cast<Answer*>(userdata);
    const char* sender = sd_bus_message_get_sender(message);
    // Signals carry the sender's unique name, not the well-known one, hence the comparison with
    // the owner looked up earlier. An ignored signal leaves granted empty, so the wait goes on.
    if (sender == nullptr || answer.portal != sender) {
        portalLog().error("Ignored a camera portal answer from {}", sender ? sender : "nobody");
        return 0;
    }
    // Starts as "ended otherwise", so a response that cannot be read counts as a refusal.
    std::uint32_t response = 2;
    if (sd_bus_message_read(message, "u", &response) < 0) {
        response = 2;
    }
    // 0: granted; 1: the user cancelled; 2: ended otherwise.
    answer.granted = response == 0;
    return 0;
}

}  // namespace

CameraPortal::CameraPortal(CameraDeviceAuthorization devices, std::optional<std::string> busAddress,
                           platform::Clock& clock, platform::Clock::Duration answerLimit)
    : devices_(std::move(devices)),
      busAddress_(std::move(busAddress)),
      clock_(clock),
      answerLimit_(answerLimit),
      queue_("com.revudizer.dorediz.camera-portal", platform::QueuePriority::utility, clock) {}

CameraPortal::~CameraPortal() {
    // Raised before the shutdown so that a question in its wait loop ends after about one wait
    // slice instead of running on to the answer limit.
    stopping_ = true;
    queue_.shutdown(platform::SerialQueue::Shutdown::drop);
}

void CameraPortal::requestAccess(std::function<void(bool granted)> completion) {
    queue_.async([this, completion = std::move(completion)] {
        const std::optional<bool> answer = askPortal();
        // A stopped wait also comes back as false; without this check it would be reported as the
        // user's refusal.
        if (stopping_) {
            return;
        }
        if (answer) {
            completion(*answer);
        } else {
            devices_.requestAccess(completion);
        }
    });
}

CameraAccessResponder::AuthorizationFunction CameraPortal::authorizationFunction() {
    return [this] { return authorization(); };
}

CameraAccessResponder::RequestAccessFunction CameraPortal::requestAccessFunction() {
    return [this](std::function<void(bool)> completion) { requestAccess(std::move(completion)); };
}

bool CameraPortal::hasCamera(const std::optional<std::string>& busAddress) {
    const Bus bus = openBus(busAddress);
    if (!bus) {
        return false;
    }
    // An int and not a bool, because sd-bus stores a D-Bus boolean as an int.
    int cameraPresent = 0;
    BusError error;
    return sd_bus_get_property_trivial(bus.get(), portalName, portalPath, cameraInterface, "IsCameraPresent",
                                       error.get(), 'b', &cameraPresent) >= 0 &&
           cameraPresent;
}

// The point of no return is the signal match: failures before it give no value, so the devices
// decide; failures after it give false, so a portal that breaks off is not bypassed.
std::optional<bool> CameraPortal::askPortal() {
    const Bus bus = openBus(busAddress_);
    if (!bus) {
        return std::nullopt;
    }
    int cameraPresent = 0;
    {
        BusError error;
        if (sd_bus_get_property_trivial(bus.get(), portalName, portalPath, cameraInterface,
                                        "IsCameraPresent", error.get(), 'b', &cameraPresent) < 0 ||
            !cameraPresent) {
            return std::nullopt;
        }
    }
    // Declared before the slots, so it is destroyed after them and the handlers' pointer to it
    // stays valid as long as they are registered.
    Answer answer;
    const auto owner = portalOwner(bus.get());
    const char* unique = nullptr;
    if (!owner || sd_bus_get_unique_name(bus.get(), &unique) < 0) {
        return std::nullopt;
    }
    answer.portal = *owner;

    std::string token = "dorediz_" + platform::makeUuid();
    // D-Bus object path elements allow only letters, digits and underscores, so the hyphens of the
    // UUID have to go.
    for (char& c : token) {
        if (c == '-') {
            c = '_';
        }
    }
    const std::string expected = requestPath(unique, token);
    sd_bus_slot* slot = nullptr;
    // Registered before the call because the response may arrive right behind the reply; a match
    // added later could miss it.
    if (sd_bus_match_signal(bus.get(), &slot, nullptr, expected.c_str(), requestInterface,
                            "Response", onResponse, &answer) < 0) {
        return false;
    }
    const Slot expectedSlot(slot);

    // The answer limit runs from the question, so the portal cannot see it before it starts.
    const auto deadline = clock_.uptime() + answerLimit_;
    BusError error;
    sd_bus_message* reply = nullptr;
    // The options are a dictionary with one entry: the key "handle_token" and a variant holding
    // the token as a string. The reply only names the request object; the user's decision comes
    // later as a signal.
    if (sd_bus_call_method(bus.get(), portalName, portalPath, cameraInterface, "AccessCamera",
                           error.get(), &reply, "a{sv}", 1, "handle_token", "s",
                           token.c_str()) < 0) {
        portalLog().error("Camera portal refused to ask: {}", error.message());
        return false;
    }
    // Has to stay alive while handle is in use, since handle points into this message.
    const Message ownedReply(reply);
    const char* handle = nullptr;
    if (sd_bus_message_read(reply, "o", &handle) < 0 || handle == nullptr) {
        return false;
    }
    // Older portals pick their own request path.
    Slot handleSlot;
    if (expected != handle) {
        sd_bus_slot* other = nullptr;
        if (sd_bus_match_signal(bus.get(), &other, nullptr, handle, requestInterface, "Response",
                                onResponse, &answer) < 0) {
            return false;
        }
        handleSlot.reset(other);
    }

    while (!answer.granted && !stopping_ && clock_.uptime() < deadline) {
        const int processed = sd_bus_process(bus.get(), nullptr);
        if (processed < 0) {
            return false;
        }
        // Waits only when nothing was left to process; a positive result means more messages may
        // be queued, so it processes again at once.
        if (processed == 0 && sd_bus_wait(bus.get(), waitSliceMicroseconds) < 0) {
            return false;
        }
    }
    if (!answer.granted) {
        portalLog().notice("Camera portal gave no answer");
        return false;
    }
    return answer.granted;
}

}  // namespace dorediz::core
