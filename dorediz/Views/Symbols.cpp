/*
 * Maps symbol names to freedesktop icon names and draws the themed icons as flat shapes in one
 * colour. icon and paint both go through pixmap, which prepares the theme, looks the name up,
 * loads the icon and hands it to tinted. A failed lookup or load travels on as a null icon and
 * comes out as an outlined square, so callers get a picture either way. The table is sorted once
 * at start-up and only read after that; the set of names already reported is shared too and
 * guarded by a mutex.
 */
#include "dorediz/Views/Symbols.h"

#include "platform/system/Log.h"

#include <QPainter>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <string>

namespace dorediz::views {
namespace {

// Sorted by symbol name, so lookups are a binary search.
const std::vector<std::pair<std::string_view, std::string_view>> kTable = [] {
    // Rows may be added anywhere, as the sort below puts them in order: "circle" stands before the
    // chevrons here and "viewfinder" after "xmark". The views point at string literals, which live
    // as long as the program.
    std::vector<std::pair<std::string_view, std::string_view>> t{
        {"arrow.down", "go-down-symbolic"},
        {"arrow.down.right.and.arrow.up.left", "view-restore-symbolic"},
        {"arrow.left.and.right", "object-flip-horizontal-symbolic"},
        {"arrow.right", "go-next-symbolic"},
        {"arrow.up", "go-up-symbolic"},
        {"arrow.up.doc", "document-send-symbolic"},
        {"arrow.up.left.and.arrow.down.right", "view-fullscreen-symbolic"},
        {"arrow.up.right", "go-jump-symbolic"},
        {"arrow.up.right.square", "send-to-symbolic"},
        {"arrow.up.square.fill", "go-top-symbolic"},
        {"arrow.uturn.backward", "edit-undo-symbolic"},
        {"bubble.left", "chat-message-new-symbolic"},
        {"bubble.left.fill", "chat-message-new-symbolic"},
        {"calendar", "x-office-calendar-symbolic"},
        {"calendar.badge.plus", "appointment-new-symbolic"},
        {"camera", "camera-web-symbolic"},
        {"checkmark", "object-select-symbolic"},
        {"checkmark.circle.fill", "emblem-ok-symbolic"},
        {"checkmark.shield.fill", "security-high-symbolic"},
        {"circle", "media-record-symbolic"},
        {"chevron.down", "pan-down-symbolic"},
        {"chevron.left", "pan-start-symbolic"},
        {"chevron.right", "pan-end-symbolic"},
        {"chevron.up", "pan-up-symbolic"},
        {"circle.dotted", "content-loading-symbolic"},
        {"circle.fill", "media-record-symbolic"},
        {"clock.arrow.circlepath", "document-open-recent-symbolic"},
        {"doc.on.doc", "edit-copy-symbolic"},
        {"doc.richtext", "x-office-document-symbolic"},
        {"ellipsis", "view-more-horizontal-symbolic"},
        {"exclamationmark.circle", "dialog-warning-symbolic"},
        {"eye.fill", "view-reveal-symbolic"},
        {"eye.slash", "view-conceal-symbolic"},
        {"face.smiling", "face-smile-symbolic"},
        {"flag", "mail-mark-important-symbolic"},
        {"globe", "web-browser-symbolic"},
        {"house", "go-home-symbolic"},
        {"house.fill", "go-home-symbolic"},
        {"line.diagonal", "format-text-strikethrough-symbolic"},
        {"link", "insert-link-symbolic"},
        {"mic.fill", "audio-input-microphone-symbolic"},
        {"paintpalette", "applications-graphics-symbolic"},
        {"paperclip", "mail-attachment-symbolic"},
        {"pencil.tip", "document-edit-symbolic"},
        {"pencil.tip.crop.circle", "document-edit-symbolic"},
        {"person.2", "system-users-symbolic"},
        {"person.2.fill", "system-users-symbolic"},
        {"person.and.background.dotted", "camera-switch-symbolic"},
        {"person.crop.circle", "avatar-default-symbolic"},
        {"person.fill", "user-info-symbolic"},
        {"phone", "call-start-symbolic"},
        {"plus", "list-add-symbolic"},
        {"plus.square.on.square", "tab-new-symbolic"},
        {"record.circle", "media-record-symbolic"},
        {"rectangle", "media-playback-stop-symbolic"},
        {"rectangle.compress.vertical", "view-continuous-symbolic"},
        {"rectangle.on.rectangle", "view-dual-symbolic"},
        {"rectangle.split.3x1", "view-app-grid-symbolic"},
        {"slider.horizontal.3", "preferences-system-symbolic"},
        {"sparkles", "starred-symbolic"},
        {"square.and.arrow.down", "document-save-symbolic"},
        {"square.and.pencil", "document-edit-symbolic"},
        {"square.grid.2x2.fill", "view-grid-symbolic"},
        {"square.on.square", "edit-copy-symbolic"},
        {"stop.fill", "media-playback-stop-symbolic"},
        {"text.alignleft", "format-justify-left-symbolic"},
        {"trash", "user-trash-symbolic"},
        {"tray", "mail-read-symbolic"},
        {"video", "camera-video-symbolic"},
        {"video.fill", "camera-video-symbolic"},
        {"xmark", "window-close-symbolic"},
        {"viewfinder", "zoom-fit-best-symbolic"},
        {"waveform", "audio-x-generic-symbolic"},
    };
    // Pairs compare by their first member first, which is the order the binary search in iconName
    // depends on.
    std::sort(t.begin(), t.end());
    return t;
}();

const platform::Log& log() {
    static const platform::Log l("app.dorediz", "symbols");
    return l;
}

// One log line per missing name, however often it is drawn.
void reportMissing(std::string_view symbol, bool inTable) {
    static std::mutex mutex;
    // Holds its own copies of the names, since a caller's view may end with the call.
    static std::set<std::string, std::less<>> reported;
    std::lock_guard lock(mutex);
    // insert gives true only for a name not yet in the set, so a symbol repainted many times logs
    // once.
    if (reported.insert(std::string(symbol)).second) {
        if (inTable) {
            log().error("no installed icon for the symbol {}", symbol);
        } else {
            log().error("the symbol {} is not in the symbol table", symbol);
        }
    }
}

}  // namespace

const std::vector<std::pair<std::string_view, std::string_view>>& Symbols::table() {
    return kTable;
}

QString Symbols::iconName(std::string_view symbol) {
    // Finds the first row not less than `symbol`, which need not be a match: "circle.d" lands on
    // "circle.dotted". Hence the equality test after it.
    auto it = std::lower_bound(kTable.begin(), kTable.end(), symbol,
                               [](const auto& row, std::string_view s) { return row.first < s; });
    if (it == kTable.end() || it->first != symbol) {
        return {};
    }
    return QString::fromLatin1(it->second.data(), static_cast<qsizetype>(it->second.size()));
}

void Symbols::installFallbackTheme() {
    static std::once_flag once;
    // Later calls return at once, and a call made while the first is still running waits for it to
    // finish.
    std::call_once(once, [] {
        // Platforms without a desktop theme (offscreen) search nowhere by default.
        QStringList paths = QIcon::themeSearchPaths();
        for (const QString& dir : QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                                            "icons", QStandardPaths::LocateDirectory)) {
            // New folders go after the ones already set, without duplicates, so the existing paths
            // keep their precedence.
            if (!paths.contains(dir)) {
                paths << dir;
            }
        }
        if (!paths.contains("/usr/share/icons")) {
            paths << "/usr/share/icons";
        }
        QIcon::setThemeSearchPaths(paths);
        QIcon::setFallbackThemeName("Adwaita");
        // A theme chosen by the desktop is left alone. An empty name or "hicolor", the base theme
        // of the icon specification, gives way to Adwaita.
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == "hicolor") {
            QIcon::setThemeName("Adwaita");
        }
    });
}

