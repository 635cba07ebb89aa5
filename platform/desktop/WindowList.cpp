#include "platform/desktop/WindowList.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/runtime/Lifetime.h"
#include "platform/runtime/MainThread.h"

namespace dorediz::platform {
namespace {

enum Atom : std::size_t {
    supportingCheck,
    clientListStacking,
    activeWindow,
    wmPid,
    windowType,
    typeDock,
    typeUtility,
    typeDialog,
    typeNormal,
    wmState,
    stateAbove,
    stateModal,
    stateHidden,
    windowOpacity,
    frameExtents,
    clientList,
    atomCount
};

constexpr std::array<const char*, atomCount> atomNames{
    "_NET_SUPPORTING_WM_CHECK", "_NET_CLIENT_LIST_STACKING", "_NET_ACTIVE_WINDOW",
    "_NET_WM_PID",              "_NET_WM_WINDOW_TYPE",       "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_STATE",            "_NET_WM_STATE_ABOVE",       "_NET_WM_STATE_MODAL",
    "_NET_WM_STATE_HIDDEN",     "_NET_WM_WINDOW_OPACITY",    "_NET_FRAME_EXTENTS",
    "_NET_CLIENT_LIST"};

// Properties are at most this many 32-bit items here; longer lists are cut, so a hostile
// client cannot make a read large.
constexpr std::uint32_t maxItems = 4096;
// Decorations wider than this are not decorations.
constexpr std::uint32_t maxExtent = 1024;

template <typename T>
struct Freed {
    T* p = nullptr;
    ~Freed() { std::free(p); }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

std::vector<std::uint32_t> values(xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 32) {
        return {};
    }
    const int count = std::max(xcb_get_property_value_length(reply) / 4, 0);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(count));
    if (count > 0) {
        std::memcpy(out.data(), xcb_get_property_value(reply), out.size() * 4);
    }
    return out;
}

}  // namespace

struct WindowList::Impl {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    std::uint16_t rootHeight = 0;
    std::array<xcb_atom_t, atomCount> atoms{};
    std::unique_ptr<QSocketNotifier> notifier;
    std::function<void(std::optional<std::int32_t>)> changed;
    std::function<void()> listChanged;
    // Changes seen and not yet reported.
    bool activeMoved = false;
    bool listMoved = false;
    bool reportPosted = false;
    Lifetime lifetime;

    // Notes the changes among the events waiting: those on the socket too with `fromSocket`,
    // else only those xcb already read. Errors about windows that went away come as events
    // too; they are let go here.
    void take(bool fromSocket) {
        while (xcb_generic_event_t* event =
                   fromSocket ? xcb_poll_for_event(c) : xcb_poll_for_queued_event(c)) {
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                const auto* property = reinterpret_cast<xcb_property_notify_event_t*>(event);
                activeMoved |= property->window == root && property->atom == atoms[activeWindow];
                listMoved |= property->window == root && property->atom == atoms[clientList];
            }
            std::free(event);
        }
    }

    xcb_get_property_cookie_t ask(xcb_window_t w, Atom a, xcb_atom_t type = XCB_ATOM_ANY) {
        return xcb_get_property(c, 0, w, atoms[a], type, 0, maxItems);
    }
    std::vector<std::uint32_t> answer(xcb_get_property_cookie_t cookie) {
        Freed<xcb_get_property_reply_t> reply{xcb_get_property_reply(c, cookie, nullptr)};
        return values(reply.p);
    }

    bool managerRuns() {
        const auto check = answer(ask(root, supportingCheck, XCB_ATOM_WINDOW));
        if (check.empty()) {
            return false;
        }
        // A stale property outlives its manager; the check window names itself while it runs.
        const auto self = answer(ask(check[0], supportingCheck, XCB_ATOM_WINDOW));
        return !self.empty() && self[0] == check[0];
    }

    // Bottom to top.
    std::vector<xcb_window_t> stacking() {
        if (managerRuns()) {
            auto list = answer(ask(root, clientListStacking, XCB_ATOM_WINDOW));
            if (!list.empty()) {
                return list;
            }
        }
        Freed<xcb_query_tree_reply_t> tree{
            xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr)};
        if (!tree) {
            return {};
        }
        const xcb_window_t* children = xcb_query_tree_children(tree.p);
        return {children, children + xcb_query_tree_children_length(tree.p)};
    }

    struct Asked {
        xcb_window_t window;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t origin;
        xcb_get_property_cookie_t pid, type, state, opacity, extents;
    };
    Asked ask(xcb_window_t w) {
        return {w,
                xcb_get_window_attributes(c, w),
                xcb_get_geometry(c, w),
                xcb_translate_coordinates(c, w, root, 0, 0),
                ask(w, wmPid, XCB_ATOM_CARDINAL),
                ask(w, windowType, XCB_ATOM_ATOM),
                ask(w, wmState, XCB_ATOM_ATOM),
                ask(w, windowOpacity, XCB_ATOM_CARDINAL),
                ask(w, frameExtents, XCB_ATOM_CARDINAL)};
    }
    // `all`: minimised, unmapped and transparent windows too.
    std::optional<DesktopWindow> read(const Asked& asked, bool all, bool& vanished);
    std::vector<DesktopWindow> list(bool all);
};

