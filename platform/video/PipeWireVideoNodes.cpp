/*
 * Takes a one-time snapshot of the PipeWire graph over a private connection and returns the nodes
 * of the wanted media classes. pipeWireNodes runs a main loop on the calling thread; the registry,
 * node and core callbacks collect what arrives in one Reader on its stack, and two sync round
 * trips mark the end of the read. A core error or the timer ends the loop early, and the partial
 * result is then dropped. pipeWireVideoSources narrows such a snapshot to video sources and picks
 * a readable description for each.
 */
#include "platform/video/PipeWireVideoNodes.h"

#include <pipewire/pipewire.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <mutex>

namespace dorediz::platform {
namespace {

// A daemon that does not answer within this is treated as absent.
constexpr std::chrono::milliseconds videoAnswerLimit{1000};
// A hostile or broken graph cannot make the read large.
constexpr std::size_t maxNodes = 256;
constexpr std::size_t maxProperties = 128;
constexpr std::size_t maxPropertyBytes = 4096;

std::string text(const spa_dict* props, const char* key) {
    const char* value = props ? spa_dict_lookup(props, key) : nullptr;
    return value ? value : "";
}

// Merges into a map that may already hold entries: a key that comes again takes the newer value,
// and the cap counts the entries from earlier calls too. A null dictionary changes nothing.
void copyProperties(const spa_dict* props, std::map<std::string, std::string>& into) {
    if (!props) {
        return;
    }
    const spa_dict_item* item;
    spa_dict_for_each(item, props) {
        if (into.size() >= maxProperties) {
            return;
        }
        // An overlong value is left out whole rather than cut, so a reader never sees half a
        // property.
        if (item->key && item->value && std::strlen(item->value) <= maxPropertyBytes) {
            into[item->key] = item->value;
        }
    }
}

// PipeWire keeps the address of the hook and of the Bound itself, so neither may move while the
// listener is attached.
struct Bound {
    pw_proxy* proxy = nullptr;
    spa_hook listener{};
    PipeWireNode node;
};

struct Reader {
    std::vector<std::string> classes;
    pw_main_loop* loop = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    spa_hook coreListener{};
    spa_hook registryListener{};
    // A list, because emplace_back leaves earlier elements in place; a vector could move them
    // while PipeWire still points at their hooks.
    std::list<Bound> nodes;
    std::map<std::string, std::map<std::string, std::string>> clients;  // by id
    int syncSeq = 0;
    int rounds = 0;
};

// The info's properties overwrite those of the registry entry where the keys coincide. The running
// flag is known only from here.
void onNodeInfo(void* data, const pw_node_info* info) {
    auto* bound = static_cast<Bound*>(data);
    bound->node.running = info->state == PW_NODE_STATE_RUNNING;
    copyProperties(info->props, bound->node.properties);
}

const pw_node_events nodeEvents = {PW_VERSION_NODE_EVENTS, onNodeInfo, nullptr};

void onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
              const spa_dict* props) {
    auto* reader = static_cast<Reader*>(data);
    if (std::string_view(type) == PW_TYPE_INTERFACE_Client) {
        if (reader->clients.size() < maxNodes) {
            // Keyed by the id as text, because the client.id property that pipeWireNodes later
            // looks it up by is text.
            copyProperties(props, reader->clients[std::to_string(id)]);
        }
        return;
    }
    const std::string mediaClass = text(props, PW_KEY_MEDIA_CLASS);
    if (std::string_view(type) != PW_TYPE_INTERFACE_Node || reader->nodes.size() >= maxNodes ||
        std::find(reader->classes.begin(), reader->classes.end(), mediaClass) ==
            reader->classes.end()) {
        return;
    }
    Bound& bound = reader->nodes.emplace_back();
    bound.node.id = id;
    bound.node.mediaClass = mediaClass;
    copyProperties(props, bound.node.properties);
    // Without a proxy the node stays in the list with its registry properties alone, and running
    // stays false.
    bound.proxy = static_cast<pw_proxy*>(
        pw_registry_bind(reader->registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    if (bound.proxy) {
        pw_proxy_add_object_listener(bound.proxy, &bound.listener, &nodeEvents, &bound);
    }
}

const pw_registry_events registryEvents = {PW_VERSION_REGISTRY_EVENTS, onGlobal, nullptr};

// Counts the sync answers. The binds made in onGlobal go out before the second sync, and the
// daemon answers in order, so the nodes' info has arrived when that round ends. Answers with
// another sequence number are ignored.
void onDone(void* data, std::uint32_t id, int seq) {
    auto* reader = static_cast<Reader*>(data);
    if (id != PW_ID_CORE || seq != reader->syncSeq) {
        return;
    }
    // The first round lists the globals, the second brings the bound nodes' info.
    if (++reader->rounds < 2) {
        reader->syncSeq = pw_core_sync(reader->core, PW_ID_CORE, reader->syncSeq);
    } else {
        pw_main_loop_quit(reader->loop);
    }
}

// An error on another object, such as a node that vanished before it was bound, does not end the
// read. A core error does, and rounds below 2 then tell pipeWireNodes that the snapshot is
// incomplete.
void onError(void* data, std::uint32_t id, int, int, const char*) {
    if (id == PW_ID_CORE) {
        pw_main_loop_quit(static_cast<Reader*>(data)->loop);
    }
}

const pw_core_events coreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.done = onDone;
    events.error = onError;
    return events;
}();

void onTimeout(void* data, std::uint64_t) {
    pw_main_loop_quit(static_cast<Reader*>(data)->loop);
}

}  // namespace

std::vector<PipeWireVideoNode> pipeWireVideoSources() {
    std::vector<PipeWireVideoNode> sources;
    for (PipeWireNode& node : pipeWireNodes({"Video/Source"}, videoAnswerLimit)) {
        const auto property = [&](const char* key) {
            const auto found = node.properties.find(key);
            return found == node.properties.end() ? std::string() : found->second;
        };
        PipeWireVideoNode source{node.id, property(PW_KEY_NODE_NAME),
                                 property(PW_KEY_NODE_DESCRIPTION), node.running};
        // An absent property and an empty one are treated alike: both fall through to the next
        // choice.
        if (source.description.empty()) {
            source.description = property(PW_KEY_NODE_NICK);
        }
        if (source.description.empty()) {
            source.description = source.name;
        }
        sources.push_back(std::move(source));
    }
    return sources;
}

std::vector<PipeWireNode> pipeWireNodes(const std::vector<std::string>& classes,
                                        std::chrono::milliseconds limit) {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
    std::vector<PipeWireNode> result;
    Reader reader;
    reader.classes = classes;
    reader.loop = pw_main_loop_new(nullptr);
    if (!reader.loop) {
        return result;
    }
    pw_context* context = pw_context_new(pw_main_loop_get_loop(reader.loop), nullptr, 0);
    if (context) {
        reader.core = pw_context_connect(context, nullptr, 0);
    }
    if (reader.core) {
        pw_core_add_listener(reader.core, &reader.coreListener, &coreEvents, &reader);
        reader.registry = pw_core_get_registry(reader.core, PW_VERSION_REGISTRY, 0);
        pw_registry_add_listener(reader.registry, &reader.registryListener, &registryEvents,
                                 &reader);
        reader.syncSeq = pw_core_sync(reader.core, PW_ID_CORE, 0);
        spa_source* timer =
            pw_loop_add_timer(pw_main_loop_get_loop(reader.loop), onTimeout, &reader);
        const auto ns = std::chrono::nanoseconds(limit).count();
        // Splits the limit for the timer: 1500 ms becomes 1 s and 500000000 ns. With no repeat
        // interval it fires once.
        timespec until{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
        pw_loop_update_timer(pw_main_loop_get_loop(reader.loop), timer, &until, nullptr, false);
        pw_main_loop_run(reader.loop);
        const bool complete = reader.rounds >= 2;
        for (Bound& bound : reader.nodes) {
            if (complete) {
                // A stream's process facts are its client's.
                const auto client = bound.node.properties.find(PW_KEY_CLIENT_ID);
                if (client != bound.node.properties.end()) {
                    if (const auto found = reader.clients.find(client->second); found != reader.clients.end()) {
                        // insert keeps keys the node already has, so the client only fills gaps.
                        // The merge waits until the loop has ended because a client may be
                        // announced after its node.
                        bound.node.properties.insert(found->second.begin(), found->second.end());
                    }
                }
                result.push_back(bound.node);
            }
            if (bound.proxy) {
                // The hook lives in the Bound, so it is unlinked before the proxy goes. Teardown
                // then runs from the inside out: proxies, registry, core, context, loop.
                spa_hook_remove(&bound.listener);
                pw_proxy_destroy(bound.proxy);
            }
        }
        spa_hook_remove(&reader.registryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(reader.registry));
        spa_hook_remove(&reader.coreListener);
        pw_core_disconnect(reader.core);
    }
    if (context) {
        pw_context_destroy(context);
    }
    pw_main_loop_destroy(reader.loop);
    return result;
}

}  // namespace dorediz::platform
