/*
 * Lays out keyed tiles in equal columns and makes each one only when its row comes near the
 * visible part of the scroll area around the grid. setItems, resizing, showing and scrolling all
 * end in place, which works out the geometry, makes missing tiles, reports those that came into or
 * left view, and positions the made ones. The owner's callbacks get only an index, so its own
 * items must already be in the new order when it calls setItems.
 */
#include "dorediz/Home/TileGrid.h"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace dorediz::home {

// Each callback in parts may be left empty; it is checked before use.
TileGrid::TileGrid(Parts parts, QWidget* parent) : QWidget(parent), parts_(std::move(parts)) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

TileGrid::Geometry TileGrid::geometryFor(int width, std::size_t count, const std::function<int(int)>& tileHeight) {
    Geometry g;
    const int room = std::max(0, width - 2 * margin);
    // One gap is added to the room because the last column needs none after it. At a width of 640
    // the room is 632, and 644 / 202 gives 3 columns of about 202.67 px. A grid too narrow for one
    // column still gets one, which also keeps the divisions below valid.
    g.columns = std::max(1, (room + gap) / (minimumColumn + gap));
    g.tileWidth = std::max<qreal>(0, (room - gap * (g.columns - 1)) / static_cast<qreal>(g.columns));
    g.tileHeight = tileHeight ? tileHeight(static_cast<int>(std::floor(g.tileWidth))) : 0;
    // Rounds up: 7 items in 3 columns make (7 + 2) / 3 = 3 rows. No items make no rows and a
    // height of 0, without margins.
    g.rows = static_cast<int>((count + static_cast<std::size_t>(g.columns) - 1) / static_cast<std::size_t>(g.columns));
    g.height = g.rows == 0 ? 0 : 2 * margin + g.rows * g.tileHeight + (g.rows - 1) * gap;
    return g;
}

TileGrid::Geometry TileGrid::geometryFor(int width) const {
    return geometryFor(width, keys_.size(), parts_.tileHeight);
}

QSize TileGrid::sizeHint() const {
    const int width = this->width() > 0 ? this->width() : 2 * minimumColumn + gap + 2 * margin;
    return {width, heightForWidth(width)};
}

// Keys must be unique: a repeated one finds the same tile, which ends up at the last of its
// places.
void TileGrid::setItems(std::vector<std::string> keys) {
    std::unordered_set<std::string> wanted(keys.begin(), keys.end());
    for (auto it = tiles_.begin(); it != tiles_.end();) {
        if (!wanted.count(it->first)) {
            it->second->hide();
            it->second->deleteLater();  // its own click may be what took it away
            // Must go before the tile is deleted, or place would later pass a dangling pointer to
            // the inView callback.
            inView_.erase(it->second);
            it = tiles_.erase(it);
        } else {
            ++it;
        }
    }
    // At a given width the height depends only on the number of items, so a mere reordering needs
    // no new layout from the parent.
    const bool resized = keys.size() != keys_.size();
    keys_ = std::move(keys);
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        if (const auto found = tiles_.find(keys_[i]); found != tiles_.end() && parts_.update) {
            parts_.update(found->second, i);
        }
    }
    if (resized) {
        updateGeometry();
    }
    place();
}

QWidget* TileGrid::tile(std::size_t index) const {
    if (index >= keys_.size()) {
        return nullptr;
    }
    const auto found = tiles_.find(keys_[index]);
    return found == tiles_.end() ? nullptr : found->second;
}

std::vector<QWidget*> TileGrid::madeTiles() const {
    std::vector<QWidget*> out;
    out.reserve(tiles_.size());
    for (const auto& [key, tile] : tiles_) {
        out.push_back(tile);
    }
    return out;
}

QRect TileGrid::inView() const {
    if (!isVisible()) {
        return {};  // nothing is in view of a hidden grid; it makes its tiles when shown
    }
    if (!scroll_ || !scroll_->widget() || !scroll_->widget()->isAncestorOf(this)) {
        return rect();
    }
    QWidget* viewport = scroll_->viewport();
    const QPoint origin = mapTo(viewport, QPoint(0, 0));
    // One screen ahead, so a scroll rarely shows a row before its tiles exist.
    const int ahead = viewport->height();
    // In the grid's own coordinates. Scrolled down by 1000 under a 600 px viewport, it covers y
    // from 400 to 2199, before being cut to the grid.
    return QRect(-origin.x(), -origin.y() - ahead, viewport->width(), viewport->height() + 2 * ahead)
        .intersected(rect());
}

