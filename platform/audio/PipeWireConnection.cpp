#include "platform/audio/PipeWireConnection.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/audio/PipeWireCore.h"

namespace dorediz::platform::audio {

namespace {

constexpr std::int64_t roundTripLimitNs = 5'000'000'000;

std::string nodeStateWord(pw_node_state state) {
    switch (state) {
        case PW_NODE_STATE_ERROR:
            return "error";
        case PW_NODE_STATE_CREATING:
            return "creating";
        case PW_NODE_STATE_SUSPENDED:
            return "suspended";
        case PW_NODE_STATE_IDLE:
            return "idle";
        case PW_NODE_STATE_RUNNING:
            return "running";
    }
    return "error";
}

void copyDict(const spa_dict* dict, std::map<std::string, std::string>& into) {
    if (dict == nullptr) {
        return;
    }
    const spa_dict_item* item;
    spa_dict_for_each(item, dict) {
        if (item->key != nullptr && item->value != nullptr) {
            into[item->key] = item->value;
        }
    }
}

}  // namespace

struct PipeWireConnection::Impl {
    struct BoundNode {
        Impl* owner = nullptr;
        Node node;
        pw_proxy* proxy = nullptr;
        spa_hook listener{};
    };

    std::string loopName;
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    spa_hook coreListener{};
    pw_registry* registry = nullptr;
    spa_hook registryListener{};
    pw_proxy* metadata = nullptr;
    std::uint32_t metadataID = 0;
    spa_hook metadataListener{};
    bool started = false;

    // Loop thread, or any thread holding the loop's lock.
    int status = 0;
    int pendingSeq = -1;
    bool synced = false;
    std::map<std::uint32_t, std::unique_ptr<BoundNode>> nodes;
    std::map<std::string, std::string, std::less<>> defaults;
    std::function<void(const Change&)> observer;

    void tell(Change::Kind kind, std::string key, std::uint32_t node) {
        if (observer) {
            observer(Change{kind, std::move(key), node});
        }
    }

    static void onNodeInfo(void* data, const pw_node_info* info) {
        auto* bound = static_cast<BoundNode*>(data);
        if (info->change_mask & PW_NODE_CHANGE_MASK_PROPS) {
            copyDict(info->props, bound->node.properties);
        }
        bound->node.state = nodeStateWord(info->state);
    }

    static int onMetadataProperty(void* data, std::uint32_t subject, const char* key,
                                  const char* /*type*/, const char* value) {
        auto* self = static_cast<Impl*>(data);
        if (subject != PW_ID_CORE) {
            return 0;
        }
        if (key == nullptr) {
            self->defaults.clear();
        } else if (value == nullptr) {
            self->defaults.erase(std::string(key));
        } else {
            self->defaults[key] = value;
        }
        self->tell(Change::Kind::defaultChanged, key != nullptr ? key : "", 0);
        return 0;
    }

