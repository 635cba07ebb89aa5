#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct pw_thread_loop;
struct pw_core;

namespace dorediz::platform::audio {

// One client connection to the PipeWire daemon with a thread loop of its own, keeping a view of
// the registry's nodes (with their full properties and state) and of the "default" metadata,
// where the session manager names the default source and sink. Every reader may run on any
// thread; the view changes on PipeWire's thread as the daemon reports.
class PipeWireConnection {
  public:
    struct Node {
        std::uint32_t id = 0;
        std::string name;        // node.name
        std::string mediaClass;  // media.class
        std::map<std::string, std::string> properties;
        std::string
            state;  // "creating", "suspended", "idle", "running", "error"; empty before info
    };

    // `loopName` names PipeWire's thread (and so the connection in the daemon's client list).
    explicit PipeWireConnection(std::string loopName);
    // Disconnects and joins PipeWire's thread.
    ~PipeWireConnection();
    PipeWireConnection(const PipeWireConnection&) = delete;
    PipeWireConnection& operator=(const PipeWireConnection&) = delete;

    // Starts PipeWire's thread: 0 or a negative errno.
    int start();
    // Connects ($PIPEWIRE_REMOTE or the default socket in PIPEWIRE_RUNTIME_DIR / XDG_RUNTIME_DIR)
    // and waits until the registry and the "default" metadata have been read once: 0 or a
    // negative errno. Needs start().
    int connect();
    // 0 while connected; the daemon's or the socket's negative errno once it failed or went away.
    int status() const;
    // Waits until the daemon has answered everything asked before: false when it did not within
    // a few seconds or the connection is down.
    bool roundTrip();

    // The JSON value the "default" metadata holds for `key` on the core ("default.audio.source",
    // "default.audio.sink"), none when the key is unset; `status` is -ENOENT when no such
    // metadata exists and the connection's error when it is down.
    std::optional<std::string> defaultValue(std::string_view key, int& status) const;

    // What the daemon just changed in the view: a key of the "default" metadata (empty when the
    // whole metadata went) or a node leaving the registry.
    struct Change {
        enum class Kind { defaultChanged, nodeRemoved };
        Kind kind = Kind::defaultChanged;
        std::string key;
        std::uint32_t node = 0;
    };
    // Called on PipeWire's thread once the view holds the change; it must only post work
    // elsewhere. An empty function stops the calls; once this returned the old one is not called.
    void setObserver(std::function<void(const Change&)> observer);

    std::optional<Node> node(std::uint32_t id) const;
    std::optional<Node> nodeNamed(std::string_view name) const;
    std::vector<Node> nodes() const;

    // For streams made on this connection.
    pw_thread_loop* loop() const;
    pw_core* core() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// The node name inside a "default" metadata value ({"name": "alsa_input…"}); none when the text
// is not such an object. Bounded: values over 4 KiB are refused unread.
std::optional<std::string> metadataNodeName(std::string_view value);

}  // namespace dorediz::platform::audio