void TileGrid::follow() {
    QScrollArea* found = nullptr;
    for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(up)) {
            found = area;
            break;
        }
    }
    // Returning early for the same area keeps its signals from being connected twice.
    if (found == scroll_) {
        return;
    }
    if (scroll_) {
        scroll_->verticalScrollBar()->disconnect(this);
    }
    scroll_ = found;
    if (scroll_) {
        connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, &TileGrid::place);
        // The range can change without the value, as when the viewport is resized.
        connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this, &TileGrid::place);
    }
}

void TileGrid::place() {
    if (width() <= 0) {
        return;
    }
    // Moving an ancestor sends this widget no ParentChange, so the search is repeated while no
    // area is known.
    if (!scroll_ && isVisible()) {
        follow();
    }
    const Geometry g = geometryFor(width());
    const QRect view = inView();
    const int step = g.tileHeight + gap;
    int firstRow = 0;
    // Ending before the first row makes the loop below run zero times, so a hidden grid makes no
    // tiles and reports the shown ones as out of view.
    int lastRow = -1;
    if (!view.isEmpty() && g.rows > 0 && step > 0) {
        firstRow = std::clamp((view.top() - margin) / step, 0, g.rows - 1);
        lastRow = std::clamp((view.bottom() - margin) / step, 0, g.rows - 1);
    }
    auto at = [&](std::size_t index) {
        const int row = static_cast<int>(index / static_cast<std::size_t>(g.columns));
        const int column = static_cast<int>(index % static_cast<std::size_t>(g.columns));
        const int x = margin + static_cast<int>(std::round(column * (g.tileWidth + gap)));
        // Both edges are rounded from exact positions, so rounding errors don't add up. At a width
        // of 640 the tiles are 203, 202 and 203 px wide, with 12 px between them, and the last
        // ends at 636, 4 px from the edge.
        const int next = margin + static_cast<int>(std::round((column + 1) * (g.tileWidth + gap) - gap));
        return QRect(x, margin + row * step, next - x, g.tileHeight);
    };
    const std::size_t columns = static_cast<std::size_t>(g.columns);
    std::unordered_set<QWidget*> seen;
    for (int row = firstRow; row <= lastRow; ++row) {
        for (std::size_t i = static_cast<std::size_t>(row) * columns;
             i < std::min(keys_.size(), static_cast<std::size_t>(row + 1) * columns); ++i) {
            auto found = tiles_.find(keys_[i]);
            if (found == tiles_.end() && parts_.make) {
                QWidget* made = parts_.make(i, this);
                if (!made) {
                    continue;
                }
                found = tiles_.emplace(keys_[i], made).first;
                // Positioned before it is shown, so it never appears in the wrong place. A child
                // added to a visible parent stays hidden until show is called.
                made->setGeometry(at(i));
                made->show();
            }
            if (found != tiles_.end()) {
                seen.insert(found->second);
            }
        }
    }
    // Tiles out of view ask for nothing until they come back.
    if (parts_.inView) {
        // Only changes are reported: tiles that were in view and no longer are, then those newly
        // in view, fresh ones included.
        for (QWidget* tile : inView_) {
            if (!seen.count(tile)) {
                parts_.inView(tile, false);
            }
        }
        for (QWidget* tile : seen) {
            if (!inView_.count(tile)) {
                parts_.inView(tile, true);
            }
        }
    }
    inView_ = std::move(seen);
    // Made tiles out of view are moved too, so they are in place when scrolled to.
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        if (const auto found = tiles_.find(keys_[i]); found != tiles_.end()) {
            const QRect where = at(i);
            if (found->second->geometry() != where) {
                found->second->setGeometry(where);
            }
        }
    }
}

void TileGrid::resizeEvent(QResizeEvent*) {
    place();
}

void TileGrid::showEvent(QShowEvent*) {
    follow();
    place();
}

bool TileGrid::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange) {
        follow();
    }
    return QWidget::event(event);
}

}  // namespace dorediz::home
