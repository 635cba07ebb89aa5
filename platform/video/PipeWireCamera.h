#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace dorediz::platform {

// A virtual camera published to the PipeWire daemon as one `Video/Source` node with
// media.role Camera, the properties the camera portal and browsers filter on. The node offers
// one BGRA format per size, each at 1 to maxFPS frames per second; a consumer's link chooses
// one. PipeWire's own thread runs the connection; events arrive on that thread and must only
// post work elsewhere.
class PipeWireCamera {
  public:
    struct Size {
        std::int32_t width = 0;
        std::int32_t height = 0;
        bool operator==(const Size&) const = default;
    };

    struct Description {
        std::string nodeName;     // stable, what consumers target ("dorediz-camera")
        std::string description;  // what people see ("Dorediz Camera")
        std::string vendor;       // "Revudizer"
        std::string deviceID;     // the fixed device identifier
        std::string streamID;     // new at every launch
        std::vector<Size> sizes;  // in offer order
        std::uint32_t minFPS = 1;
        std::uint32_t maxFPS = 30;
        std::uint32_t defaultFPS = 30;
    };

    // One consumer streaming from the node: a link in the active state.
    struct Client {
        std::uint32_t linkID = 0;
        std::int32_t pid = 0;
        // What PipeWire vouches for: the portal's application id, else the executable the
        // daemon's peer credentials point at. Never a name the client gave itself.
        std::optional<std::string> identity;
        bool operator==(const Client&) const = default;
    };

    // A consumer's choice: the size's index in Description::sizes and the frame rate as a
    // fraction (frames per second = num / denom; 0/1 when the consumer named none).
    struct Negotiated {
        std::size_t sizeIndex = 0;
        std::uint32_t rateNum = 0;
        std::uint32_t rateDenom = 1;
    };

    struct Events {
        // The daemon went away (or refused us); the node is gone and connect() must run again.
        std::function<void(const std::string& reason)> disconnected;
        // The set of active links to the node changed; the new list in link order.
        std::function<void(const std::vector<Client>& clients)> clientsChanged;
        // A consumer's link fixed the format.
        std::function<void(const Negotiated&)> formatNegotiated;
        // The daemon reported an error about one object, the connection stays: the object,
        // the sequence number and the daemon's words.
        std::function<void(const std::string& description)> warning;
    };

    explicit PipeWireCamera(Description description, Events events);
    // Disconnects and stops PipeWire's thread.
    ~PipeWireCamera();
    PipeWireCamera(const PipeWireCamera&) = delete;
    PipeWireCamera& operator=(const PipeWireCamera&) = delete;

    // Connects to the daemon ($PIPEWIRE_REMOTE or the default socket). Succeeds at once when
    // already connected.
    std::error_code connect();
    bool isConnected() const;
    // Creates the node on the connection. Fails with ENOTCONN before connect().
    std::error_code addStream();
    bool hasStream() const;
    // Drops node and connection (as after the daemon going away, without the event).
    void disconnect();

    // Announces the current choice to consumers: the preferred size and rate come first in
    // the offer.
    void setActiveFormat(std::size_t sizeIndex, std::uint32_t rateNum, std::uint32_t rateDenom);

    // Sends one BGRA frame, stamped with the monotonic time in nanoseconds. EAGAIN when no
    // consumer waits for a buffer, EINVAL when the size is not the negotiated one, ENOTCONN
    // without a node.
    std::error_code publish(const std::uint8_t* pixels, std::size_t bytesPerRow, std::int32_t width,
                            std::int32_t height, std::int64_t ptsNanoseconds);
    // The negotiated size, none before a consumer fixed one.
    std::optional<Size> negotiatedSize() const;

    std::vector<Client> streamingClients() const;
    // The daemon's id of the node, none without a node.
    std::optional<std::uint32_t> nodeID() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace dorediz::platform
