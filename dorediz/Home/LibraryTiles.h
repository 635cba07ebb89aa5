#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <optional>

#include "DoredizAgent/Cues/CueRecord.h"
#include "DoredizAgent/Workspace/Deck.h"
#include "dorediz/Library/LibraryRow.h"

class QLabel;
class QPainter;

namespace dorediz::session {
class AgentSession;
class SlideThumbnails;
}  // namespace dorediz::session

namespace dorediz::home {

// A library section's heading: the title, then " · COUNT" in a dimmer grey.
class SectionTitle final : public QWidget {
  public:
    SectionTitle(const QString& title, QWidget* parent = nullptr);
    void setCount(std::size_t count);
    // What the row reads, "Decks · 3".
    QString text() const;
    QLabel* titleLabel() const { return title_; }
    QLabel* countLabel() const { return count_; }

  private:
    void restyle();
    QLabel* title_;
    QLabel* count_;
};

// The 16:9 picture well every tile shows its thumbnail in.
struct TileFrame {
    enum class Content { fill, fit };
    static constexpr qreal radius = 8;
    static constexpr qreal fitInset = 12;
    // The well's height for its width.
    static qreal height(qreal width) { return width * 9 / 16; }
    // The well drawn once for its picture, size and contrast: scroll frames only copy it.
    struct Scaled {
        QPixmap pixmap;
        qint64 key = 0;
        QSize size;
    };
    // Where the picture goes: filling the well (the clip crops it) or fitted inside the inset.
    static QRectF target(const QRectF& well, const QSizeF& picture, Content content);
    // The gradient, the picture or a small busy mark while there is none, and the outline.
    static void paint(QPainter& painter, const QRectF& well, const std::optional<QImage>& picture, Content content,
                      bool increaseContrast, Scaled* scaled = nullptr);
    static QColor outline(bool increaseContrast);
};

// What both tiles share: a plain button whose whole rounded rectangle takes clicks, lit with
// the bar colour while hovered, a picture well on top and a name row under it.
class LibraryTile : public library::LibraryRow {
    Q_OBJECT
  public:
    static constexpr int padding = 8;
    static constexpr qreal radius = 12;

    LibraryTile(session::AgentSession& agent, session::SlideThumbnails& thumbnails, std::function<void()> open,
                QWidget* parent);

    // Asks the cache for the picture again and redraws; out of view, only notes that it must.
    void refresh();
    // A tile out of the grid's view asks the cache for nothing: with more tiles made than the
    // cache keeps, asking for all of them would render round and round.
    void setInView(bool inView);
    bool inView() const { return inView_; }
    const std::optional<QImage>& picture() const { return picture_; }
    // The plate's fill now: the bar colour while hovered, none otherwise.
    QColor fill() const;
    // Tiles have no menu of their own.
    std::unique_ptr<QMenu> contextMenu() override;

  protected:
    virtual std::optional<QImage> ask() = 0;
    QRectF well() const;
    void paintTile(QPainter& painter, TileFrame::Content content) const;

    session::AgentSession& agent_;
    session::SlideThumbnails& thumbnails_;
    std::optional<QImage> picture_;
    mutable TileFrame::Scaled scaled_;
    bool inView_ = true;
    bool stale_ = false;
};

// One deck: its first slide's picture, its name and its number of slides; a click opens it.
class DeckTile final : public LibraryTile {
    Q_OBJECT
  public:
    static constexpr int pictureWidth = 320;

    DeckTile(session::AgentSession& agent, session::SlideThumbnails& thumbnails, agent::Deck deck,
             std::function<void()> open, QWidget* parent = nullptr);

    const agent::Deck& deck() const { return deck_; }
    void setDeck(agent::Deck deck);
    QString slideText() const;
    QString accessibleValue() const override { return {}; }
    // The name as drawn, cut to the room the row leaves it.
    QString shownName() const;

    static int heightFor(int width);

  protected:
    std::optional<QImage> ask() override;
    void paintEvent(QPaintEvent* event) override;

  private:
    agent::Deck deck_;
};

// One cue: its picture, its name in ink while on camera, and the eye button that shows or
// hides it without opening it. Whether it is on camera is read from the session each time.
class CueTile final : public LibraryTile {
    Q_OBJECT
  public:
    static constexpr int pictureWidth = 480;
    static constexpr int nameRowHeight = 24;

    CueTile(session::AgentSession& agent, session::SlideThumbnails& thumbnails, agent::CueRecord cue,
            std::function<void()> open, QWidget* parent = nullptr);

    const agent::CueRecord& cue() const { return cue_; }
    void setCue(agent::CueRecord cue);

    bool onCamera() const;
    QString accessibleValue() const override;
    QColor nameColour() const;
    const char* eyeSymbol() const { return onCamera() ? "eye.fill" : "eye.slash"; }
    QColor eyeColour() const;
    QColor eyeFill() const;
    QAbstractButton* eyeButton() const { return eye_; }
    QString shownName() const;

    static int heightFor(int width);

  protected:
    std::optional<QImage> ask() override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void restate();

    agent::CueRecord cue_;
    QAbstractButton* eye_;
};

}  // namespace dorediz::home
