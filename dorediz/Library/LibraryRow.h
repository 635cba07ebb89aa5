#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QString>

#include <memory>
#include <string>

class QMenu;
class QPainter;

namespace dorediz::views {
class Hover;
}

namespace dorediz::library {

// What the deck and cue rows share: a plain button the width of the column whose whole
// rectangle takes clicks, with its own hover flag and an accessible value beside its name,
// drawn on a rounded fill with an optional outline, 8 px in from the column's sides, and its
// own context menu.
class LibraryRow : public QAbstractButton {
    Q_OBJECT
  public:
    static constexpr int outside = 8;
    static constexpr qreal radius = 7;
    // Where the text starts inside the plate.
    static constexpr int insetX = 12;
    static constexpr int insetY = 8;

    explicit LibraryRow(QWidget* parent = nullptr);

    bool hovering() const;
    virtual QString accessibleValue() const = 0;
    // The row's context menu, owned by the caller; none for a row without one.
    virtual std::unique_ptr<QMenu> contextMenu() = 0;

    // The row's name, semibold while the row is selected or open.
    static QFont nameFont(bool emphasised);
    // `text` on one line: line breaks become spaces, then it is cut at the end to `width`.
    static QString oneLine(QString text, const QFont& font, int width);
    // Draws `symbol` centred in `rect` in `colour`. The pictures are kept: rows draw the same
    // few symbols in the same few colours on every scroll frame.
    static void paintSymbol(QPainter& painter, const char* symbol, const QColor& colour, const QRectF& rect);
    // The white outline of the selected row or slide, stronger under increase contrast.
    static QColor outline(bool increaseContrast);

  protected:
    // The row's rounded rectangle inside the column's 8 px on each side.
    QRectF plate() const;
    // Fills the plate with `fill` (none when invalid) and strokes it with the outline.
    void paintPlate(QPainter& painter, const QColor& fill, bool outlined, bool increaseContrast) const;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Called when the pointer enters or leaves the row.
    virtual void hoverChanged() { update(); }

  private:
    views::Hover* hover_;
};

}  // namespace dorediz::library
