#pragma once

// The open deck's band under the studio's stage: its slides as small pictures in two groups,
// the path the clicker steps through and the backups it skips, and a row for the speaker
// notes of the current slide. It keeps no deck of its own: it draws the deck the session
// publishes under its id, and every change goes through the session, which republishes it.
// The studio makes a new filmstrip for each deck id, so another deck starts with fresh
// notes. Main thread only.

#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DoredizAgent/Workspace/Deck.h"
#include "dorediz/Library/FilmstripParts.h"
#include "dorediz/Model/Observable.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Session/SlideThumbnails.h"

class QAbstractButton;
class QLabel;
class QMenu;
class QMimeData;
class QPlainTextEdit;
class QScrollArea;
class QVariantAnimation;

namespace dorediz::library {

class Filmstrip final : public QWidget {
    Q_OBJECT
  public:
    // The slides' pictures are rendered at the size the thumbnails paint them, in device
    // pixels: no larger picture is kept for each of a long deck's slides.
    static int pictureWidthAt(double devicePixelRatio);
    int pictureWidth() const { return pictureWidthAt(devicePixelRatioF()); }
    static constexpr int notesHeight = 76;

    // Where a drop puts the dragged slide.
    struct Move {
        std::optional<std::int64_t> before;
        bool hidden = false;
        bool operator==(const Move&) const = default;
    };

    Filmstrip(session::AgentSession& agent, session::SlideThumbnails& thumbnails, agent::Deck deck,
              QWidget* parent = nullptr);
    // Stores notes still being typed.
    ~Filmstrip() override;

    // ---- Derived from the session and the deck as last published
    const agent::Deck& deck() const { return deck_; }
    std::vector<std::int64_t> path() const;
    std::vector<std::int64_t> backups() const;
    // The slide on camera when it is of this deck, else the last one shown.
    std::optional<std::int64_t> currentSlide() const;
    std::optional<std::int64_t> onCamera() const;
    static QString dragText(const std::string& deckID, std::int64_t slide);
    // The slide named by a drop's plain text: DECKID "#" index, split at the last "#"; none
    // for no text, another deck or a number that is not an index of `deck`.
    static std::optional<std::int64_t> droppedSlide(const QMimeData* data, const agent::Deck& deck);
    static Move moveFor(DropTarget target, std::optional<std::int64_t> onto, const agent::Deck& deck);

    // ---- Actions; each stores typed notes first
    // True when taken; a refused drop changes and stores nothing.
    bool drop(const QMimeData* data, DropTarget target, std::optional<std::int64_t> onto);
    void click(std::int64_t slide);
    // The slide's context menu; its items act on the deck as it is when chosen.
    std::unique_ptr<QMenu> menu(std::int64_t slide);
    void close();

    // ---- Notes
    void loadNotes(std::optional<std::int64_t> slide);
    void commitNotes(std::optional<std::int64_t> slide);
    const std::string& draft() const { return draft_; }
    std::optional<std::int64_t> draftSlide() const { return draftSlide_; }
    const std::string& loaded() const { return loaded_; }
    bool notesFocused() const { return notesFocused_; }

    // ---- Pieces, for the tests and the benchmark
    FilmstripThumbnail* thumbnail(std::int64_t slide) const;
    FilmstripDropArea* pathEnd() const { return pathEnd_; }
    FilmstripDropArea* backupLine() const { return backupLine_; }
    FilmstripDropArea* backupsEnd() const { return backupsEnd_; }
    QScrollArea* strip() const { return strip_; }
    FilmstripHeaderText* title() const { return name_; }
    QLabel* sizeWords() const { return size_; }
    FilmstripHeaderText* hint() const { return how_; }
    QAbstractButton* closeButton() const { return close_; }
    QLabel* notesLabel() const { return notesLabel_; }
    QLabel* notesHint() const { return notesHint_; }
    QPlainTextEdit* notesEditor() const { return editor_; }
    // The scroll position the strip is moving to (or at).
    int scrollTarget() const { return scrollTarget_; }

  protected:
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void refresh();
    void refreshOnce();
    // The grey labels again, as the contrast setting now asks.
    void recolour();
    void layOutStrip();
    void showNotesRow();
    void scrollToSlide(std::int64_t slide);
    bool hasSlide(std::optional<std::int64_t> slide) const;

    session::AgentSession& agent_;
    session::SlideThumbnails& thumbnails_;
    agent::Deck deck_;
    std::string draft_;
    std::optional<std::int64_t> draftSlide_;
    std::string loaded_;
    bool notesFocused_ = false;

    StripHandlers handlers_;
    FilmstripHeaderText* name_ = nullptr;
    QLabel* size_ = nullptr;
    FilmstripHeaderText* how_ = nullptr;
    QAbstractButton* close_ = nullptr;
    QScrollArea* strip_ = nullptr;
    QWidget* content_ = nullptr;
    std::vector<FilmstripThumbnail*> slides_;
    FilmstripDropArea* pathEnd_ = nullptr;
    FilmstripDropArea* backupLine_ = nullptr;
    FilmstripDropArea* backupsEnd_ = nullptr;
    QWidget* divider_ = nullptr;
    QLabel* notesLabel_ = nullptr;
    QLabel* notesHint_ = nullptr;
    QPlainTextEdit* editor_ = nullptr;
    QVariantAnimation* scroll_ = nullptr;
    int scrollTarget_ = 0;

    bool ready_ = false;
    bool refreshing_ = false;
    bool again_ = false;
    std::optional<std::int64_t> current_;
    std::vector<model::Subscription> watches_;
};

}  // namespace dorediz::library
