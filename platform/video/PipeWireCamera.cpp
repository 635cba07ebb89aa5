/*
 * Offers a video source node to PipeWire and feeds it BGRA frames. A thread loop serves the
 * connection, the registry view and the stream; callbacks run under its lock, and public methods
 * take that lock before touching those objects. A separate mutex guards what other threads share:
 * clients, negotiated size, node id, preferred format and the staged frame. Control runs from
 * connect to addStream to publish, which stages a copy and triggers onProcess to move it into a
 * PipeWire buffer. Where both locks are held, the loop lock comes first.
 */
#include "platform/video/PipeWireCamera.h"

#include <fmt/format.h>
#include <pipewire/pipewire.h>
#include <spa/debug/types.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

#include "platform/audio/PipeWireCore.h"
#include "platform/video/ProcessFiles.h"

namespace dorediz::platform {

namespace {

std::optional<std::string> dictValue(const spa_dict* props, const char* key) {
    if (props == nullptr) {
        return std::nullopt;
    }
    const char* value = spa_dict_lookup(props, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

// Accepts a whole decimal number that fits 32 bits. "12x" fails because parsing stops at the x,
// and "4294967296" because it is one too large. Empty text is refused first, since strtoul would
// read it as 0; errno is cleared because strtoul sets it only on failure.
std::optional<std::uint32_t> dictNumber(const spa_dict* props, const char* key) {
    const auto text = dictValue(props, key);
    if (!text || text->empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text->c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value > 0xffffffffUL) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

struct PipeWireCamera::Impl {
    // One registry link together with the proxy bound to it. Its address is the listeners' data
    // pointer and the hooks sit in PipeWire's listener lists, so it must not move or be copied
    // while attached; hence the unique_ptr in the containers.
    struct LinkState {
        Impl* owner = nullptr;
        std::uint32_t id = 0;
        std::uint32_t outputNode = 0;
        std::uint32_t inputNode = 0;
        // A link does not count as a client until onLinkInfo reports it active.
        pw_link_state state = PW_LINK_STATE_INIT;
        pw_proxy* proxy = nullptr;
        spa_hook listener{};
        spa_hook proxyListener{};
    };
    // pid stays 0 when the registry gives none, and appID stays empty when the client has no
    // portal app id.
    struct ClientState {
        std::int32_t pid = 0;
        std::optional<std::string> appID;
    };

    Description description;
    Events events;

    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    spa_hook coreListener{};
    pw_registry* registry = nullptr;
    spa_hook registryListener{};
    pw_stream* stream = nullptr;
    spa_hook streamListener{};
    // Set when the connection broke. The dead objects stay allocated until teardown, so a non-null
    // core or stream is not proof of a working one; test both.
    bool lost = false;

    // Registry view (loop thread only).
    std::map<std::uint32_t, std::uint32_t> nodeClient;  // node id → client id
    std::map<std::uint32_t, ClientState> clientInfo;
    std::map<std::uint32_t, std::unique_ptr<LinkState>> links;
    // Links whose global went before the daemon dropped our bound proxy: destroying such a
    // proxy ourselves would send a destroy the daemon may no longer know the id for (an
    // error on the core). They wait for the proxy's "removed", which always follows.
    std::vector<std::unique_ptr<LinkState>> retiring;

    // Read from other threads.
    mutable std::mutex mutex;
    // The list last reported, which recomputeClients compares with the new one.
    std::vector<Client> clients;
    std::optional<Size> negotiated;
    std::optional<std::uint32_t> node;
    std::size_t preferredIndex = 0;
    std::uint32_t preferredNum = 30;
    std::uint32_t preferredDenom = 1;
    // The frame waiting for PipeWire's process callback.
    std::vector<std::uint8_t> staging;
    // Bytes between rows as the publisher gave them, which may be more than width × 4.
    std::size_t stagingStride = 0;
    Size stagingSize;
    std::int64_t stagingPts = 0;
    // Set by publish and cleared once onProcess has queued the frame. A second publish before that
    // overwrites the first.
    bool stagingFull = false;
    // Not reset by teardown, so numbering continues after a reconnect.
    std::uint64_t sequence = 0;

    // --- helpers on the loop thread ---

    std::vector<const spa_pod*> formatParams(spa_pod_builder& builder) {
        // Offers one format per size, the wanted size first, as PipeWire prefers earlier entries.
        // With three sizes and preferredIndex 1 the order is 1, 0, 2; an index past the end counts
        // as 0. The returned pods lie in the builder's buffer, which must therefore outlive their
        // use.
        std::size_t first;
        spa_fraction rate;
        {
            std::lock_guard lock(mutex);
            first = preferredIndex < description.sizes.size() ? preferredIndex : 0;
            rate = SPA_FRACTION(preferredNum, preferredDenom);
        }
        if (rate.num == 0 || rate.denom == 0) {
            rate = SPA_FRACTION(description.defaultFPS, 1);
        }
        std::vector<std::size_t> order{first};
        for (std::size_t i = 0; i < description.sizes.size(); ++i) {
            if (i != first) {
                order.push_back(i);
            }
        }
        std::vector<const spa_pod*> params;
        for (std::size_t index : order) {
            const Size& size = description.sizes[index];
            spa_rectangle rectangle = SPA_RECTANGLE(static_cast<std::uint32_t>(size.width),
                                                    static_cast<std::uint32_t>(size.height));
            // The wanted rate is just the default of a range; a consumer may settle on another
            // between minimum and maximum. The other sizes start from the device's default rate.
            spa_fraction preferred =
                index == first ? rate : SPA_FRACTION(description.defaultFPS, 1);
            spa_fraction minimum = SPA_FRACTION(description.minFPS, 1);
            spa_fraction maximum = SPA_FRACTION(description.maxFPS, 1);
            params.push_back(static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
                SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
                SPA_POD_Id(SPA_VIDEO_FORMAT_BGRA), SPA_FORMAT_VIDEO_size,
                SPA_POD_Rectangle(&rectangle), SPA_FORMAT_VIDEO_framerate,
                SPA_POD_CHOICE_RANGE_Fraction(&preferred, &minimum, &maximum))));
        }
        return params;
    }

    // Rebuilds the client list from the registry view and reports it if it changed. Link 40 with
    // input node 52 leads through nodeClient[52] = 31 to clientInfo[31] and its pid. If the node
    // or client is not known yet, the entry goes out without pid and identity, and the callback
    // that adds the missing piece runs this again.
    void recomputeClients() {
        std::vector<Client> now;
        std::optional<std::uint32_t> ours;
        {
            // The node is copied and the lock dropped at once, because the mutex is not recursive
            // and is taken again below.
            std::lock_guard lock(mutex);
            ours = node;
        }
        // With no node or a lost connection the list stays empty, so former clients are reported
        // as gone.
        if (ours && !lost) {
            for (const auto& [id, link] : links) {
                if (link->outputNode != *ours || link->state != PW_LINK_STATE_ACTIVE) {
                    continue;
                }
                Client client;
                client.linkID = id;
                if (auto owner = nodeClient.find(link->inputNode); owner != nodeClient.end()) {
                    if (auto info = clientInfo.find(owner->second); info != clientInfo.end()) {
                        client.pid = info->second.pid;
                        // The portal's app id wins; the executable is looked up only for clients
                        // without one.
                        client.identity =
                            info->second.appID ? info->second.appID : executableOf(client.pid);
                    }
                }
                now.push_back(std::move(client));
            }
        }
        {
            std::lock_guard lock(mutex);
            // links is ordered by id, so the same clients compare equal whatever order they
            // arrived in.
            if (now == clients) {
                return;
            }
            clients = now;
        }
        // Called after the mutex is released, so a handler can call streamingClients without
        // blocking on itself.
        if (events.clientsChanged) {
            events.clientsChanged(now);
        }
    }

    // The hooks come out first, so PipeWire holds no pointers into a LinkState that its caller is
    // about to free.
    static void releaseProxy(LinkState& link) {
        spa_hook_remove(&link.listener);
        spa_hook_remove(&link.proxyListener);
        pw_proxy_destroy(link.proxy);
        link.proxy = nullptr;
    }

    // Needs the loop lock and copes with a state that is only partly built. Proxies and stream
    // belong to the core, so they go before the disconnect. Clients are cleared without a
    // clientsChanged event, unlike on a lost connection.
    void teardown() {
        for (auto& [id, link] : links) {
            releaseProxy(*link);
        }
        links.clear();
        for (auto& link : retiring) {
            releaseProxy(*link);
        }
        retiring.clear();
        nodeClient.clear();
        clientInfo.clear();
        if (stream != nullptr) {
            spa_hook_remove(&streamListener);
            pw_stream_destroy(stream);
            stream = nullptr;
        }
        pipewire::disconnect(registry, registryListener, core, coreListener);
        lost = false;
        std::lock_guard lock(mutex);
        clients.clear();
        negotiated.reset();
        node.reset();
        stagingFull = false;
    }

    // --- PipeWire callbacks ---

    static void onCoreError(void* data, std::uint32_t id, int seq, int res, const char* message) {
        auto* self = static_cast<Impl*>(data);
        // One broken connection can raise several errors; the first alone is reported.
        if (self->lost) {
            return;
        }
        // Only a broken connection loses the node. Anything else is about one object (a
        // message that crossed that object's removal, a bind to a global already gone): the
        // connection and the stream go on serving their consumers.
        if (!endsConnection(id, res, message)) {
            if (self->events.warning) {
                self->events.warning(fmt::format("PipeWire error on object {} (seq {}): {}", id,
                                                 seq, describe(res, message)));
            }
            return;
        }
        // Set before recomputeClients, which then yields an empty list. Listeners thus hear that
        // the clients left before they hear of the disconnect.
        self->lost = true;
        self->recomputeClients();
        if (self->events.disconnected) {
            self->events.disconnected(describe(res, message));
        }
    }

    // The client library reports its own socket's failure on the core as "connection error"
    // with the socket's errno: a hang-up is EPIPE, but a daemon that exits before reading
    // what was sent to it resets the connection instead. Either way the socket is closed.
    static bool endsConnection(std::uint32_t id, int res, const char* message) {
        if (id != PW_ID_CORE) {
            return false;
        }
        // res is a negative errno: on Linux, -32 becomes 32, which is EPIPE.
        switch (-res) {
            case EPIPE:
            case ECONNRESET:
            case ECONNABORTED:
            case ENOTCONN:
            case ESHUTDOWN:
                return true;
            default:
                // Other socket errors are recognised by the exact text alone, so a longer message
                // does not match.
                return message != nullptr && std::string_view(message) == "connection error";
        }
    }

    // "connection error" with -EPIPE becomes "connection error: Broken pipe". Without a message
    // the errno text stands alone, and with res of 0 or more the message does.
    static std::string describe(int res, const char* message) {
        std::string text = message ? message : "";
        if (res < 0) {
            text += text.empty() ? "" : ": ";
            text += std::strerror(-res);
        }
        return text;
    }

    // Sorts announced objects into the registry view. Nodes and clients can complete an existing
    // entry, so they lead to a recompute at once; a new link waits for onLinkInfo, since its state
    // is not known yet.
    static void onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type,
                         std::uint32_t, const spa_dict* props) {
        auto* self = static_cast<Impl*>(data);
        const std::string_view kind = type ? type : "";
        if (kind == PW_TYPE_INTERFACE_Node) {
            if (auto owner = dictNumber(props, PW_KEY_CLIENT_ID)) {
                self->nodeClient[id] = *owner;
            }
        } else if (kind == PW_TYPE_INTERFACE_Client) {
            ClientState state;
            // The daemon takes this pid from the client's socket, whereas application.process.id
            // is whatever the client says of itself.
            if (auto pid = dictNumber(props, PW_KEY_SEC_PID)) {
                state.pid = static_cast<std::int32_t>(*pid);
            }
            state.appID = dictValue(props, "pipewire.access.portal.app_id");
            self->clientInfo[id] = std::move(state);
        } else if (kind == PW_TYPE_INTERFACE_Link) {
            auto output = dictNumber(props, PW_KEY_LINK_OUTPUT_NODE);
            auto input = dictNumber(props, PW_KEY_LINK_INPUT_NODE);
            if (!output || !input) {
                return;
            }
            auto link = std::make_unique<LinkState>();
            link->owner = self;
            link->id = id;
            link->outputNode = *output;
            link->inputNode = *input;
            link->proxy = static_cast<pw_proxy*>(
                pw_registry_bind(self->registry, id, type, PW_VERSION_LINK, 0));
            if (link->proxy == nullptr) {
                return;
            }
            // PipeWire keeps a pointer to an event table, not a copy, so each table must outlive
            // its listener. That is why they are static here and in connect and addStream.
            static const pw_link_events linkEvents = [] {
                pw_link_events e{};
                e.version = PW_VERSION_LINK_EVENTS;
                e.info = onLinkInfo;
                return e;
            }();
            static const pw_proxy_events proxyEvents = [] {
                pw_proxy_events e{};
                e.version = PW_VERSION_PROXY_EVENTS;
                e.removed = onLinkRemoved;
                return e;
            }();
            pw_link_add_listener(reinterpret_cast<pw_link*>(link->proxy), &link->listener,
                                 &linkEvents, link.get());
            pw_proxy_add_listener(link->proxy, &link->proxyListener, &proxyEvents, link.get());
            // Moving the unique_ptr leaves the LinkState where it is, so the address given to the
            // listeners above stays valid.
            self->links[id] = std::move(link);
            return;
        } else {
            return;
        }
        self->recomputeClients();
    }

    // A removal names an id but no type, so every map is tried. The link leaves links right away
    // and stops counting as a client, even while its proxy still waits in retiring.
    static void onGlobalRemove(void* data, std::uint32_t id) {
        auto* self = static_cast<Impl*>(data);
        if (auto found = self->links.find(id); found != self->links.end()) {
            self->retiring.push_back(std::move(found->second));
            self->links.erase(found);
        }
        self->nodeClient.erase(id);
        self->clientInfo.erase(id);
        self->recomputeClients();
    }

    // The daemon dropped the object behind a bound link (its global went, or the bind came
    // too late for it): the proxy can go without a word to the daemon.
    static void onLinkRemoved(void* data) {
        auto* link = static_cast<LinkState*>(data);
        // Read the owner now: the erase calls below free the LinkState.
        Impl* self = link->owner;
        releaseProxy(*link);
        auto retired = std::find_if(self->retiring.begin(), self->retiring.end(),
                                    [&](const auto& entry) { return entry.get() == link; });
        if (retired != self->retiring.end()) {
            self->retiring.erase(retired);
            return;
        }
        // An id can be used again by a newer link, so the entry must also be this very object
        // before it is erased.
        if (auto found = self->links.find(link->id);
            found != self->links.end() && found->second.get() == link) {
            self->links.erase(found);
            self->recomputeClients();
        }
    }

    // A late report for a retired link changes nothing in the list, because recomputeClients walks
    // links alone.
    static void onLinkInfo(void* data, const pw_link_info* info) {
        auto* link = static_cast<LinkState*>(data);
        if (info == nullptr) {
            return;
        }
        link->state = info->state;
        link->owner->recomputeClients();
    }

    static void onStreamState(void* data, pw_stream_state, pw_stream_state state, const char*) {
        auto* self = static_cast<Impl*>(data);
        // The daemon has given the stream its node id by these states. Links to it may already be
        // in the registry view, and could not be matched before, so a new id calls for a
        // recompute.
        if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) {
            const std::uint32_t id = pw_stream_get_node_id(self->stream);
            bool changed = false;
            {
                std::lock_guard lock(self->mutex);
                if (id != SPA_ID_INVALID && self->node != id) {
                    self->node = id;
                    changed = true;
                }
            }
            if (changed) {
                self->recomputeClients();
            }
        }
    }

