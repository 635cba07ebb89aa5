#pragma once

#include <QWidget>

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class QScrollArea;

namespace dorediz::home {

// A vertical grid of tiles with as many columns as fit at 190 px, sharing the width, 12 px
// apart and 4 px in from the edges. Tiles are made only when their row comes into view of the
// scroll area around the grid (all of them without one), and kept by key across changes.
class TileGrid final : public QWidget {
    Q_OBJECT
  public:
    static constexpr int minimumColumn = 190;
    static constexpr int gap = 12;
    static constexpr int margin = 4;

    struct Parts {
        // The tile's height at a width.
        std::function<int(int width)> tileHeight;
        // A new tile for the item at the index, a child of the grid.
        std::function<QWidget*(std::size_t index, QWidget* parent)> make;
        // A kept tile gets the new value of the item at the index.
        std::function<void(QWidget* tile, std::size_t index)> update;
        // A made tile's row came into view (true) or went out of it (false).
        std::function<void(QWidget* tile, bool inView)> inView;
    };
    struct Geometry {
        int columns = 1;
        qreal tileWidth = 0;
        int tileHeight = 0;
        int rows = 0;
        int height = 0;
    };

    explicit TileGrid(Parts parts, QWidget* parent = nullptr);

    // The items' keys in order; tiles of keys that are gone are removed, kept ones updated.
    void setItems(std::vector<std::string> keys);
    const std::vector<std::string>& items() const { return keys_; }
    // The tile made for the item at the index, or none while it has not come into view.
    QWidget* tile(std::size_t index) const;
    std::size_t madeCount() const { return tiles_.size(); }
    // Every tile made so far, in no order.
    std::vector<QWidget*> madeTiles() const;

    Geometry geometryFor(int width) const;
    static Geometry geometryFor(int width, std::size_t count, const std::function<int(int)>& tileHeight);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return geometryFor(width).height; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }

  public Q_SLOTS:
    // Makes the tiles now in view and places every made tile.
    void place();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

  private:
    QRect inView() const;
    void follow();

    Parts parts_;
    std::vector<std::string> keys_;
    std::unordered_map<std::string, QWidget*> tiles_;
    std::unordered_set<QWidget*> inView_;
    QScrollArea* scroll_ = nullptr;
};

}  // namespace dorediz::home
