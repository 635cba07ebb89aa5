#pragma once

#include <QString>

#include <memory>
#include <optional>

#include "DoredizAgent/Cues/CueRecord.h"
#include "DoredizAgent/Protocol/ConversationEntry.h"
#include "dorediz/Library/LibraryRow.h"
#include "platform/system/Clock.h"

class QMenu;

namespace dorediz::session {
class AgentSession;
}

namespace dorediz::library {

// One cue of the library. The row itself is the selection button: a click selects the cue or
// clears the selection, the arrow keys move the selection through the whole library while it
// has focus. Over it: the name with a "live" badge, the summary or "Hidden from camera", the
// eye button that shows or hides the cue, and the line saying what last changed, with Undo.
// Reads the selection, what is on camera and the snapshots from the session when drawn; the
// list hands it the cue's latest change and the date of its change-line schedule.
class CueLibraryRow final : public LibraryRow {
    Q_OBJECT
  public:
    static constexpr auto changeLineLifetime = std::chrono::seconds(120);

    CueLibraryRow(session::AgentSession& agent, agent::CueRecord cue, QWidget* parent = nullptr);

    const agent::CueRecord& cue() const { return cue_; }
    // The cue's new record and latest change; re-reads the session and redraws.
    void setCue(agent::CueRecord cue, std::optional<agent::ConversationEntry> latest);
    // The change-line schedule's date.
    void setNow(platform::Clock::WallTime now);
    // Re-reads the session's selection, camera and snapshots.
    void refresh();

    // The row's words while the overlay leaves the cue off the camera (its detail line), and
    // why (its tool tip).
    static inline const QString setAsideWords = QStringLiteral("Off camera: it stopped the other cards");
    static inline const QString setAsideExplained =
        QStringLiteral("This cue kept stopping every card on the camera, so it is left off. "
                       "Change it to try it again.");

    bool selected() const;
    bool onCamera() const;
    // The overlay leaves the cue off the camera: it kept ending the page.
    bool setAside() const;
    bool live() const { return cue_.isLive(); }
    bool focused() const { return focused_; }
    bool eyeHovered() const;
    QString accessibleValue() const override;

    // What the row draws now.
    QString detailText() const;
    QColor nameColour() const;
    qreal textOpacity() const;
    const char* eyeSymbol() const { return onCamera() ? "eye.fill" : "eye.slash"; }
    QColor fill() const;
    bool outlined() const { return selected() || focused_; }

    const std::optional<agent::ConversationEntry>& latest() const { return latest_; }
    bool changeLineShown() const { return changeShown_; }
    // The change line's words, as drawn: the verb, then "· Undone" when undone.
    QString changeText() const;
    QAbstractButton* eyeButton() const { return eye_; }
    // The "Undo" button, or none while it does not show.
    QAbstractButton* undoButton() const;

    std::unique_ptr<QMenu> contextMenu() override;
    // The selection's move by an arrow key (Up, Down, Left, Right); other keys do nothing.
    void move(int key);

    static int rowHeight();
    QSize sizeHint() const override { return {160, rowHeight()}; }
    QSize minimumSizeHint() const override { return {0, rowHeight()}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hoverChanged() override;

  private:
    void updateChangeLine();
    void placeChildren();
    QRect changeLine() const;

    session::AgentSession& agent_;
    agent::CueRecord cue_;
    std::optional<agent::ConversationEntry> latest_;
    platform::Clock::WallTime now_;
    bool changeShown_ = false;
    bool focused_ = false;
    QAbstractButton* eye_;
    QAbstractButton* undo_ = nullptr;  // made the first time a change can be undone
};

}  // namespace dorediz::library
