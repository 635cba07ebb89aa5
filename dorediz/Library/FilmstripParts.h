#pragma once

// The pieces of the filmstrip: its header's one-line texts, and in its strip a slide's
// thumbnail (picture box and label row, a button that drags its slide and takes drops) and
// the clear drop areas between the groups. Each piece hands what the pointer did to its
// filmstrip; none changes the deck itself.

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

#include "DoredizAgent/Decks/DeckEdit.h"

class QMimeData;

namespace dorediz::library {

// One line of the header that gives way when the row is short: cut with "…" rather than
// pushing the close button out of the row. text() is what is drawn; fullText() the whole.
class FilmstripHeaderText final : public QLabel {
  public:
    FilmstripHeaderText(QString text, const QFont& font, QWidget* parent);
    void setFullText(QString text);
    const QString& fullText() const { return full_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void elide();

    QString full_;
};

// Where a drop lands.
enum class DropTarget { thumbnail, pathEnd, backupLine, backupsEnd };

// What the filmstrip lends its pieces.
struct StripHandlers {
    // True when the drop was taken; `onto` is the thumbnail's slide.
    std::function<bool(const QMimeData*, DropTarget, std::optional<std::int64_t> onto)> onDrop;
    std::function<void(std::int64_t)> onClick;
    std::function<void(std::int64_t, const QPoint& global)> onMenu;
    std::function<QString(std::int64_t)> dragTextOf;
};

// What one thumbnail draws.
struct ThumbnailFace {
    std::int64_t index = -1;
    bool hidden = false;
    bool strip = false;
    bool onCamera = false;
    bool current = false;
    bool hasNotes = false;
    std::optional<agent::DeckEdit::Showing> showing;
    std::optional<QImage> picture;
    bool operator==(const ThumbnailFace&) const = default;
};

class FilmstripThumbnail final : public QAbstractButton {
    Q_OBJECT
  public:
    static constexpr int boxWidth = 144;
    static constexpr int boxHeight = 81;
    static constexpr int labelHeight = 15;
    static constexpr int height = boxHeight + 4 + labelHeight;

    FilmstripThumbnail(const StripHandlers* handlers, QWidget* parent);
    void setFace(ThumbnailFace face);
    const ThumbnailFace& face() const { return face_; }
    // "Slide N" with the backup, strip and on-camera words as they apply.
    QString accessibleLabel() const;
    // The plain-text drag data of this slide.
    QMimeData* dragData() const;
    QSize sizeHint() const override { return {boxWidth, height}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    const StripHandlers* handlers_;
    ThumbnailFace face_;
    std::optional<QPoint> pressedAt_;
};

// A clear area that takes drops: an end target, or the backup line with its words.
class FilmstripDropArea final : public QWidget {
  public:
    FilmstripDropArea(DropTarget target, const StripHandlers* handlers, QWidget* parent);
    DropTarget target() const { return target_; }
    // The backup line's "Drag a slide here…" words, shown while the deck has no backups.
    void setShowsHint(bool shows);
    bool showsHint() const { return showsHint_; }
    int naturalWidth() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    DropTarget target_;
    const StripHandlers* handlers_;
    bool showsHint_ = false;
};

}  // namespace dorediz::library