WindowList::WindowList(const std::string& display) : impl_(std::make_unique<Impl>()) {
    int screenNumber = 0;
    impl_->c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
    if (!impl_->c || xcb_connection_has_error(impl_->c)) {
        if (impl_->c) {
            xcb_disconnect(impl_->c);
        }
        impl_->c = nullptr;
        return;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(impl_->c));
    for (int i = 0; i < screenNumber && it.rem; ++i) {
        xcb_screen_next(&it);
    }
    impl_->root = it.data ? it.data->root : 0;
    impl_->rootHeight = it.data ? it.data->height_in_pixels : 0;
    std::array<xcb_intern_atom_cookie_t, atomCount> cookies{};
    for (std::size_t i = 0; i < atomCount; ++i) {
        cookies[i] = xcb_intern_atom(impl_->c, 0, std::uint16_t(std::strlen(atomNames[i])),
                                     atomNames[i]);
    }
    for (std::size_t i = 0; i < atomCount; ++i) {
        Freed<xcb_intern_atom_reply_t> reply{xcb_intern_atom_reply(impl_->c, cookies[i], nullptr)};
        impl_->atoms[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
}

WindowList::~WindowList() {
    impl_->notifier.reset();
    if (impl_->c) {
        xcb_disconnect(impl_->c);
    }
}

bool WindowList::connected() const {
    return impl_->c && !xcb_connection_has_error(impl_->c);
}

std::optional<DesktopWindow> WindowList::Impl::read(const Asked& asked, bool all,
                                                    bool& vanished) {
    const xcb_window_t w = asked.window;
    Freed<xcb_get_window_attributes_reply_t> attr{
        xcb_get_window_attributes_reply(c, asked.attributes, nullptr)};
    Freed<xcb_get_geometry_reply_t> geo{xcb_get_geometry_reply(c, asked.geometry, nullptr)};
    Freed<xcb_translate_coordinates_reply_t> at{
        xcb_translate_coordinates_reply(c, asked.origin, nullptr)};
    const auto pid = answer(asked.pid);
    const auto types = answer(asked.type);
    const auto states = answer(asked.state);
    const auto opacity = answer(asked.opacity);
    const auto extents = answer(asked.extents);
    if (!attr || !geo || !at) {
        vanished = true;
        return std::nullopt;
    }
    const auto has = [](const std::vector<std::uint32_t>& list, xcb_atom_t atom) {
        return atom != XCB_ATOM_NONE && std::find(list.begin(), list.end(), atom) != list.end();
    };
    const bool shown = attr->map_state == XCB_MAP_STATE_VIEWABLE &&
                       !has(states, atoms[stateHidden]) && !(!opacity.empty() && opacity[0] == 0);
    if (attr->_class == XCB_WINDOW_CLASS_INPUT_ONLY || (!shown && !all)) {
        return std::nullopt;
    }
    DesktopWindow window;
    window.id = w;
    if (!pid.empty() && pid[0] > 0 && pid[0] <= 0x7fffffffu) {
        window.pid = std::int32_t(pid[0]);
    }
    std::array<std::uint32_t, 4> frame{};  // left, right, top, bottom
    if (extents.size() >= 4 &&
        std::all_of(extents.begin(), extents.begin() + 4,
                    [](std::uint32_t e) { return e <= maxExtent; })) {
        std::copy(extents.begin(), extents.begin() + 4, frame.begin());
    }
    window.x = double(at->dst_x) - frame[0];
    window.y = double(at->dst_y) - frame[2];
    window.width = double(geo->width) + frame[0] + frame[1];
    window.height = double(geo->height) + frame[2] + frame[3];
    if (has(types, atoms[typeDock])) {
        window.level = WindowList::dockLevel;
    } else if (has(states, atoms[stateModal])) {
        window.level = WindowList::modalPanelLevel;
    } else if (has(states, atoms[stateAbove]) || has(types, atoms[typeUtility]) ||
               has(types, atoms[typeDialog])) {
        window.level = WindowList::floatingLevel;
    }
    window.normal = types.empty() || types[0] == atoms[typeNormal];
    return window;
}

std::vector<DesktopWindow> WindowList::onScreen() {
    if (!connected()) {
        return {};
    }
    auto windows = impl_->list(false);
    settle();
    return windows;
}

std::vector<DesktopWindow> WindowList::Impl::list(bool all) {
    std::vector<DesktopWindow> windows;
    // A window that goes away mid-read (or the manager with all its frames) makes the list
    // stale: read it again, a few times at most.
    for (int attempt = 0; attempt < 3; ++attempt) {
        windows.clear();
        bool vanished = false;
        const auto order = stacking();
        // Everything asked at once, the answers collected after: one round trip in all.
        std::vector<Asked> asked;
        asked.reserve(order.size());
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            asked.push_back(ask(*it));
        }
        for (const Asked& a : asked) {
            if (auto window = read(a, all, vanished)) {
                windows.push_back(*window);
            }
        }
        if (!vanished) {
            break;
        }
    }
    return windows;
}

std::optional<double> WindowList::screenHeight() const {
    if (!connected()) {
        return std::nullopt;
    }
    return double(impl_->rootHeight);
}

std::optional<std::int32_t> WindowList::frontmost() {
    if (!connected()) {
        return std::nullopt;
    }
    const auto active = impl_->answer(impl_->ask(impl_->root, activeWindow, XCB_ATOM_WINDOW));
    if (active.empty() || active[0] == XCB_WINDOW_NONE) {
        settle();
        return std::nullopt;
    }
    const auto pid = impl_->answer(impl_->ask(active[0], wmPid, XCB_ATOM_CARDINAL));
    settle();
    if (pid.empty() || pid[0] == 0 || pid[0] > 0x7fffffffu) {
        return std::nullopt;
    }
    return std::int32_t(pid[0]);
}

bool WindowList::activate(std::int32_t pid) {
    if (!connected()) {
        return false;
    }
    // A minimised window is activated (and so brought back) too.
    const auto windows = impl_->list(true);
    settle();
    const auto target = std::find_if(windows.begin(), windows.end(), [&](const DesktopWindow& w) {
        return w.pid == pid && w.normal && w.level == normalLevel;
    });
    if (target == windows.end()) {
        return false;
    }
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = target->id;
    event.type = impl_->atoms[activeWindow];
    event.data.data32[0] = 2;  // source indication: a pager
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(impl_->c, 0, impl_->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(impl_->c);
    return true;
}

void WindowList::onActiveChanged(std::function<void(std::optional<std::int32_t>)> changed) {
    impl_->changed = std::move(changed);
    follow();
}

void WindowList::onListChanged(std::function<void()> changed) {
    impl_->listChanged = std::move(changed);
    follow();
}

void WindowList::follow() {
    if (!connected() || (!impl_->changed && !impl_->listChanged)) {
        impl_->notifier.reset();
        return;
    }
    if (impl_->notifier) {
        return;
    }
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(impl_->c, impl_->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(impl_->c);
    impl_->notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(impl_->c),
                                                        QSocketNotifier::Read);
    QObject::connect(impl_->notifier.get(), &QSocketNotifier::activated, [this] {
        impl_->take(true);
        report();
    });
}

void WindowList::report() {
    if (xcb_connection_has_error(impl_->c)) {
        if (impl_->notifier) {
            impl_->notifier->setEnabled(false);
        }
        return;
    }
    const bool activeMoved = std::exchange(impl_->activeMoved, false);
    const bool listMoved = std::exchange(impl_->listMoved, false);
    // Either callback may end the following: each is looked at only just before its call.
    if (activeMoved && impl_->changed) {
        impl_->changed(frontmost());
    }
    if (listMoved && impl_->listChanged) {
        impl_->listChanged();
    }
}

// A read waits for its answer on the socket the changes come through, and xcb keeps the events
// it read on the way; the socket then has nothing for the notifier, so the changes among them
// are reported from the event loop instead.
void WindowList::settle() {
    impl_->take(false);
    if (!(impl_->activeMoved || impl_->listMoved) || !impl_->notifier || impl_->reportPosted) {
        return;
    }
    impl_->reportPosted = true;
    MainThread::post([this, alive = impl_->lifetime.guard()] {
        if (!alive) {
            return;
        }
        impl_->reportPosted = false;
        report();
    });
}

}  // namespace dorediz::platform