    static void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
        auto* self = static_cast<Impl*>(data);
        if (id != SPA_PARAM_Format) {
            return;
        }
        // No format means the negotiated one was withdrawn; publish then answers EINVAL until
        // another is agreed.
        if (param == nullptr) {
            std::lock_guard lock(self->mutex);
            self->negotiated.reset();
            return;
        }
        std::uint32_t mediaType = 0;
        std::uint32_t mediaSubtype = 0;
        if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 ||
            mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw) {
            return;
        }
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0) {
            return;
        }
        const Size size{static_cast<std::int32_t>(info.size.width),
                        static_cast<std::int32_t>(info.size.height)};
        // Only an offered size is accepted, as its position in the list is what formatNegotiated
        // reports.
        auto found =
            std::find(self->description.sizes.begin(), self->description.sizes.end(), size);
        if (found == self->description.sizes.end()) {
            return;
        }
        {
            std::lock_guard lock(self->mutex);
            self->negotiated = size;
        }
        // Rows are packed: 1280 × 720 gives a stride of 5120 and a buffer of 3686400 bytes.
        // onProcess writes with the same stride, so the two must change together.
        const auto stride = static_cast<std::int32_t>(size.width * 4);
        std::uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* params[2];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
            SPA_PARAM_BUFFERS_size, SPA_POD_Int(stride * size.height), SPA_PARAM_BUFFERS_stride,
            SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
        // Asks for the header in which onProcess puts the time stamp and sequence number.
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
            SPA_POD_Int(sizeof(struct spa_meta_header))));
        pw_stream_update_params(self->stream, params, 2);

        if (self->events.formatNegotiated) {
            Negotiated choice;
            choice.sizeIndex = static_cast<std::size_t>(found - self->description.sizes.begin());
            choice.rateNum = info.framerate.num;
            // A zero denominator becomes 1, so the receiver can divide by it.
            choice.rateDenom = info.framerate.denom == 0 ? 1 : info.framerate.denom;
            self->events.formatNegotiated(choice);
        }
    }

    static void onProcess(void* data) {
        auto* self = static_cast<Impl*>(data);
        std::lock_guard lock(self->mutex);
        // The format can change between publish and this call; a frame staged for the old size
        // must not go into buffers laid out for the new one.
        if (!self->stagingFull || !self->negotiated || !(self->stagingSize == *self->negotiated)) {
            return;
        }
        pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream);
        if (buffer == nullptr) {
            return;  // every buffer is still with the consumers: this frame is dropped
        }
        spa_buffer* spa = buffer->buffer;
        spa_data& plane = spa->datas[0];
        const auto width = static_cast<std::size_t>(self->stagingSize.width);
        const auto height = static_cast<std::size_t>(self->stagingSize.height);
        const std::size_t stride = width * 4;
        // Unmapped or too small memory gets no pixels and a chunk size of 0. The buffer is still
        // queued below, because a dequeued buffer that is not handed back is lost to the stream.
        if (plane.data != nullptr && plane.maxsize >= stride * height) {
            auto* out = static_cast<std::uint8_t*>(plane.data);
            for (std::size_t y = 0; y < height; ++y) {
                // Copied by row because the strides can differ: at 640 pixels published with 2816
                // bytes per row, the source steps 2816, the target 2560, and 2560 bytes are
                // copied.
                std::memcpy(out + y * stride, self->staging.data() + y * self->stagingStride,
                            stride);
            }
            plane.chunk->offset = 0;
            plane.chunk->stride = static_cast<std::int32_t>(stride);
            plane.chunk->size = static_cast<std::uint32_t>(stride * height);
        } else {
            plane.chunk->size = 0;
        }
        // The header is absent if it was not negotiated for this buffer; the frame then goes out
        // without a time stamp.
        if (auto* header = static_cast<spa_meta_header*>(
                spa_buffer_find_meta_data(spa, SPA_META_Header, sizeof(spa_meta_header)))) {
            header->pts = self->stagingPts;
            header->flags = 0;
            header->offset = 0;
            header->dts_offset = 0;
            header->seq = self->sequence++;
        }
        self->stagingFull = false;
        pw_stream_queue_buffer(self->stream, buffer);
    }
};

