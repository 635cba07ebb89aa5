/*
 * Collects three desktop settings into flags that widgets read when painting, and emits changed()
 * only when a flag really takes a new value. followDesktop() subscribes to the settings portal and
 * GSettings once, then reads the portal, GSettings and the X compositor. The portal answers later,
 * and from its first usable answer on, GSettings no longer decides contrast. Compositor changes
 * arrive over a private X connection whose socket is watched by the Qt event loop.
 */
#include "dorediz/Views/Accessibility.h"

#include "platform/system/Log.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QSocketNotifier>
#include <QWidget>

#include <gio/gio.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <string>

namespace dorediz::views {
namespace {

const platform::Log& log() {
    static const platform::Log l("app.dorediz", "accessibility");
    return l;
}

constexpr auto kPortalService = "org.freedesktop.portal.Desktop";
constexpr auto kPortalPath = "/org/freedesktop/portal/desktop";
constexpr auto kPortalSettings = "org.freedesktop.portal.Settings";
constexpr auto kAppearance = "org.freedesktop.appearance";

// A GSettings object for `schema`, or null when the schema is not installed (g_settings_new
// would abort the process).
GSettings* settingsFor(const char* schema, const char* key) {
    // The default source can be null when no schemas are installed at all. The key is checked as
    // well as the schema, because reading a key that the schema lacks also aborts the process.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) {
        return nullptr;
    }
    GSettingsSchema* found = g_settings_schema_source_lookup(source, schema, TRUE);
    if (!found) {
        return nullptr;
    }
    const bool hasKey = g_settings_schema_has_key(found, key);
    g_settings_schema_unref(found);
    return hasKey ? g_settings_new(schema) : nullptr;
}

// Portal values arrive wrapped in one or more variants.
QVariant unwrapped(QVariant value) {
    // The depth limit of 4 keeps a malformed, deeply nested value from holding the loop; what is
    // left then is still a variant and fails the type check in portalContrast().
    for (int depth = 0; depth < 4 && value.canConvert<QDBusVariant>() &&
                        value.userType() == qMetaTypeId<QDBusVariant>();
         ++depth) {
        value = value.value<QDBusVariant>().variant();
    }
    return value;
}

}  // namespace

Accessibility& Accessibility::shared() {
    // Allocated once and not deleted, so widgets that go away late during exit can still reach it.
    static Accessibility* instance = new Accessibility();
    return *instance;
}

void Accessibility::setIncreaseContrast(bool on) {
    // The comparison matters because each desktop signal reads all its flags again; without it,
    // unchanged values would repaint the widgets.
    if (increaseContrast_ != on) {
        increaseContrast_ = on;
        Q_EMIT changed();
    }
}

void Accessibility::setReduceMotion(bool on) {
    if (reduceMotion_ != on) {
        reduceMotion_ = on;
        Q_EMIT changed();
    }
}

void Accessibility::setReduceTransparency(bool on) {
    if (reduceTransparency_ != on) {
        reduceTransparency_ = on;
        Q_EMIT changed();
    }
}

// Any of the listed integer types makes the answer known, whatever its value: 1 gives true, while
// 0 and 2 give false with `known` true and so turn contrast off. A string or an invalid variant
// leaves `known` false, and callers then keep the flag as it is.
bool Accessibility::portalContrast(const QVariant& value, bool* known) {
    const QVariant v = unwrapped(value);
    const int type = v.userType();
    if (type == QMetaType::UInt || type == QMetaType::Int || type == QMetaType::UChar ||
        type == QMetaType::UShort || type == QMetaType::ULongLong || type == QMetaType::LongLong) {
        *known = true;
        return v.toLongLong() == 1;
    }
    *known = false;
    return false;
}

void Accessibility::followDesktop(const QDBusConnection& bus) {
    // Guards the subscriptions, since a second connect would run each handler twice. The reads at
    // the end are outside it and repeat on each call.
    if (!following_) {
        following_ = true;
        a11ySettings_ = settingsFor("org.gnome.desktop.a11y.interface", "high-contrast");
        interfaceSettings_ = settingsFor("org.gnome.desktop.interface", "enable-animations");
        // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK needs for
        // its cast.
        auto onChange = +[](GSettings*, gchar*, gpointer self) {
            static_cast<Accessibility*>(self)->readGSettings();
        };
        if (a11ySettings_) {
            g_signal_connect(a11ySettings_, "changed::high-contrast", G_CALLBACK(onChange), this);
        }
        if (interfaceSettings_) {
            g_signal_connect(interfaceSettings_, "changed::enable-animations", G_CALLBACK(onChange),
                             this);
        }
        // connect() is not const, so it needs a copy; the copy refers to the same underlying bus
        // connection.
        QDBusConnection watched = bus;
        if (watched.isConnected()) {
            if (!watched.connect(kPortalService, kPortalPath, kPortalSettings, "SettingChanged", this,
                             SLOT(portalSettingChanged(QDBusMessage)))) {
                log().notice("could not follow the settings portal's changes");
            }
        }
    }
    // This only sends the request. readGSettings() therefore supplies a first contrast value right
    // away, and the portal's reply replaces it once the event loop delivers it.
    readPortal(bus);
    readGSettings();
    readCompositor();
}

