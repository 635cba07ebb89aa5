#pragma once

// The multi-line message field of every composer: Return sends, Shift or Alt Return adds a
// line, Escape goes to the owner; it grows line by line to `maxLines` and then scrolls; it
// takes the focus when the owner bumps a counter, also before it is in a window; dropped and
// pasted files and pictures go to the owner as file URLs. Its state lives in the owner's
// `ComposerState`; the field writes the draft, height, focus and drop flags there and follows
// outside changes of the draft and the focus counter. An owner's members go before its child
// widgets, so the field may outlive the state by a moment (losing the focus as the window
// closes): from then on it leaves the state alone. Main thread only.

#include <QPlainTextEdit>
#include <QString>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "platform/runtime/Lifetime.h"
#include "platform/runtime/Observable.h"

class QMenu;
class QMimeData;

namespace dorediz::views {

// What an embedding view keeps for its field. Never saved.
struct ComposerState {
    ComposerState();
    platform::Observable<QString> draft;
    // The height the field needs (logical pixels), written by the field; the owner applies it.
    platform::Observable<qreal> height;
    platform::Observable<bool> focused{false};
    platform::Observable<bool> dropTargeted{false};
    // Each new value asks for the keyboard focus once.
    platform::Observable<int> focusRequest{0};
    // Last: the field sees the state gone before any of it is.
    platform::Lifetime lifetime;

    // Asks for the keyboard focus once more.
    void requestFocus() { focusRequest.set(focusRequest() + 1); }
};

class ComposerTextView final : public QPlainTextEdit {
  public:
    using Files = std::function<void(const std::vector<QUrl>&)>;
    static constexpr qreal verticalInset = 7;

    // `state` belongs to the owner; the field is usually its child and may outlive it.
    ComposerTextView(ComposerState& state, QString placeholder, int maxLines, QWidget* parent = nullptr);
    ~ComposerTextView() override;

    // 13 px Inter, made once: the text's, the placeholder's and the measure's font.
    static const QFont& font();
    // The ceiling of the font's line spacing.
    static qreal lineHeight();
    // An empty field's height: one line and the two insets.
    static qreal oneLineHeight() { return lineHeight() + 2 * verticalInset; }
    // Muted grey, ink under increase contrast.
    static QColor placeholderColour(bool increaseContrast);

    std::function<void()> onSend;
    std::function<void()> onEscape;
    // Unset: drops and pastes behave as in a plain field.
    Files onDropFiles;
    Files onPasteFiles;
    // Where pasted pictures are written; none: the app's temporary folder.
    std::optional<std::filesystem::path> pasteFolder;
    // Sounds when a pasted picture cannot be saved; QApplication::beep by default.
    std::function<void()> beep;

    const QString& placeholder() const { return placeholder_; }
    void setPlaceholder(const QString& placeholder);
    int maxLines() const { return maxLines_; }
    bool focusPending() const { return focusPending_; }
    bool isEditing() const { return isEditing_; }
    // How often `height` was written, for the relayout benchmark.
    int heightWrites() const { return heightWrites_; }

    // Recomputes the needed height and the scroll bar; writes `height` only on a real change.
    void measure();
    // Whether a paste from `mime` goes to `onPasteFiles`.
    bool pastesFiles(const QMimeData* mime) const;
    // The local file URLs of `mime`; none when it has none.
    static std::optional<std::vector<QUrl>> fileURLs(const QMimeData* mime);
    // The clipboard's paste: files and pictures to the owner, else plain text.
    void pasteFromClipboard();
    // The context menu with its Paste wired to `pasteFromClipboard`.
    QMenu* contextMenu();

  protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

  private:
    // Breaks lines anywhere while the text holds a run too long for word wrapping.
    void fitWrapTo(const QString& text);
    void typed();
    void replace(const QString& text);
    void applyPendingFocus();
    void queueMeasure();
    std::optional<std::vector<QUrl>> droppedFiles(const QMimeData* mime) const;
    // The owner's state, none once it is gone.
    ComposerState* state() const { return stateAlive_ ? &state_ : nullptr; }
    // Writes a flag of the state when it changes.
    void setFlag(platform::Observable<bool> ComposerState::*flag, bool on);

    ComposerState& state_;
    platform::Lifetime::Guard stateAlive_;
    QString placeholder_;
    int maxLines_;
    int lastFocusRequest_;
    bool isEditing_ = false;
    bool replacing_ = false;
    bool focusPending_ = false;
    bool overflowing_ = false;
    int heightWrites_ = 0;
    int measuredWidth_ = -1;
    platform::Subscription draftWatch_;
    platform::Subscription focusWatch_;
};

}  // namespace dorediz::views