QPixmap Symbols::tinted(const QIcon& icon, int pixelSize, const QColor& colour,
                        qreal devicePixelRatio) {
    // Size in device pixels: 15 at a ratio of 1.25 is 18.75, so 19. At least 1, because a painter
    // cannot open on an empty pixmap.
    const int device = std::max(1, static_cast<int>(std::lround(pixelSize * devicePixelRatio)));
    QPixmap out(device, device);
    out.fill(Qt::transparent);
    QPainter p(&out);
    if (icon.isNull()) {
        // The empty square a missing symbol leaves.
        p.setPen(QPen(colour, std::max(1.0, devicePixelRatio)));
        // Inset by half a pixel so that a 1 px outline stays inside: at 16 device pixels it runs
        // from 0.5 to 15.5.
        p.drawRect(QRectF(0.5, 0.5, device - 1.0, device - 1.0));
    } else {
        // QIcon may hand back a smaller picture than asked for, so it is scaled to fill the
        // square.
        p.drawPixmap(0, 0, icon.pixmap(QSize(device, device)).scaled(device, device));
        // SourceIn keeps the alpha already painted and replaces the colour, so soft edges stay
        // soft. The icon must therefore be drawn before the fill.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(out.rect(), colour);
    }
    p.end();
    // Set only after painting: the drawing above counts in device pixels, and a ratio set earlier
    // would scale it.
    out.setDevicePixelRatio(devicePixelRatio);
    return out;
}

QPixmap Symbols::pixmap(std::string_view symbol, int pixelSize, const QColor& colour,
                        qreal devicePixelRatio) {
    // Must come before fromTheme, which would otherwise search without the added paths and
    // fallback. Doing it here spares callers a set-up step.
    installFallbackTheme();
    const QString name = iconName(symbol);
    QIcon themed;
    if (name.isEmpty()) {
        reportMissing(symbol, false);
    } else {
        themed = QIcon::fromTheme(name);
        // The name is in the table but no theme supplies it; `themed` stays null and is drawn as
        // the empty square.
        if (themed.isNull()) {
            reportMissing(symbol, true);
        }
    }
    return tinted(themed, pixelSize, colour, devicePixelRatio);
}

QIcon Symbols::icon(std::string_view symbol, int pixelSize, const QColor& colour) {
    QIcon out;
    // Drawn ahead at ratios 1 and 2, so QIcon has a sharp picture for either kind of display. The
    // colour is fixed from here on.
    out.addPixmap(pixmap(symbol, pixelSize, colour, 1));
    out.addPixmap(pixmap(symbol, pixelSize, colour, 2));
    return out;
}

void Symbols::paint(QPainter& painter, std::string_view symbol, const QRectF& rect) {
    // The largest whole-pixel square that fits: a rectangle of 30 × 20.7 gives 20. One under a
    // pixel in either direction draws nothing.
    const int size = static_cast<int>(std::floor(std::min(rect.width(), rect.height())));
    if (size <= 0) {
        return;
    }
    // Follows the target's ratio, so the pixmap has one pixel for each device pixel unless the
    // painter itself is scaled.
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1;
    const QPixmap pm = pixmap(symbol, size, painter.pen().color(), dpr);
    // In a 30 × 20 rectangle at the origin, a 20 px symbol starts at (5, 0).
    const QPointF at(rect.center().x() - size / 2.0, rect.center().y() - size / 2.0);
    painter.drawPixmap(QRectF(at, QSizeF(size, size)), pm, QRectF(pm.rect()));
}

}  // namespace dorediz::views