    static void onGlobal(void* data, std::uint32_t id, std::uint32_t /*permissions*/,
                         const char* type, std::uint32_t /*version*/, const spa_dict* props) {
        auto* self = static_cast<Impl*>(data);
        if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
            auto bound = std::make_unique<BoundNode>();
            bound->owner = self;
            bound->node.id = id;
            copyDict(props, bound->node.properties);
            bound->proxy = static_cast<pw_proxy*>(
                pw_registry_bind(self->registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
            if (bound->proxy != nullptr) {
                static const pw_node_events events = [] {
                    pw_node_events e{};
                    e.version = PW_VERSION_NODE_EVENTS;
                    e.info = &Impl::onNodeInfo;
                    return e;
                }();
                pw_proxy_add_object_listener(bound->proxy, &bound->listener, &events, bound.get());
            }
            self->nodes[id] = std::move(bound);
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0 && props != nullptr &&
                   self->metadata == nullptr) {
            const char* name = spa_dict_lookup(props, PW_KEY_METADATA_NAME);
            if (name == nullptr || std::strcmp(name, "default") != 0) {
                return;
            }
            self->metadata = static_cast<pw_proxy*>(pw_registry_bind(
                self->registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
            if (self->metadata != nullptr) {
                self->metadataID = id;
                static const pw_metadata_events events = [] {
                    pw_metadata_events e{};
                    e.version = PW_VERSION_METADATA_EVENTS;
                    e.property = &Impl::onMetadataProperty;
                    return e;
                }();
                pw_proxy_add_object_listener(self->metadata, &self->metadataListener, &events,
                                             self);
            }
        }
    }

    static void onGlobalRemove(void* data, std::uint32_t id) {
        auto* self = static_cast<Impl*>(data);
        if (auto found = self->nodes.find(id); found != self->nodes.end()) {
            self->dropNode(*found->second);
            self->nodes.erase(found);
            self->tell(Change::Kind::nodeRemoved, "", id);
        } else if (self->metadata != nullptr && id == self->metadataID) {
            self->dropMetadata();
            self->tell(Change::Kind::defaultChanged, "", 0);
        }
    }

    static void onCoreDone(void* data, std::uint32_t id, int seq) {
        auto* self = static_cast<Impl*>(data);
        if (id == PW_ID_CORE && seq == self->pendingSeq) {
            self->synced = true;
            pw_thread_loop_signal(self->loop, false);
        }
    }

    static void onCoreError(void* data, std::uint32_t id, int /*seq*/, int res,
                            const char* /*message*/) {
        auto* self = static_cast<Impl*>(data);
        if (id == PW_ID_CORE) {
            self->status = res < 0 ? res : -EPIPE;
            pw_thread_loop_signal(self->loop, false);
        }
    }

    void dropNode(BoundNode& bound) {
        if (bound.proxy != nullptr) {
            spa_hook_remove(&bound.listener);
            pw_proxy_destroy(bound.proxy);
            bound.proxy = nullptr;
        }
    }

    void dropMetadata() {
        if (metadata != nullptr) {
            spa_hook_remove(&metadataListener);
            pw_proxy_destroy(metadata);
            metadata = nullptr;
            metadataID = 0;
        }
        defaults.clear();
    }

    void disconnect() {
        for (auto& [id, bound] : nodes) {
            dropNode(*bound);
        }
        nodes.clear();
        dropMetadata();
        pipewire::disconnect(registry, registryListener, core, coreListener);
    }
};

PipeWireConnection::PipeWireConnection(std::string loopName) : impl_(std::make_unique<Impl>()) {
    pipewire::initialise();
    impl_->loopName = std::move(loopName);
    impl_->loop = pw_thread_loop_new(impl_->loopName.c_str(), nullptr);
    if (impl_->loop != nullptr) {
        impl_->context = pw_context_new(pw_thread_loop_get_loop(impl_->loop), nullptr, 0);
    }
}

PipeWireConnection::~PipeWireConnection() {
    if (impl_->loop == nullptr) {
        return;
    }
    pw_thread_loop_lock(impl_->loop);
    impl_->disconnect();
    pw_thread_loop_unlock(impl_->loop);
    if (impl_->started) {
        pw_thread_loop_stop(impl_->loop);
    }
    if (impl_->context != nullptr) {
        pw_context_destroy(impl_->context);
    }
    pw_thread_loop_destroy(impl_->loop);
}

int PipeWireConnection::start() {
    if (impl_->loop == nullptr || impl_->context == nullptr) {
        return errno != 0 ? -errno : -ENOMEM;
    }
    if (impl_->started) {
        return 0;
    }
    const int result = pw_thread_loop_start(impl_->loop);
    impl_->started = result == 0;
    return result < 0 ? result : 0;
}

int PipeWireConnection::connect() {
    if (!impl_->started) {
        return -ENOTCONN;
    }
    pw_thread_loop_lock(impl_->loop);
    if (impl_->core == nullptr) {
        impl_->status = 0;
        impl_->core = pw_context_connect(impl_->context, nullptr, 0);
        if (impl_->core == nullptr) {
            impl_->status = errno != 0 ? -errno : -ECONNREFUSED;
            const int status = impl_->status;
            pw_thread_loop_unlock(impl_->loop);
            return status;
        }
        static const pw_core_events coreEvents = [] {
            pw_core_events e{};
            e.version = PW_VERSION_CORE_EVENTS;
            e.done = &Impl::onCoreDone;
            e.error = &Impl::onCoreError;
            return e;
        }();
        pw_core_add_listener(impl_->core, &impl_->coreListener, &coreEvents, impl_.get());
        impl_->registry = pw_core_get_registry(impl_->core, PW_VERSION_REGISTRY, 0);
        static const pw_registry_events registryEvents = [] {
            pw_registry_events e{};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            e.global = &Impl::onGlobal;
            e.global_remove = &Impl::onGlobalRemove;
            return e;
        }();
        pw_registry_add_listener(impl_->registry, &impl_->registryListener, &registryEvents,
                                 impl_.get());
    }
    pw_thread_loop_unlock(impl_->loop);
    // The first answer lists the globals; the second brings what binding them asked for.
    if (!roundTrip() || !roundTrip()) {
        const int s = status();
        return s != 0 ? s : -ETIMEDOUT;
    }
    return 0;
}

int PipeWireConnection::status() const {
    pw_thread_loop_lock(impl_->loop);
    const int status = impl_->core == nullptr && impl_->status == 0 ? -ENOTCONN : impl_->status;
    pw_thread_loop_unlock(impl_->loop);
    return status;
}

bool PipeWireConnection::roundTrip() {
    if (!impl_->started) {
        return false;
    }
    pw_thread_loop_lock(impl_->loop);
    bool ok = false;
    if (impl_->core != nullptr && impl_->status == 0) {
        impl_->synced = false;
        impl_->pendingSeq = pw_core_sync(impl_->core, PW_ID_CORE, 0);
        timespec deadline{};
        pw_thread_loop_get_time(impl_->loop, &deadline, roundTripLimitNs);
        while (!impl_->synced && impl_->status == 0) {
            if (pw_thread_loop_timed_wait_full(impl_->loop, &deadline) != 0) {
                break;
            }
        }
        ok = impl_->synced && impl_->status == 0;
    }
    pw_thread_loop_unlock(impl_->loop);
    return ok;
}

std::optional<std::string> PipeWireConnection::defaultValue(std::string_view key,
                                                            int& status) const {
    pw_thread_loop_lock(impl_->loop);
    std::optional<std::string> value;
    status = impl_->core == nullptr && impl_->status == 0 ? -ENOTCONN : impl_->status;
    if (status == 0 && impl_->metadata == nullptr) {
        status = -ENOENT;
    }
    if (status == 0) {
        if (auto found = impl_->defaults.find(key); found != impl_->defaults.end()) {
            value = found->second;
        }
    }
    pw_thread_loop_unlock(impl_->loop);
    return value;
}

namespace {

PipeWireConnection::Node described(PipeWireConnection::Node node) {
    if (auto name = node.properties.find(PW_KEY_NODE_NAME); name != node.properties.end()) {
        node.name = name->second;
    }
    if (auto kind = node.properties.find(PW_KEY_MEDIA_CLASS); kind != node.properties.end()) {
        node.mediaClass = kind->second;
    }
    return node;
}

}  // namespace

void PipeWireConnection::setObserver(std::function<void(const Change&)> observer) {
    if (impl_->loop == nullptr) {
        return;
    }
    pw_thread_loop_lock(impl_->loop);
    impl_->observer = std::move(observer);
    pw_thread_loop_unlock(impl_->loop);
}

std::optional<PipeWireConnection::Node> PipeWireConnection::node(std::uint32_t id) const {
    pw_thread_loop_lock(impl_->loop);
    std::optional<Node> result;
    if (auto found = impl_->nodes.find(id); found != impl_->nodes.end()) {
        result = described(found->second->node);
    }
    pw_thread_loop_unlock(impl_->loop);
    return result;
}

std::optional<PipeWireConnection::Node> PipeWireConnection::nodeNamed(std::string_view name) const {
    for (Node& node : nodes()) {
        if (node.name == name) {
            return std::move(node);
        }
    }
    return std::nullopt;
}

std::vector<PipeWireConnection::Node> PipeWireConnection::nodes() const {
    pw_thread_loop_lock(impl_->loop);
    std::vector<Node> all;
    for (const auto& [id, bound] : impl_->nodes) {
        all.push_back(described(bound->node));
    }
    pw_thread_loop_unlock(impl_->loop);
    return all;
}

pw_thread_loop* PipeWireConnection::loop() const {
    return impl_->loop;
}

pw_core* PipeWireConnection::core() const {
    return impl_->core;
}

std::optional<std::string> metadataNodeName(std::string_view value) {
    if (value.size() > 4096) {
        return std::nullopt;
    }
    const nlohmann::json parsed = nlohmann::json::parse(value, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) {
        return std::nullopt;
    }
    const auto name = parsed.find("name");
    if (name == parsed.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    return name->get<std::string>();
}

}  // namespace dorediz::platform::audio