void Accessibility::readGSettings() {
    // Once the portal has given a usable answer, a GSettings change must not overwrite it. Motion
    // has no portal source here, so it is read in any case.
    if (a11ySettings_ && !portalKnowsContrast_) {
        setIncreaseContrast(
            g_settings_get_boolean(static_cast<GSettings*>(a11ySettings_), "high-contrast"));
    }
    if (interfaceSettings_) {
        // The setting says whether animations are enabled, so it is inverted.
        setReduceMotion(!g_settings_get_boolean(static_cast<GSettings*>(interfaceSettings_),
                                                "enable-animations"));
    }
}

void Accessibility::readPortal(QDBusConnection bus) {
    if (!bus.isConnected()) {
        portalKnowsContrast_ = false;  // no portal to ask: GSettings is in charge
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalSettings, "Read");
    call << QString(kAppearance) << QString("contrast");
    // Asynchronous with a limit of 2000 ms, so a slow or hanging portal does not block the main
    // thread.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        // The watcher is still emitting its signal here, so it is deleted from the event loop
        // rather than directly.
        w->deleteLater();
        QDBusPendingReply<QDBusVariant> reply = *w;
        if (reply.isError()) {
            return;  // no portal or no such key: GSettings stays in charge
        }
        bool known = false;
        const bool on = portalContrast(reply.argumentAt(0), &known);
        if (!known) {
            log().notice("the settings portal answered contrast with an unexpected type");
            return;
        }
        portalKnowsContrast_ = true;
        setIncreaseContrast(on);
    });
}

void Accessibility::portalSettingChanged(const QDBusMessage& message) {
    const QList<QVariant> args = message.arguments();
    // The signal carries namespace, key and value, and it is sent for other settings too, so
    // anything but contrast is dropped. A usable value puts the portal in charge even if the first
    // read failed.
    if (args.size() != 3 || args[0].toString() != kAppearance || args[1].toString() != "contrast") {
        return;
    }
    bool known = false;
    const bool on = portalContrast(args[2], &known);
    if (known) {
        portalKnowsContrast_ = true;
        setIncreaseContrast(on);
    }
}

void Accessibility::readCompositor() {
    // Without an X display there is nothing to ask; the flag keeps its value.
    if (!xcb_) {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            return;
        }
        xcb_connection_t* c = xcb_connect(nullptr, &screen_);
        // xcb_connect returns an object even when connecting fails, and that object still has to
        // be released. xcb_ stays null then, so the next followDesktop() tries again.
        if (!c || xcb_connection_has_error(c)) {
            if (c) {
                xcb_disconnect(c);
            }
            return;
        }
        xcb_ = c;
        // The selection name ends in the screen number: screen 0 gives "_NET_WM_CM_S0". The 0
        // passed below for only_if_exists creates the atom if needed, so it can be watched before
        // any compositor has run.
        const std::string name = "_NET_WM_CM_S" + std::to_string(screen_);
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
        if (atom) {
            compositorAtom_ = atom->atom;
            free(atom);
        }
        // Subscribes before the owner is asked for below, so a compositor that starts or stops in
        // between still produces an event. xcb_ and the atom must be set by now, as this call
        // reads both.
        followCompositor();
    }
    auto* c = static_cast<xcb_connection_t*>(xcb_);
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, compositorAtom_), nullptr);
    // Without a reply the flag keeps its value; only an actual answer of no owner counts as no
    // compositor.
    if (owner) {
        setReduceTransparency(owner->owner == XCB_NONE);
        free(owner);
    }
}

void Accessibility::followCompositor() {
    auto* c = static_cast<xcb_connection_t*>(xcb_);
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (!ext || !ext->present || compositorAtom_ == XCB_NONE) {
        return;
    }
    // The XFixes protocol requires a client to negotiate the version before its other requests.
    // Only the exchange matters, so the reply is freed unread.
    free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Walks to the screen that xcb_connect chose, because the selection is watched through that
    // screen's root window.
    for (int i = 0; i < screen_ && it.rem; ++i) {
        xcb_screen_next(&it);
    }
    if (!it.rem) {
        return;
    }
    // The three masks cover a compositor taking the selection, its window being destroyed and its
    // connection closing, so a crash is noticed as well as a normal start.
    xcb_xfixes_select_selection_input(
        c, it.data->root, compositorAtom_,
        XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
            XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
            XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    // Requests are buffered; without the flush the subscription might not reach the server until
    // some later request.
    xcb_flush(c);
    // Extension events are numbered from a base the server assigns, so the event code has to be
    // computed at run time.
    const uint8_t notify = ext->first_event + XCB_XFIXES_SELECTION_NOTIFY;
    auto* notifier = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, c, notify] {
        bool changed = false;
        // Takes all queued events and frees each one, so a burst of changes leads to a single new
        // read. The mask 0x7f removes the bit that marks events sent by another client.
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            changed = changed || (event->response_type & 0x7f) == notify;
            free(event);
        }
        if (changed) {
            // xcb_ is set by now, so this only asks for the owner again and adds no second
            // subscription or notifier.
            readCompositor();
        }
    });
}

void repaintOnAccessibilityChange(QWidget* widget) {
    // The widget is passed as the context object, so Qt drops the connection when the widget is
    // destroyed and the lambda does not run with a dead pointer.
    QObject::connect(&Accessibility::shared(), &Accessibility::changed, widget,
                     [widget] { widget->update(); });
}

}  // namespace dorediz::views