PipeWireCamera::PipeWireCamera(Description description, Events events)
    : impl_(std::make_unique<Impl>()) {
    pipewire::initialise();
    impl_->description = std::move(description);
    impl_->events = std::move(events);
    impl_->preferredNum = impl_->description.defaultFPS;
    impl_->loop = pw_thread_loop_new("dorediz-pipewire", nullptr);
    // Made before the loop thread starts, so no lock is needed here. The constructor does not
    // connect.
    impl_->context = pw_context_new(pw_thread_loop_get_loop(impl_->loop), nullptr, 0);
    pw_thread_loop_start(impl_->loop);
}

PipeWireCamera::~PipeWireCamera() {
    pw_thread_loop_lock(impl_->loop);
    impl_->teardown();
    // pw_thread_loop_stop waits for the loop thread, which needs this lock to finish, so it must
    // be released first. The context uses the loop and is destroyed before it.
    pw_thread_loop_unlock(impl_->loop);
    pw_thread_loop_stop(impl_->loop);
    pw_context_destroy(impl_->context);
    pw_thread_loop_destroy(impl_->loop);
}

// Does nothing on a live connection. After a loss it clears the old state, stream included, so
// addStream has to be called again. Success does not mean the registry is filled: its objects
// arrive later through onGlobal.
std::error_code PipeWireCamera::connect() {
    pw_thread_loop_lock(impl_->loop);
    if (impl_->core != nullptr && !impl_->lost) {
        pw_thread_loop_unlock(impl_->loop);
        return {};
    }
    impl_->teardown();
    if (impl_->context == nullptr) {
        pw_thread_loop_unlock(impl_->loop);
        return std::error_code(ENOMEM, std::generic_category());
    }
    impl_->core = pw_context_connect(impl_->context, nullptr, 0);
    if (impl_->core == nullptr) {
        // errno is read before the unlock, which could overwrite it.
        const int error = errno != 0 ? errno : ECONNREFUSED;
        pw_thread_loop_unlock(impl_->loop);
        return std::error_code(error, std::generic_category());
    }
    static const pw_core_events coreEvents = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.error = Impl::onCoreError;
        return e;
    }();
    pw_core_add_listener(impl_->core, &impl_->coreListener, &coreEvents, impl_.get());
    impl_->registry = pw_core_get_registry(impl_->core, PW_VERSION_REGISTRY, 0);
    static const pw_registry_events registryEvents = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global = Impl::onGlobal;
        e.global_remove = Impl::onGlobalRemove;
        return e;
    }();
    pw_registry_add_listener(impl_->registry, &impl_->registryListener, &registryEvents,
                             impl_.get());
    pw_thread_loop_unlock(impl_->loop);
    return {};
}

