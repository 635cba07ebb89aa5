#include "dorediz/Shell/TrayItem.h"

#include <QPixmap>

#include <map>
#include <utility>

#include "dorediz/Views/Common/MarkGlyph.h"
#include "dorediz/Views/Theme.h"
#include "platform/runtime/MainThread.h"

namespace dorediz::shell {

using views::MarkGlyph;

namespace {

const QColor& light() {
    static const QColor colour(0xEE, 0xEE, 0xEE);
    return colour;
}

}  // namespace

TrayItem::TrayItem(std::function<TrayState()> state, MenuFiller::Perform perform)
    : state_(std::move(state)), filler_(menu_, std::move(perform)) {
    platform::MainThread::assertCurrent("TrayItem");
    icon_.setToolTip("dorediz");
    icon_.setContextMenu(&menu_);
    QObject::connect(&menu_, &QMenu::aboutToShow, &menu_, [this] { refresh(); });
    refresh();
    icon_.show();
}

void TrayItem::refresh() {
    if (state_) {
        refresh(state_());
    }
}

void TrayItem::refresh(const TrayState& state) {
    const Shown now{state.cameraActive, state.unread > 0};
    if (!shown_ || shown_->lit != now.lit || shown_->badge != now.badge) {
        shown_ = now;
        // Handed over as plain pixels: panels get no scale over the bus, and the toolkit's
        // padding of a wide picture to a square would halve one that carries its scale.
        QPixmap pixels = QPixmap::fromImage(markImage(now.lit, now.badge));
        pixels.setDevicePixelRatio(1);
        icon_.setIcon(QIcon(pixels));
    }
    filler_.fill(trayMenu(state));
}

const QImage& TrayItem::markImage(bool lit, bool badge) {
    static std::map<MarkGlyph::ImageKey, QImage> images;
    const MarkGlyph::ImageKey key{lit, badge};
    if (auto found = images.find(key); found != images.end()) {
        return found->second;
    }
    QColor unlitDot = light();
    unlitDot.setAlphaF(0.3f);
    const MarkGlyph::Look look{light(), lit ? views::Theme::brand() : unlitDot,
                               badge ? views::Theme::brand() : QColor()};
    const qreal width = badge ? MarkGlyph::badgedMenuBarWidth : MarkGlyph::menuBarSize;
    return images.emplace(key, MarkGlyph::render(MarkGlyph::menuBarSize, look, width, MarkGlyph::menuBarScale))
        .first->second;
}

}  // namespace dorediz::shell