bool PipeWireCamera::isConnected() const {
    pw_thread_loop_lock(impl_->loop);
    const bool connected = impl_->core != nullptr && !impl_->lost;
    pw_thread_loop_unlock(impl_->loop);
    return connected;
}

// Needs a live connection, and succeeds without change if the stream exists. The node id is still
// unknown on return; until onStreamState stores it, publish answers ENOTCONN.
std::error_code PipeWireCamera::addStream() {
    pw_thread_loop_lock(impl_->loop);
    if (impl_->core == nullptr || impl_->lost) {
        pw_thread_loop_unlock(impl_->loop);
        return std::error_code(ENOTCONN, std::generic_category());
    }
    if (impl_->stream != nullptr) {
        pw_thread_loop_unlock(impl_->loop);
        return {};
    }
    const Description& d = impl_->description;
    // pw_stream_new takes ownership of the properties, also when it fails, so they are not freed
    // here.
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_CLASS,
        "Video/Source", PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_NODE_NAME, d.nodeName.c_str(),
        PW_KEY_NODE_DESCRIPTION, d.description.c_str(), PW_KEY_NODE_NICK, d.description.c_str(),
        PW_KEY_DEVICE_VENDOR_NAME, d.vendor.c_str(), PW_KEY_DEVICE_PRODUCT_NAME,
        d.description.c_str(), "dorediz.device.id", d.deviceID.c_str(), "dorediz.stream.id",
        d.streamID.c_str(), nullptr);
    impl_->stream = pw_stream_new(impl_->core, d.description.c_str(), props);
    if (impl_->stream == nullptr) {
        const int error = errno != 0 ? errno : ENOMEM;
        pw_thread_loop_unlock(impl_->loop);
        return std::error_code(error, std::generic_category());
    }
    static const pw_stream_events streamEvents = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = Impl::onStreamState;
        e.param_changed = Impl::onParamChanged;
        e.process = Impl::onProcess;
        return e;
    }();
    pw_stream_add_listener(impl_->stream, &impl_->streamListener, &streamEvents, impl_.get());
    std::vector<std::uint8_t> buffer(4096);
    spa_pod_builder builder =
        SPA_POD_BUILDER_INIT(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    std::vector<const spa_pod*> params = impl_->formatParams(builder);
    // As driver, the stream runs a cycle when publish triggers it, and mapped buffers give
    // onProcess its plane.data pointer. Without the autoconnect flag, the node waits for consumers
    // to be linked to it.
    const int result = pw_stream_connect(
        impl_->stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS),
        params.data(), static_cast<std::uint32_t>(params.size()));
    if (result < 0) {
        // Clearing the pointer lets a later addStream try again; otherwise the failed stream would
        // pass for an existing one.
        spa_hook_remove(&impl_->streamListener);
        pw_stream_destroy(impl_->stream);
        impl_->stream = nullptr;
        pw_thread_loop_unlock(impl_->loop);
        return std::error_code(-result, std::generic_category());
    }
    pw_thread_loop_unlock(impl_->loop);
    return {};
}

bool PipeWireCamera::hasStream() const {
    pw_thread_loop_lock(impl_->loop);
    const bool present = impl_->stream != nullptr && !impl_->lost;
    pw_thread_loop_unlock(impl_->loop);
    return present;
}

// The loop thread and context stay, so connect can be called again.
void PipeWireCamera::disconnect() {
    pw_thread_loop_lock(impl_->loop);
    impl_->teardown();
    pw_thread_loop_unlock(impl_->loop);
}

// The choice is stored even without a stream, and addStream offers it later. A zero denominator
// becomes 1; a zero rate or an index past the end is replaced in formatParams.
void PipeWireCamera::setActiveFormat(std::size_t sizeIndex, std::uint32_t rateNum,
                                     std::uint32_t rateDenom) {
    pw_thread_loop_lock(impl_->loop);
    bool idle;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->preferredIndex = sizeIndex;
        impl_->preferredNum = rateNum;
        impl_->preferredDenom = rateDenom == 0 ? 1 : rateDenom;
        idle = impl_->clients.empty() && !impl_->negotiated;
    }
    // A consumer keeps the format its link fixed (changing the offer under a link that is
    // negotiating stalls it); the offer changes for the next one.
    if (idle && impl_->stream != nullptr && !impl_->lost) {
        std::vector<std::uint8_t> buffer(4096);
        spa_pod_builder builder =
            SPA_POD_BUILDER_INIT(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
        std::vector<const spa_pod*> params = impl_->formatParams(builder);
        pw_stream_update_params(impl_->stream, params.data(),
                                static_cast<std::uint32_t>(params.size()));
    }
    pw_thread_loop_unlock(impl_->loop);
}

// Success means the frame was staged, not that a consumer got it. EINVAL stands for bad arguments
// or a size other than the negotiated one, ENOTCONN for no node yet, and EAGAIN for no active
// client.
std::error_code PipeWireCamera::publish(const std::uint8_t* pixels, std::size_t bytesPerRow,
                                        std::int32_t width, std::int32_t height,
                                        std::int64_t ptsNanoseconds) {
    if (pixels == nullptr || width <= 0 || height <= 0 ||
        bytesPerRow < static_cast<std::size_t>(width) * 4) {
        return std::error_code(EINVAL, std::generic_category());
    }
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->node) {
            return std::error_code(ENOTCONN, std::generic_category());
        }
        if (!impl_->negotiated || !(*impl_->negotiated == Size{width, height})) {
            return std::error_code(EINVAL, std::generic_category());
        }
        if (impl_->clients.empty()) {
            return std::error_code(EAGAIN, std::generic_category());
        }
        // The last row's padding is copied too, so the caller must supply full rows: 480 rows of
        // 2816 bytes are 1351680 bytes. After the copy the caller may reuse its pixels.
        const std::size_t bytes = bytesPerRow * static_cast<std::size_t>(height);
        impl_->staging.resize(bytes);
        std::memcpy(impl_->staging.data(), pixels, bytes);
        impl_->stagingStride = bytesPerRow;
        impl_->stagingSize = Size{width, height};
        impl_->stagingPts = ptsNanoseconds;
        impl_->stagingFull = true;
    }
    // Taken after the mutex is released: teardown and setActiveFormat lock the loop first and the
    // mutex second, so holding the mutex here could deadlock. The stream may have gone in between,
    // hence the test below.
    pw_thread_loop_lock(impl_->loop);
    if (impl_->stream != nullptr && !impl_->lost) {
        pw_stream_trigger_process(impl_->stream);
    }
    pw_thread_loop_unlock(impl_->loop);
    return {};
}

// This and the two getters below take just the mutex and return copies, so they do not wait for
// the loop lock.
std::optional<PipeWireCamera::Size> PipeWireCamera::negotiatedSize() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->negotiated;
}

std::vector<PipeWireCamera::Client> PipeWireCamera::streamingClients() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->clients;
}

std::optional<std::uint32_t> PipeWireCamera::nodeID() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->node;
}

}  // namespace dorediz::platform
